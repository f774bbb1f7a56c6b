/* ui_shell_windows: the shell's own small windows, Settings, Plugins and
 * About (see ui_shell.h). Owns their widget ids and the few values they
 * remember (the old cache folder, the fetch task, the About text); the
 * window ids are the shell's. UI thread only. Writes settings.json only
 * through app_settings_save; never deletes a file the disk cache did not
 * write, and removes a cache folder only when it is empty. */
#include "ui/ui_shell.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro_font.h>

#include "accel/accel.h"
#include "app/app_accel.h"
#include "app/app_options.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/libs.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "cache/cache.h"
#include "camera/camera_fetch.h"
#include "camera/camera_icc.h"
#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "meta/meta.h"
#include "output/output.h"
#include "pipe/pipe_develop.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_clipboard.h"
#include "q_disk_cache.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/raw_dng.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_libs.h"
#include "ui/ui_theme.h"
#include "ui/ui_place.h"
#include "ui/ui_tasks.h"

// Builds the Settings, Plugins and About windows once, hidden, and fills and opens them each time
// they are shown. The build functions store their widget ids in the shared sw struct, so a build
// must come before its show function, which returns early while the shell has no id for the
// window. Showing Settings copies app->settings into the widgets; lists and checkboxes write back
// and save through their callbacks, while typed fields wait until a button such as Close, Browse
// or Fetch reads them. sw.filling is raised while code sets widgets, so that the callbacks which
// test it do not take those changes for the user's.
#define PLATFORM_NAME "linux"
#define ABOUT_SIZE 768
#define LIBS_TEXT_SIZE 1536
// The widget arrays and the loops over settings.slider_steps all use this count, so the window has
// one label and one field for each step the settings keep.
#define STEP_UNITS SETTINGS_SLIDER_UNITS
// Sizes the name array of the theme list and bounds the index on_theme_choice accepts. A scheme at
// a sorted position of 13 or more is neither listed nor selectable.
#define THEMES 13

namespace {

/* ---- widgets ---- */

struct SETTINGS_WIDGETS {
    int accel, accel_line, theme, threads, io_threads;
    // The order is shared by four places that must change together: the fields array in on_check,
    // the checks array in fill_settings, and the CHECKS and CHECK_TIPS texts of the build. Index 4
    // also has work of its own in on_check, and is what SETTINGS_GAMUT returns.
    int checks[5]; /* delete_full_folders, delete_permanently, preserve_zoom, lens_auto_new, gamut_compress */
    int thumb_size, thumb_kind, loupe, timing, demosaic_view, demosaic_export;
    int step_labels[STEP_UNITS], steps[STEP_UNITS];
    int max_mb, max_days, preview_edge, prefill, develop_keep;
    int cache_dir, cache_browse, empty_cache, delete_old;
    int xmp, editor, converter;
    // The index is the kind that ui_shell_settings_import takes: 0 camera profiles, 1 DCP, 2
    // camera ICC.
    int imports[3];
    int source, fetch;
    int proof, proof_browse, proof_intent, proof_gamut;
    int monitor, monitor_file, monitor_browse;
    int status, close;
};

struct PLUGINS_WIDGETS {
    // The five lines are, in order, name and version, description, author with the control count,
    // path, and whether the plugin is in use. plugins_show_details rewrites all five together.
    int list, lines[5], toggle, again, close;
};

struct ABOUT_WIDGETS {
    int label, close, copy;
};

// One static instance holds the state the callbacks share, since a toolkit callback receives only
// the widget, its value and the app pointer.
struct {
    int window_settings, window_plugins, window_about;
    SETTINGS_WIDGETS st;
    PLUGINS_WIDGETS pl;
    ABOUT_WIDGETS ab;
    // 1 while code rather than the user changes a widget. The list and checkbox callbacks return
    // at once when it is set; without that, filling the window would save the settings and start
    // renders. Whoever sets it must clear it again before returning.
    int filling;
    // Full path of the folder the cache last moved away from, "" when there is none.
    // take_cache_dir sets it and shows the delete button; on_delete_old_cache clears it and hides
    // the button.
    char old_cache[1024];
    int32_t fetch_task; /* -1 none */
    // The fixed head of the About text, written once at build. ui_shell_show_about puts the
    // library list after it on each showing.
    char about[ABOUT_SIZE];
} sw;

// Position i is the value behind item i of the size list in ui_shell_build_settings, so the two
// must keep the same order: item 2, "512 px, 1 MB", stores 512.
const int THUMB_EDGES[5] = {256, 384, 512, 768, 1024};
// Paired by position with the LOUPES texts of the build in the same way: item 1 stores 1280.
const int LOUPE_EDGES[5] = {960, 1280, 1600, 1920, 2560};

// The ending for a count: 1 gives "file", while 0 and 2 give "files".
const char *plural(long n)
{
    return n == 1 ? "" : "s";
}

// Writes the message line at the foot of the Settings window. Each call replaces the one before,
// so when several steps report in turn the last message is what stays. Null clears the line.
void set_line(APP_STATE *app, const char *text)
{
    q_gui_label_set_text(app->gui, sw.st.status, text ? text : "");
    q_gui_mark_dirty(app->gui);
}

void set_field(APP_STATE *app, int id, const char *text)
{
    q_gui_textarea_set_text(app->gui, id, text);
}

void set_field_int(APP_STATE *app, int id, long v)
{
    // A 64-bit long needs at most 20 characters with its sign, so the text with its terminator
    // fits.
    char text[32];
    snprintf(text, sizeof text, "%ld", v);
    set_field(app, id, text);
}

/* Copies text without its leading and trailing spaces. */
void trimmed(const char *text, char *out, size_t size)
{
    while (*text == ' ' || *text == '\t') text++;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
    // A text that is still too long after trimming is cut to size - 1 bytes. size must be at least
    // 1, and out must not overlap text, because the copy is a memcpy.
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

/* 1 with *v when text starts with a decimal integer. */
int leading_int(const char *text, long *v)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would read as a failure.
    errno = 0;
    const long r = strtol(text, &end, 10);
    // Nothing parsed or out of range leaves *v alone. Trailing text is accepted: "12 MB" gives 12,
    // while "MB" and "" give 0 as the return value.
    if (end == text || errno == ERANGE) return 0;
    *v = r;
    return 1;
}

// Reads a decimal number at the start of text, as leading_int does for integers: 1 with *v set, or
// 0 with *v untouched. Text after the number is ignored.
int leading_number(const char *text, double *v)
{
    while (*text == ' ' || *text == '\t') text++;
    // strtod also accepts words such as "inf" and "nan". Asking for a sign, a point or a digit
    // first turns those away, and the isfinite test below catches "-inf" and numbers too large for
    // a double.
    if (!(*text == '-' || *text == '+' || *text == '.' || (*text >= '0' && *text <= '9'))) return 0;
    char *end = nullptr;
    const double r = strtod(text, &end);
    if (end == text || !std::isfinite(r)) return 0;
    *v = r;
    return 1;
}

// Saturates instead of wrapping where long is wider than 32 bits: 3000000000 becomes 2147483647.
// The settings' own limits are applied later by app_settings_clamp.
int32_t clamp_int(long v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

} // namespace

// Writes a step with at most three decimals and no trailing zeros: 0.05 goes through "0.050" to
// "0.05", and 10 goes through "10.000" and "10." to "10".
void ui_settings_format_step(double step, char *out, size_t size)
{
    if (!out || size == 0) return;
    snprintf(out, size, "%.3f", step);
    char *dot = strchr(out, '.');
    // Zeros may be stripped only after a decimal point. Without this return a text with no point,
    // such as "100", would be cut down to "1".
    if (!dot) return;
    size_t n = strlen(out);
    while (n > 0 && out[n - 1] == '0') out[--n] = 0;
    // Runs after the zeros are gone, because only then can the point be the last character.
    if (n > 0 && out[n - 1] == '.') out[--n] = 0;
}

namespace {

// Puts the steps into their fields. A stored step of 0 means the unit's default, so the default's
// number is shown in its place; on_settings_close turns it back into 0 when it is left as it was.
void fill_steps(APP_STATE *app)
{
    char text[32];
    for (int k = 0; k < STEP_UNITS; k++) {
        const double v = app->settings.slider_steps[k];
        ui_settings_format_step(v > 0 ? v : ui_adjust_step_default(k), text, sizeof text);
        set_field(app, sw.st.steps[k], text);
    }
}

// Shows the six whole-number settings as they are stored. It runs when the window is filled and
// again after Close has clamped them, so the fields then hold what was kept and not what was
// typed. on_settings_close reads the same six back, so a new number field belongs in both.
void fill_numbers(APP_STATE *app)
{
    const APP_SETTINGS *s = &app->settings;
    set_field_int(app, sw.st.threads, s->threads);
    set_field_int(app, sw.st.io_threads, s->io_threads);
    set_field_int(app, sw.st.max_mb, s->cache_max_mb);
    set_field_int(app, sw.st.max_days, s->cache_max_days);
    set_field_int(app, sw.st.preview_edge, s->cache_preview_edge);
    set_field_int(app, sw.st.develop_keep, s->develop_keep);
}

// A failed save is told in the application's status and nothing is undone: the new value stays in
// app->settings and applies for this run.
void save_or_say(APP_STATE *app)
{
    if (app_settings_save(&app->settings) != 0) app_state_set_status(app, "the settings could not be saved");
}

// ---- refreshes ----

void refresh_timings(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    // The list is cleared and built again to change its texts, which loses the selection, so it is
    // read first and set again at the end. With none selected, the first item is taken.
    int sel = q_gui_combobox_get_selected(ctx, sw.st.thumb_kind);
    if (sel < 0) sel = 0;
    q_gui_combobox_clear(ctx, sw.st.thumb_kind);
    for (int developed = 0; developed < 2; developed++) {
        char text[64];
        double mean = 0;
        const char *word = developed ? "Developed" : "Camera's";
        // A count above zero means thumbnails of this kind were made and mean is valid, giving for
        // example "Developed, 280 ms here". Otherwise the item shows the fixed 320 or 10 ms
        // without the word "here".
        if (jobs_thumb_timing(developed, &mean) > 0)
            snprintf(text, sizeof text, "%s, %.0f ms here", word, mean);
        else
            snprintf(text, sizeof text, "%s, %d ms", word, developed ? 320 : 10);
        q_gui_combobox_add_item(ctx, sw.st.thumb_kind, text);
    }
    q_gui_combobox_set_selected(ctx, sw.st.thumb_kind, sel);
    char line[96];
    const double ms = ui_develop_quick_render_ms();
    // A time of 0 means no step has been measured yet. More than 33 ms a step is under about 30
    // pictures a second, which is where the line adds "too slow".
    if (ms > 0)
        snprintf(line, sizeof line, "Here: %.0f ms a step at %d px%s", ms, ui_develop_preview_edge(),
                 ms > 33 ? ", too slow" : "");
    else
        snprintf(line, sizeof line, "Here: move a slider to measure");
    q_gui_label_set_text(ctx, sw.st.timing, line);
}

// ---- taking fields ----

void take_monitor(APP_STATE *app)
{
    APP_SETTINGS *s = &app->settings;
    int mode = q_gui_combobox_get_selected(app->gui, sw.st.monitor);
    // With nothing selected the index is negative, which becomes mode 0, no profile.
    if (mode < 0 || mode > 2) mode = 0;
    const char *file = q_gui_textarea_get_text(app->gui, sw.st.monitor_file);
    // Close calls this even when nothing was touched; the comparison spares a save and a second
    // application of the same profile.
    if (mode == s->display_profile_mode && strcmp(file, s->display_profile) == 0) return;
    s->display_profile_mode = mode;
    snprintf(s->display_profile, sizeof s->display_profile, "%s", file);
    save_or_say(app);
    // This call is given no mode or file, only app, so the settings must hold the new values
    // before it.
    ui_develop_apply_monitor_profile(app);
}

// Takes the proof profile, intent and gamut mark together, whichever of them changed, and saves
// without comparing with the old values. Item 1 of the intent list is relative colorimetric; item
// 0, or no selection, is perceptual.
void take_proof(APP_STATE *app)
{
    APP_SETTINGS *s = &app->settings;
    snprintf(s->proof_profile, sizeof s->proof_profile, "%s", q_gui_textarea_get_text(app->gui, sw.st.proof));
    s->proof_intent = q_gui_combobox_get_selected(app->gui, sw.st.proof_intent) == 1;
    s->proof_gamut = q_gui_checkbox_is_checked(app->gui, sw.st.proof_gamut) != 0;
    save_or_say(app);
    // Setting the proof on again while it is on makes the loupe take the new values. A proof that
    // is off stays off.
    if (ui_develop_soft_proof()) ui_develop_set_soft_proof(app, 1);
}

// Copies the typed source into the settings without saving. Both callers, the Fetch button and
// Close, save afterwards.
void take_profile_source(APP_STATE *app)
{
    trimmed(q_gui_textarea_get_text(app->gui, sw.st.source), app->settings.profile_source,
            sizeof app->settings.profile_source);
}

// Moves the disk cache to the typed folder, or to the usual place when the field is empty, and
// checks where it ended up before saving. The cache's files are not moved: the folder it left is
// remembered for the delete button.
void take_cache_dir(APP_STATE *app)
{
    APP_SETTINGS *s = &app->settings;
    char field[1024];
    snprintf(field, sizeof field, "%s", q_gui_textarea_get_text(app->gui, sw.st.cache_dir));
    // An unchanged field returns here, so Close does not reopen the cache or write a message about
    // it.
    if (strcmp(field, s->cache_dir) == 0) return;
    char before[1024];
    // The current folder must be asked for before thumb_cache_set_dir, which replaces it.
    thumb_cache_dir(before, sizeof before);
    snprintf(s->cache_dir, sizeof s->cache_dir, "%s", field);
    /* the cache falls back to the usual place when the folder cannot be
     * used: then it has not moved where asked */
    char own[1100], now[1024];
    snprintf(own, sizeof own, "%s/%s", field, THUMB_CACHE_SUBFOLDER);
    const int rc = thumb_cache_set_dir(field[0] ? field : nullptr);
    thumb_cache_dir(now, sizeof now);
    // The move counts only if the call succeeded and, for a typed folder, the cache now stands in
    // its own subfolder there. For "/data/c" the path expected is "/data/c/" followed by
    // THUMB_CACHE_SUBFOLDER; another path means the fallback was taken. An empty field accepts
    // whatever place the cache chose.
    if (rc != 0 || (field[0] && strcmp(now, own) != 0)) {
        set_line(app, "that folder cannot be written to, so the cache has not moved");
        // A refused folder is dropped from the settings and the field, and the cache goes back to
        // its usual place, so that all three agree.
        s->cache_dir[0] = 0;
        set_field(app, sw.st.cache_dir, "");
        thumb_cache_set_dir(nullptr);
        return;
    }
    save_or_say(app);
    // The old folder is offered for deletion only when the cache really changed place. If both
    // paths are the same, deleting the "old" one would empty the cache in use.
    if (before[0] && strcmp(before, now) != 0) {
        snprintf(sw.old_cache, sizeof sw.old_cache, "%s", before);
        set_line(app, "the cache starts fresh here. The old one is still on disk");
        q_gui_widget_set_visible(app->gui, sw.st.delete_old, 1);
    } else {
        set_line(app, "the cache is here now");
    }
}

/* A program or library field: "" or a path the settings may keep (an
 * absolute path, or a bare name found on PATH's absolute folders, that
 * neither group nor others may write). 1 when taken into out. */
int take_program(const char *text, char *out, size_t size)
{
    char value[1024];
    trimmed(text, value, sizeof value);
    // An empty field is a valid answer: it means the default program, so it is taken without
    // looking for a file.
    if (!value[0]) {
        out[0] = 0;
        return 1;
    }
    char path[1024];
    struct stat st;
    // The name is resolved first and the permissions are read from the file it leads to, with stat
    // following links. Mode 0755 passes; 0775 is refused because the group may write. On refusal
    // out is not touched, and the callers keep the setting they had.
    if (settings_program_path(value, path, sizeof path) != 0 || stat(path, &st) != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return 0;
    // What was typed is stored, not the path it resolved to, so a bare name such as "gimp" stays a
    // bare name in the settings.
    snprintf(out, size, "%s", value);
    return 1;
}

// ---- callbacks ----

void on_settings_accel(int, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (sw.filling || index < 0 || index > 2) return;
    app->options.accel = index;
    /* a choice still being made on its thread ends first: this one wins */
    app_accel_wait();
    accel_init(index, app->options.no_opencl);
    q_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
    ui_settings_refresh_accel(app);
    app->settings.accel = index;
    save_or_say(app);
}

// The list is in sorted order but the settings keep the scheme's own number, so the position is
// translated here and back again in fill_settings.
void on_theme_choice(int, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (sw.filling || index < 0 || index >= THEMES) return;
    app->settings.theme = (int32_t)ui_theme_sorted_at((unsigned)index);
    ui_theme_apply(app->gui, ui_theme_get((unsigned)app->settings.theme));
    save_or_say(app);
    // Asks for the interface to be laid out again after the change of theme.
    app->relayout = 1;
}

// One callback serves all checkboxes, told apart by widget id. The five of the checks array write
// their own setting through the fields table; the other three are handled one by one below it.
void on_check(int widget, int checked, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (sw.filling) return;
    APP_SETTINGS *s = &app->settings;
    int32_t *fields[5] = {&s->delete_full_folders, &s->delete_permanently, &s->preserve_zoom, &s->lens_auto_new,
                          &s->gamut_compress};
    for (int i = 0; i < 5; i++) {
        if (widget != sw.st.checks[i]) continue;
        *fields[i] = checked != 0;
        save_or_say(app);
        // Easing colours changes rendered pixels. The pipe gets the new value first, then the
        // thumbnails are marked outdated and the open photograph is rendered again; in the other
        // order they could be made with the old value.
        if (i == 4) {
            pipe_set_highlight_levels(checked != 0);
            ui_browser_thumbs_outdated(app);
            ui_develop_rerender(app);
        }
        return;
    }
    if (widget == sw.st.prefill) {
        s->cache_prefill = checked != 0;
        save_or_say(app);
    } else if (widget == sw.st.xmp) {
        s->write_xmp = checked != 0;
        save_or_say(app);
    } else if (widget == sw.st.proof_gamut) {
        // take_proof reads the checkbox itself, so the checked value passed in is not needed here.
        take_proof(app);
    }
}

// Serves both the size and the kind list. The job setting goes in before the thumbnails are marked
// outdated, so that those made again already follow it.
void on_thumbnail_choice(int widget, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (sw.filling || index < 0) return;
    APP_SETTINGS *s = &app->settings;
    if (widget == sw.st.thumb_size) {
        if (index >= 5) return;
        s->thumb_edge = THUMB_EDGES[index];
    } else {
        s->thumb_developed = index == 1;
    }
    jobs_set_thumb_developed(s->thumb_developed);
    save_or_say(app);
    ui_browser_thumbs_outdated(app);
}

// The chosen edge is saved and handed to the develop view before the timing line is refreshed,
// because that line prints the edge the view is using.
void on_loupe_edge_choice(int, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (sw.filling || index < 0 || index >= 5) return;
    app->settings.loupe_edge = LOUPE_EDGES[index];
    save_or_say(app);
    ui_develop_set_preview_edge(app, LOUPE_EDGES[index]);
    refresh_timings(app);
}

void on_demosaic_choice(int widget, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (sw.filling || index < 0 || index > 2) return;
    // One callback for two lists: the id decides which setting changes, then both values are
    // passed to the jobs together. The items and the stored values share the order bilinear, RCD,
    // AMaZE.
    if (widget == sw.st.demosaic_view)
        app->settings.demosaic_view = index;
    else
        app->settings.demosaic_export = index;
    jobs_set_demosaic(app->settings.demosaic_view, app->settings.demosaic_export);
    save_or_say(app);
}

// The index is ignored because take_monitor reads the list itself. The same goes for the proof
// intent below.
void on_monitor_choice(int, int, void *user)
{
    if (!sw.filling) take_monitor(static_cast<APP_STATE *>(user));
}

void on_proof_intent(int, int, void *user)
{
    if (!sw.filling) take_proof(static_cast<APP_STATE *>(user));
}

void on_empty_cache(int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    // A limit of 0 leaves no room for entries, so this empties the cache. The result is the number
    // of files removed, or negative on failure.
    const int n = thumb_cache_prune(0);
    char text[96];
    if (n < 0)
        snprintf(text, sizeof text, "the cache could not be emptied");
    else
        snprintf(text, sizeof text, "cache emptied, %d file%s removed", n, plural(n));
    set_line(app, text);
}

/* 1 when the folder holds exactly one entry (the mark). */
int only_entry(const char *folder)
{
    DIR *d = opendir(folder);
    // A folder that cannot be read counts as not having a single entry, so its marker is left
    // alone and the folder is kept.
    if (!d) return 0;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
    closedir(d);
    return n == 1;
}

// Empties the cache folder that was left behind and removes the folder itself if nothing else is
// in it. The old path is forgotten after one attempt, whether or not the folder could go.
void on_delete_old_cache(int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!sw.old_cache[0]) return;
    Q_DISK_CACHE *cache = q_disk_cache_open(sw.old_cache);
    // If the folder cannot be opened, the path and the button stay, so it can be tried again.
    if (!cache) {
        set_line(app, "the old cache folder could not be opened");
        return;
    }
    int n = q_disk_cache_prune(cache, 0);
    q_disk_cache_close(&cache);
    if (n < 0) n = 0;
    char text[128];
    /* rmdir alone: a folder that still holds anything is kept; the mark
     * of a folder the program made goes only when nothing else is left */
    int gone = rmdir(sw.old_cache) == 0;
    char marker[1100];
    snprintf(marker, sizeof marker, "%s/%s", sw.old_cache, THUMB_CACHE_MARKER);
    struct stat st;
    // The marker goes only if rmdir failed because the folder was not empty, the marker is a
    // regular file and it is the sole entry. lstat does not follow links, so a symbolic link of
    // that name does not pass. The second rmdir then finds the folder empty.
    if (!gone && errno == ENOTEMPTY && lstat(marker, &st) == 0 && S_ISREG(st.st_mode) && only_entry(sw.old_cache)) {
        unlink(marker);
        gone = rmdir(sw.old_cache) == 0;
    }
    if (gone)
        snprintf(text, sizeof text, "the old cache is gone, %d file%s removed", n, plural(n));
    else
        snprintf(text, sizeof text, "%d cache file%s removed; the folder holds other files and was kept", n,
                 plural(n));
    set_line(app, text);
    sw.old_cache[0] = 0;
    q_gui_widget_set_visible(app->gui, sw.st.delete_old, 0);
}

// Starts a background task that downloads the camera profiles. The task reports through
// ui_shell_profiles_done, which replaces the line written here with the result.
void on_fetch_profiles(int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    TASK_INFO info;
    for (int i = 0; i < task_count(); i++) {
        if (task_info_at(i, &info) != 0 || info.kind != TASK_PROFILES) continue;
        // A finished task, or a stopped one with nothing left in flight, no longer uses the
        // download folder. A profile task in another state blocks a new fetch.
        if (info.state == TASK_FINISHED || (info.state == TASK_STOPPED && info.in_flight == 0)) continue;
        /* the standard refusal: the task in the way, and Show the tasks */
        set_line(app, "Fetch cancelled");
        ui_tasks_refuse(app, "Fetch cancelled", &info, "the download folder");
        return;
    }
    // The typed address is taken and saved first, so that the fetch uses what the field shows even
    // if the window was not closed since.
    take_profile_source(app);
    save_or_say(app);
    const char *source = app->settings.profile_source;
    sw.fetch_task = task_create(TASK_PROFILES, source);
    // The task needs all three steps: created, given its entry, started. An empty source is
    // entered as a single space, so the entry's name is never empty.
    if (sw.fetch_task < 0 || task_add_file(sw.fetch_task, source[0] ? source : " ", nullptr) != 0 ||
        task_start(sw.fetch_task) != 0) {
        // A task that was created but could not be filled or started is stopped and then cleared
        // from the list; with the id back at -1 no task is remembered as this window's.
        if (sw.fetch_task >= 0) task_stop(sw.fetch_task);
        task_remove_finished();
        sw.fetch_task = -1;
        set_line(app, "the fetch could not be started");
        return;
    }
    set_line(app, "fetching camera profiles...");
}

void on_settings_close(int, void *user);

} // namespace

/* The import buttons' outcome for a folder, by kind (0 camera profiles, 1
 * DCP, 2 camera ICC): the text of the window's line. */
void ui_settings_import_text(int kind, int rc, int imported, int refused, char *out, size_t size)
{
    static const char *const WHAT[3] = {"camera profile", "DCP profile", "camera ICC profile"};
    static const char *const NONE[3] = {"no .velt-camera file in that folder", "no .dcp file in that folder",
                                        "no .icc or .icm file in that folder"};
    if (kind < 0 || kind > 2) kind = 0;
    // The order decides the message: an unreadable folder first, then refusals, then plain
    // success, and last a folder with nothing of that kind. Kind 1 with 2 imported and 1 refused
    // gives "2 DCP profiles imported, 1 file refused".
    if (rc != 0)
        snprintf(out, size, "that folder could not be read");
    else if (refused > 0)
        snprintf(out, size, "%d %s%s imported, %d file%s refused", imported, WHAT[kind], plural(imported), refused,
                 plural(refused));
    else if (imported > 0)
        snprintf(out, size, "%d %s%s imported", imported, WHAT[kind], plural(imported));
    else
        snprintf(out, size, "%s", NONE[kind]);
}

// Imports one folder's profiles and tells the outcome in the window's line. on_chooser_button
// calls it with the chosen folder; it opens no chooser itself, so a folder known beforehand can be
// passed too.
void ui_shell_settings_import(APP_STATE *app, int kind, const char *folder)
{
    if (!app || !app->gui || sw.window_settings < 0 || !folder) return;
    // The importers fill these through pointers. Starting at 0 gives the message defined counts
    // even when an importer returns early.
    int imported = 0, refused = 0, rc;
    if (kind == 2 && !camera_icc_available()) {
        set_line(app, "this build has no colour management library for ICC profiles");
        return;
    }
    if (kind == 0)
        rc = camera_profile_import(folder, &imported, &refused);
    else if (kind == 1)
        rc = dcp_import(folder, &imported, &refused);
    else
        rc = camera_icc_import(folder, &imported, &refused);
    char text[160];
    ui_settings_import_text(kind, rc, imported, refused, text, sizeof text);
    set_line(app, text);
}

namespace {

// What the Close button does: takes every typed field, saves, applies what can change at once, and
// hides the window. The title bar's cross does not come here, so text typed before using it is not
// taken.
void on_settings_close(int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    Q_GUI_CTX *ctx = app->gui;
    APP_SETTINGS *s = &app->settings;
    /* 1: the number fields */
    struct {
        int widget;
        int32_t *field;
    } numbers[] = {{sw.st.threads, &s->threads},         {sw.st.io_threads, &s->io_threads},
                   {sw.st.max_mb, &s->cache_max_mb},     {sw.st.max_days, &s->cache_max_days},
                   {sw.st.preview_edge, &s->cache_preview_edge}, {sw.st.develop_keep, &s->develop_keep}};
    for (auto &n : numbers) {
        long v;
        // A field that does not start with a number leaves its setting as it was, and fill_numbers
        // then writes the old value back into the field.
        if (leading_int(q_gui_textarea_get_text(ctx, n.widget), &v)) *n.field = clamp_int(v);
    }
    /* 2: the steps */
    for (int k = 0; k < STEP_UNITS; k++) {
        double v;
        if (!leading_number(q_gui_textarea_get_text(ctx, sw.st.steps[k]), &v)) continue;
        // The field shows three decimals, so a default may have been rounded by up to 0.0005.
        // Anything that close is stored as 0, meaning the default: with a default of 0.05, "0.05"
        // stores 0 and "0.1" stores 0.1.
        s->slider_steps[k] = fabs(v - ui_adjust_step_default(k)) <= 0.0005 ? 0 : v;
    }
    /* 3 */
    app_settings_clamp(s);
    fill_numbers(app);
    fill_steps(app);
    /* 4 */
    const int saved = app_settings_save(s) == 0;
    // Written before the steps below on purpose of order: a message about the cache folder,
    // converter or editor replaces it, since the line holds one text.
    set_line(app, saved ? "saved. The thread counts take effect next time you start the program"
                        : "the settings could not be saved");
    /* 5 */
    take_cache_dir(app);
    take_proof(app);
    take_monitor(app);
    take_profile_source(app);
    /* 6 */
    char value[1024];
    if (take_program(q_gui_textarea_get_text(ctx, sw.st.converter), value, sizeof value)) {
        snprintf(s->dng_converter, sizeof s->dng_converter, "%s", value);
        // Null stands for an empty setting and leaves the choice of converter to the raw reader.
        raw_dng_set_converter(s->dng_converter[0] ? s->dng_converter : nullptr);
    } else {
        set_line(app, "the DNG converter must be a full path or a name on the PATH that only its owner may change");
        // A refused program puts the kept setting back in the field, so the field does not show a
        // value that is not in use.
        set_field(app, sw.st.converter, s->dng_converter);
    }
    if (take_program(q_gui_textarea_get_text(ctx, sw.st.editor), value, sizeof value)) {
        snprintf(s->external_editor, sizeof s->external_editor, "%s", value);
    } else {
        set_line(app, "the external editor must be a full path or a name on the PATH that only its owner may change");
        set_field(app, sw.st.editor, s->external_editor);
    }
    // The second save is needed for the profile source, the converter and the editor, which were
    // taken after the first one. It runs even when a program was refused, as the others may have
    // changed.
    if (app_settings_save(s) != 0) set_line(app, "the settings could not be saved");
    /* 7 */
    ui_adjust_apply_steps(app);
    q_gui_close_window(ctx, sw.window_settings);
    q_gui_mark_dirty(ctx);
}

// ---- the settings window's build ----

struct BUILDER {
    APP_STATE *app;
    int window;
    // Positions and sizes are given to the methods below unscaled and multiplied by this, so the
    // layout numbers of the build hold at any interface scale.
    float s;
    // Collects failures: each method ORs in whether its id was negative. The build can then add
    // all widgets without a test after each one, and check once at the end.
    int bad;
    int label(const char *text, float x, float y, float w)
    {
        const int id = q_gui_add_label(app->gui, window, text, x * s, y * s, w * s, 26 * s, 0);
        bad |= id < 0;
        return id;
    }
    int field(float x, float y, float w, size_t capacity, const char *tip)
    {
        // No change callback is given, so typing has no effect until some function reads the
        // field. capacity limits the length: the path fields use 1023, which fits the 1024-byte
        // buffers here with the terminator.
        const int id = q_gui_add_textarea(app->gui, window, x * s, y * s, w * s, 26 * s, 0, capacity, nullptr, app);
        bad |= id < 0;
        if (id >= 0 && tip) q_gui_widget_set_tooltip(app->gui, id, tip);
        return id;
    }
    // Items are added in array order, so the index passed to cb is the position in items. The
    // callbacks depend on this to map an index to a value.
    int list(float x, float y, float w, const char *const *items, int count, Q_GUI_SELECT_CB cb, const char *tip)
    {
        const int id = q_gui_add_combobox(app->gui, window, x * s, y * s, w * s, 26 * s, cb, app);
        bad |= id < 0;
        if (id < 0) return id;
        for (int i = 0; i < count; i++) q_gui_combobox_add_item(app->gui, id, items[i]);
        if (tip) q_gui_widget_set_tooltip(app->gui, id, tip);
        return id;
    }
    int check(const char *text, float x, float y, float w, const char *tip)
    {
        const int id = q_gui_add_checkbox(app->gui, window, text, x * s, y * s, w * s, 26 * s, 0, on_check, app);
        bad |= id < 0;
        if (id >= 0 && tip) q_gui_widget_set_tooltip(app->gui, id, tip);
        return id;
    }
    int button(const char *text, float x, float y, float w, Q_GUI_CLICK_CB cb, const char *tip)
    {
        const int id = q_gui_add_button(app->gui, window, text, x * s, y * s, w * s, 26 * s, 1, cb, app);
        bad |= id < 0;
        if (id >= 0 && tip) q_gui_widget_set_tooltip(app->gui, id, tip);
        return id;
    }
};

const char *const STEP_TIP =
    "How far one arrow press or one wheel notch moves a slider measured in this. A drag is not affected and stays "
    "continuous.";

} // namespace

namespace {

// Kept for all the choosers together, so browsing for a profile starts where the last folder or
// file was picked.
char last_chosen[4096]; /* where the next chooser starts */

/* A chooser of a file (folder 0) or a folder: 1 with a path under 1024
 * bytes in out; 0 when cancelled; -1 after telling why. */
int choose(APP_STATE *app, int folder, const char *title, char *out, size_t size, const char *too_long)
{
    // Larger than the callers' 1024-byte buffers, so that a path which is too long for a setting
    // still arrives here and can be refused with its own message instead of being cut.
    char path[4096];
    const int rc = folder ? platform_choose_folder(app->display, title, last_chosen, path, sizeof path)
                          : platform_choose_file(app->display, title, last_chosen, "*.icc;*.icm;*.ICC;*.ICM",
                                                 PLATFORM_CHOOSE_OPEN, path, sizeof path);
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return -1;
    }
    if (rc == PLATFORM_CHOOSER_TOO_LONG) {
        q_log(LOG_ERR, "the chosen path is longer than %zu bytes", sizeof path - 1);
        return -1;
    }
    // Zero or less here means that nothing was chosen; the caller then changes nothing.
    if (rc <= 0) return 0;
    snprintf(last_chosen, sizeof last_chosen, "%s", path);
    // For a file, the folder it lies in is remembered: "/icc/paper.icc" leaves "/icc". A file
    // directly under the root, "/paper.icc", is kept whole, since cutting at its only slash would
    // leave an empty text.
    if (!folder) {
        char *slash = strrchr(last_chosen, '/');
        if (slash && slash != last_chosen) *slash = 0;
    }
    if (strlen(path) >= size) {
        set_line(app, too_long);
        return -1;
    }
    snprintf(out, size, "%s", path);
    return 1;
}

// Serves the three Browse buttons and the three import buttons, told apart by id. A chosen path
// goes into its field and is then taken by the same function that Close uses, so it applies at
// once.
void on_chooser_button(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    const SETTINGS_WIDGETS &t = sw.st;
    char path[1024];
    if (widget == t.cache_browse) {
        if (choose(app, 1, "Put the cache in", path, sizeof path, "that folder's name is too long") != 1) return;
        set_field(app, t.cache_dir, path);
        take_cache_dir(app);
    } else if (widget == t.proof_browse) {
        if (choose(app, 0, "Proof against this profile", path, sizeof path, "that file's name is too long") != 1)
            return;
        set_field(app, t.proof, path);
        take_proof(app);
    } else if (widget == t.monitor_browse) {
        if (choose(app, 0, "The monitor's colour profile", path, sizeof path, "that file's name is too long") != 1)
            return;
        set_field(app, t.monitor_file, path);
        // Choosing a file implies the item "This file:". The guard keeps the list's callback from
        // running take_monitor as well, so it runs once, below, when both the field and the list
        // are set.
        sw.filling = 1;
        q_gui_combobox_set_selected(app->gui, t.monitor, 2);
        sw.filling = 0;
        take_monitor(app);
    } else {
        static const char *const TITLES[3] = {"Import camera profiles from", "Import DCP camera profiles from",
                                              "Import camera ICC profiles from"};
        for (int kind = 0; kind < 3; kind++) {
            if (widget != t.imports[kind]) continue;
            // Asked before the chooser opens, so nobody picks a folder that this build could not
            // import from.
            if (kind == 2 && !camera_icc_available()) {
                set_line(app, "this build has no colour management library for ICC profiles");
                return;
            }
            if (choose(app, 1, TITLES[kind], path, sizeof path, "that folder's name is too long") != 1) return;
            ui_shell_settings_import(app, kind, path);
        }
    }
}

} // namespace

// Creates the window and all its widgets, then hides it. No setting is shown yet:
// ui_shell_show_settings fills the widgets each time. Returns 0 with the window id in *window, or
// -1 with *window untouched.
int ui_shell_build_settings(APP_STATE *app, int *window)
{
    if (!app || !app->gui || !window) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    // A new build starts with no fetch running and no old cache folder to delete.
    sw.fetch_task = -1;
    sw.old_cache[0] = 0;
    /* the title bar's cross keeps the toolkit's own close: it hides the window
     * without reading the typed fields */
    const int id = ui_shell_popup_window(ctx, "Settings", 698 * s, 906 * s, UI_POPUP_CONTENT_H, NULL, NULL);
    if (id < 0) return -1;
    sw.window_settings = id;
    BUILDER b{app, id, s, 0};
    SETTINGS_WIDGETS &t = sw.st;

    /* the list's tooltip, which asks the OpenCL runtime for a device, is
     * written when the window is shown (settings_accel_tip) */
    static const char *const ACCEL[3] = {"auto", "cpu", "opencl"};
    b.label("Compute with", 6, 6, 340);
    t.accel = b.list(6, 32, 340, ACCEL, 3, on_settings_accel, NULL);
    /* under the list, what is in use and why: a long reason ends in "..."
     * within the column, its tooltip holds it whole */
    t.accel_line = b.label("", 6, 58, 340);
    if (t.accel_line >= 0) q_gui_label_set_ellipsis_mode(ctx, t.accel_line, Q_GUI_FIT_MESSAGE);
    /* every row of the left column below stands one row lower for it */
    const float d = 26;
    // Holds the names in sorted order until the list has been filled. A scheme without a name gets
    // an empty item instead of being skipped, since a gap would shift the positions
    // on_theme_choice relies on.
    const char *themes[THEMES];
    for (unsigned i = 0; i < THEMES; i++) {
        const COLOUR_SCHEME *c = ui_theme_get(ui_theme_sorted_at(i));
        themes[i] = c && c->name ? c->name : "";
    }
    b.label("Colours", 6, 64 + d, 340);
    t.theme = b.list(6, 90 + d, 340, themes, THEMES, on_theme_choice,
                     "What the interface is drawn in. The area around the photograph stays grey whatever you pick, "
                     "so it cannot tint your judgement of the colour in it.");
    b.label("Worker threads, 0 for automatic", 6, 122 + d, 340);
    t.threads = b.field(6, 148 + d, 340, 8,
                        "How many photographs may be developed at once. Automatic is one per processor. Takes effect "
                        "the next time you start the program.");
    b.label("File threads, 0 for automatic", 6, 180 + d, 340);
    t.io_threads = b.field(6, 206 + d, 340, 8,
                           "How many files may be read or written at once. A disk and a processor saturate at "
                           "different numbers, which is why this is not the same setting.");
    static const char *const CHECKS[5] = {"Allow removing a folder that is not empty",
                                          "Delete for good instead of to the trash", "Keep the zoom between photographs",
                                          "Look up the lens of new photographs", "Ease saturated colours, as cameras do"};
    static const float CHECK_Y[5] = {238, 264, 296, 328, 360};
    static const char *const CHECK_TIPS[5] = {
        "Off, the Remove button under the folder tree takes an empty folder and refuses any other. On, it takes the "
        "folder and everything under it, which is not only the photographs: whatever else is in there goes with "
        "them, and none of it can be fetched back.",
        "Off, a deleted photograph goes to the system's trash and can be fetched back from there. On, it is unlinked "
        "and is gone, which is what somebody working off a card wants rather than a trash filling up with rejected "
        "frames. Applies to the folder Remove above as well.",
        "Off, each photograph is fitted to the window when it opens. On, the zoom and the part you are looking at are "
        "carried over, which is what comparing the same corner of several frames wants. On by default.",
        "On, a photograph that has never been edited starts with its lens profile looked up and applied, distortion, "
        "falloff and colour fringes, when it is opened or exported. A photograph already edited keeps what was "
        "chosen for it. Off, the lens is looked up only when asked, in the Optics section.",
        "On, a colour more saturated than the screen can show, a blue LED, a neon, a stage light, is eased toward "
        "white the way the camera's own JPEG has it: a white wall under blue light stays a light lavender. Colours "
        "close to that limit are eased a little too, so nothing changes abruptly. The brightest colours go toward "
        "white as they near the top, following the brightness of each small area, so a lit mist keeps its texture. "
        "Off, such a colour keeps all the saturation the screen can show and comes out deeper and darker. Applies at "
        "once, to the thumbnails too; a wide gamut export is always kept as saturated as its colour space allows."};
    // The id at place i belongs to setting i of the order noted at the checks array.
    for (int i = 0; i < 5; i++) t.checks[i] = b.check(CHECKS[i], 6, CHECK_Y[i] + d, 340, CHECK_TIPS[i]);
    static const char *const SIZES[5] = {"256 px, 0.25 MB", "384 px, 0.56 MB", "512 px, 1 MB", "768 px, 2.25 MB",
                                         "1024 px, 4 MB"};
    // Shown until refresh_timings replaces both items with current texts when the window is shown.
    static const char *const KINDS[2] = {"Camera's, 10 ms", "Developed, 320 ms"};
    b.label("Thumbnails: size, and what they show", 6, 392 + d, 340);
    t.thumb_size = b.list(6, 418 + d, 140, SIZES, 5, on_thumbnail_choice,
                          "How sharp the grid's thumbnails are. Making one takes the same time at every size (about 10 "
                          "ms from the camera's preview, 320 ms developed, for a 32 megapixel file); what grows is "
                          "memory and cache, the size shown for each. 512, the default, is sharp in the grid on any "
                          "screen.");
    t.thumb_kind = b.list(152, 418 + d, 194, KINDS, 2, on_thumbnail_choice,
                          "Until a photograph is edited, its thumbnail is the camera's own preview: quick, but the "
                          "camera's colours, not these. Developed, every thumbnail is what the loupe will show, about "
                          "thirty times slower to make the first time a folder is opened; after that it comes from "
                          "the cache. An edited photograph is always developed. The camera's preview is the default. A "
                          "time marked here is this machine's, the mean of the thumbnails made since the program "
                          "started.");
    static const char *const LOUPES[5] = {"960 px, 22 ms a step", "1280 px, 30 ms a step (default)",
                                          "1600 px, 35 ms a step", "1920 px, 46 ms a step", "2560 px, 69 ms a step"};
    b.label("Loupe while adjusting", 6, 450 + d, 340);
    t.loupe = b.list(6, 476 + d, 340, LOUPES, 5, on_loupe_edge_choice,
                     "How sharp the photograph stays while a slider moves; the full picture follows when you stop. "
                     "Larger is sharper and slower: the times are one step with a busy edit on a 16 core machine. Over "
                     "about 33 ms a step, a drag shows fewer than 30 pictures a second and starts to lag behind the "
                     "pointer; 1280 is the largest that stays under it there.");
    t.timing = b.label("", 6, 502 + d, 340);
    static const char *const DEMOSAICS[3] = {"bilinear", "RCD", "AMaZE"};
    b.label("Demosaic: loupe at 1:1, and export", 6, 534 + d, 340);
    t.demosaic_view = b.list(6, 560 + d, 167, DEMOSAICS, 3, on_demosaic_choice,
                             "How the loupe rebuilds full colour from the sensor when it shows the photograph at full "
                             "resolution. RCD, the default, is clean and quick. AMaZE keeps the finest detail best and "
                             "is slower. Bilinear is soft, with coloured zippers along sharp edges. Applies to the next "
                             "photograph opened.");
    t.demosaic_export = b.list(179, 560 + d, 167, DEMOSAICS, 3, on_demosaic_choice,
                               "The same choice for exports and HDR merges. AMaZE, the default, keeps the finest "
                               "detail; RCD is quicker. Thumbnails and the view while a slider moves use neither.");
    b.label("One key press moves a slider by", 6, 592 + d, 340);
    // Splits the 340-wide column: the field gets 129.2 and the label 204.8, with a gap of 6. The
    // field starts at 6 + 204.8 + 6 = 216.8 and ends at 346, level with the other rows.
    const float field_w = 0.38f * 340, label_w = 340 - field_w - 6;
    for (int k = 0; k < STEP_UNITS; k++) {
        const char *name = ui_adjust_step_kind_name(k);
        t.step_labels[k] = b.label(name ? name : "", 6, 618 + d + 26 * k, label_w);
        t.steps[k] = b.field(6 + label_w + 6, 618 + d + 26 * k, field_w, 12, STEP_TIP);
    }

    /* the right column */
    b.label("Cache size limit, MB, 0 for none", 352, 6, 340);
    t.max_mb = b.field(352, 32, 340, 10,
                       "How much disk the thumbnails and previews may take. Applied when the program closes. "
                       "Everything in there can be rebuilt from your photographs, so losing it costs time and "
                       "nothing else.");
    b.label("Drop entries unused for, days", 352, 64, 340);
    t.max_days = b.field(352, 90, 340, 8,
                         "A cache well under its size limit can still be full of folders nobody has opened in a year. "
                         "0 keeps everything.");
    b.label("Preview quality, longest edge", 352, 122, 340);
    t.preview_edge = b.field(352, 148, 340, 8,
                             "How large a cached preview is kept. Larger is sharper when you zoom and costs more "
                             "disk. The grid's thumbnails are smaller than this and are not affected.");
    t.prefill = b.check("Fill a folder's cache when it opens", 352, 180, 340,
                        "Reads the rest of a folder's previews in the background while you look at the first one, so "
                        "going back to it later is immediate. It appears in View > Tasks and can be stopped.");
    b.label("Photographs held in memory", 352, 212, 340);
    t.develop_keep = b.field(352, 238, 340, 4,
                             "Going back to a photograph you just left is instant while it is still held. Each one is "
                             "about ninety megabytes of memory, so this is a small number. 0 holds none.");
    b.label("Cache folder, empty for the usual one", 352, 270, 340);
    t.cache_dir = b.field(352, 296, 254, 1023,
                          "Moving it starts fresh at the new place. Nothing is copied, so the old one stays on disk "
                          "and can be deleted from here.");
    t.cache_browse = b.button("Browse", 612, 296, 80, on_chooser_button, nullptr);
    t.empty_cache = b.button("Empty the cache", 352, 328, 164, on_empty_cache,
                             "Take back the disk now. Everything in there is rebuilt from your photographs as you "
                             "browse.");
    t.delete_old = b.button("Delete the old one", 522, 328, 170, on_delete_old_cache, nullptr);
    t.xmp = b.check("Write XMP files automatically", 352, 360, 340, nullptr);
    b.label("External editor, empty for the usual one", 352, 392, 340);
    t.editor = b.field(352, 418, 340, 1023,
                       "The program Edit in external editor opens the frame's TIFF with: a name like gimp, or the full "
                       "path of one. Empty opens it with whatever your desktop uses for a TIFF.");
    b.label("DNG converter, for a RAW nothing reads", 352, 450, 340);
    t.converter = b.field(352, 476, 340, 1023,
                          "When a RAW is too new for the decoder, it is read through a DNG: one beside it with the "
                          "same name, or one this program runs as 'program convert raw dng' into its cache. Empty "
                          "uses dnglab. The RAW itself is never written.");
    static const char *const IMPORTS[3] = {"Import camera profiles...", "Import DCP profiles...",
                                           "Import camera ICC profiles..."};
    static const char *const IMPORT_TIPS[3] = {
        "Copy the .velt-camera files of a folder you downloaded into your own profiles; each is checked, and one of "
        "the same name is replaced",
        "Copy the .dcp camera profiles of a folder (Adobe's, from a Camera Raw or DNG Converter install, or your "
        "own) into your settings. Each is checked; one of the same name is replaced. RawTherapee's, when installed, "
        "are found without importing.",
        "Copy the .icc or .icm camera profiles of a folder, made with DCamProf or ArgyllCMS for your camera, into "
        "your settings; each is checked. They are then offered in the Camera profile menu."};
    // The three buttons stand 32 apart, at 508, 540 and 572. Their index is the import kind.
    for (int i = 0; i < 3; i++) t.imports[i] = b.button(IMPORTS[i], 352, 508 + 32 * i, 340, on_chooser_button, IMPORT_TIPS[i]);
    b.label("Camera profiles from, empty for the project's", 352, 604, 340);
    t.source = b.field(352, 630, 254, 1023,
                       "Where Fetch downloads camera profiles from: a repository of the source-hosting service given "
                       "by its address (its data/cameras folder) or a folder in one (.../tree/branch/folder), or a "
                       "website's folder serving index.txt and every file listed there. Secure web addresses only, or "
                       "a file address for a folder of your own. Empty fetches nothing.");
    t.fetch = b.button("Fetch", 612, 630, 80, on_fetch_profiles,
                       "Download the camera profiles listed at the address and import them, each checked; with curl, "
                       "in the background. Only when pressed.");
    b.label("Soft proof profile (S in the loupe)", 352, 662, 340);
    t.proof = b.field(352, 688, 254, 1023,
                      "The ICC profile of the printer, paper or screen to see the photograph as. S in the loupe turns "
                      "the proof on and off. Exports are never proofed.");
    t.proof_browse = b.button("Browse", 612, 688, 80, on_chooser_button, nullptr);
    static const char *const INTENTS[2] = {"Perceptual", "Relative colorimetric"};
    t.proof_intent = b.list(352, 720, 170, INTENTS, 2, on_proof_intent,
                            "Perceptual squeezes every colour in and keeps how they relate; relative colorimetric "
                            "keeps what fits exactly and clips the rest");
    t.proof_gamut = b.check("Mark out of gamut", 524, 720, 168, "Paint what the profile cannot reproduce in magenta");
    static const char *const MONITORS[3] = {"None: the screen is sRGB", "The system's profile for this screen",
                                            "This file:"};
    b.label("Monitor profile (the view only)", 352, 752, 340);
    t.monitor = b.list(352, 778, 340, MONITORS, 3, on_monitor_choice,
                       "The view is sRGB. On a wide gamut or calibrated screen, its profile turns that into the "
                       "screen's own colours, so what is shown is what the photograph holds. The system's is what the "
                       "desktop's colour settings or colord assigned (under X on Linux). Exports and thumbnails are "
                       "not affected.");
    t.monitor_file = b.field(352, 810, 254, 1023,
                             "A monitor profile from a calibration tool, used when the menu says This file");
    t.monitor_browse = b.button("Browse", 612, 810, 80, on_chooser_button, nullptr);
    /* the window's line: a long one ends in "..." within the window, its
     * tooltip holds it whole */
    t.status = b.label("", 6, 842, 686);
    if (t.status >= 0) q_gui_label_set_ellipsis_mode(ctx, t.status, Q_GUI_FIT_MESSAGE);
    t.close = b.button("Close", 612, 874, 80, on_settings_close, "Close this window");
    // One test covers every widget added through the builder, and stands before the calls below
    // that use the ids.
    if (b.bad) return -1;

    q_gui_textarea_set_placeholder(ctx, t.editor, "gimp");
    q_gui_textarea_set_placeholder(ctx, t.converter, "dnglab");
    q_gui_textarea_set_placeholder(ctx, t.source, CAMERA_FETCH_EXAMPLE);
    q_gui_textarea_set_placeholder(ctx, t.proof, "a printer or paper .icc");
    q_gui_textarea_set_placeholder(ctx, t.monitor_file, "the monitor's .icc");
    // Hidden until take_cache_dir has moved the cache and there is an old folder to delete.
    q_gui_widget_set_visible(ctx, t.delete_old, 0);
    if (meta_xmp_available()) {
        q_gui_widget_set_tooltip(ctx, t.xmp,
                                 "For darktable, Lightroom and exiftool: the title, caption, keywords, artist, "
                                 "copyright, place, rating, label and a corrected capture time, in IMG_0001.CR3.xmp. "
                                 "On, the file is written whenever one of those changes. Off, it is written only when "
                                 "you ask, with Write XMP files in the browser's right button menu. A file another "
                                 "program already keeps there is merged into, never replaced.");
    } else {
        q_gui_widget_set_enabled(ctx, t.xmp, 0);
        q_gui_widget_set_tooltip(ctx, t.xmp, "This build has no XMP writer: it was made without libxml2.");
    }
    // Proofing and the monitor profile need the same colour library, so without it the widgets of
    // both are disabled and two tooltips say why.
    if (!proof_available()) {
        for (int idw : {t.proof, t.proof_browse, t.proof_intent, t.proof_gamut, t.monitor, t.monitor_file,
                        t.monitor_browse})
            q_gui_widget_set_enabled(ctx, idw, 0);
        q_gui_widget_set_tooltip(ctx, t.proof, "This build has no colour management: it was made without lcms2.");
        q_gui_widget_set_tooltip(ctx, t.monitor, "This build has no colour management: it was made without lcms2.");
    }
    // The window is created open; closing it hides it until it is asked for.
    q_gui_close_window(ctx, id);
    *window = id;
    return 0;
}

namespace {

// Finds a stored value's place in a list. A value that is not one of the choices gives -1, which
// selects no item rather than a wrong one.
int index_of(const int *values, int count, int v)
{
    for (int i = 0; i < count; i++)
        if (values[i] == v) return i;
    return -1;
}

// Copies the settings into the widgets. Everything runs between the two writes of sw.filling, so
// the guarded callbacks ignore these changes. It runs on each showing, which also discards text
// that was typed but not taken last time.
void fill_settings(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const APP_SETTINGS *s = &app->settings;
    SETTINGS_WIDGETS &t = sw.st;
    sw.filling = 1;
    q_gui_combobox_set_selected(ctx, t.accel, s->accel >= 0 && s->accel <= 2 ? s->accel : 0);
    // A negative theme number means none was chosen and shows the default scheme. The number is
    // turned into its sorted position, the reverse of on_theme_choice.
    const unsigned scheme = s->theme >= 0 ? (unsigned)s->theme : UI_THEME_DEFAULT;
    q_gui_combobox_set_selected(ctx, t.theme, (int)ui_theme_sorted_position(scheme));
    fill_numbers(app);
    const int32_t checks[5] = {s->delete_full_folders, s->delete_permanently, s->preserve_zoom, s->lens_auto_new,
                               s->gamut_compress};
    for (int i = 0; i < 5; i++) q_gui_checkbox_set_checked(ctx, t.checks[i], checks[i] != 0);
    q_gui_combobox_set_selected(ctx, t.thumb_size, index_of(THUMB_EDGES, 5, s->thumb_edge));
    q_gui_combobox_set_selected(ctx, t.thumb_kind, s->thumb_developed ? 1 : 0);
    q_gui_combobox_set_selected(ctx, t.loupe, index_of(LOUPE_EDGES, 5, s->loupe_edge));
    q_gui_combobox_set_selected(ctx, t.demosaic_view, s->demosaic_view);
    q_gui_combobox_set_selected(ctx, t.demosaic_export, s->demosaic_export);
    fill_steps(app);
    q_gui_checkbox_set_checked(ctx, t.prefill, s->cache_prefill != 0);
    set_field(app, t.cache_dir, s->cache_dir);
    // Without an XMP writer the box shows unchecked whatever the setting says; the stored setting
    // itself is not changed.
    q_gui_checkbox_set_checked(ctx, t.xmp, meta_xmp_available() && s->write_xmp);
    set_field(app, t.editor, s->external_editor);
    set_field(app, t.converter, s->dng_converter);
    set_field(app, t.source, s->profile_source);
    set_field(app, t.proof, s->proof_profile);
    q_gui_combobox_set_selected(ctx, t.proof_intent, s->proof_intent ? 1 : 0);
    q_gui_checkbox_set_checked(ctx, t.proof_gamut, s->proof_gamut != 0);
    q_gui_combobox_set_selected(ctx, t.monitor, s->display_profile_mode);
    set_field(app, t.monitor_file, s->display_profile);
    sw.filling = 0;
}

void centre(APP_STATE *app, int window)
{
    ui_place_centre(app, window);
}

void open_window(APP_STATE *app, int window)
{
    /* a window that scrolls opens at its top */
    if (Q_GUI_WINDOW *w = q_gui_get_window(app->gui, window)) w->scroll_y = 0;
    centre(app, window);
    q_gui_open_window(app->gui, window);
    q_gui_raise_window(app->gui, window);
    q_gui_focus_window(app->gui, window);
    q_gui_mark_dirty(app->gui);
}

/* The "Compute with" list's tooltip: whether OpenCL is off for this run,
 * else whether the machine has a device. Under --no-opencl the runtime is
 * not even asked; otherwise it is loaded here, when the window is shown,
 * not at start: loading it starts threads of its own and takes a moment,
 * which a run that never opens the window should not spend. */
void settings_accel_tip(APP_STATE *app)
{
    if (sw.st.accel < 0) return;
    char device[128], why[200], off_tip[320];
    const int off = accel_opencl_off_reason(why, sizeof why);
    // The device is asked for only when OpenCL is not off, because && stops at its first false
    // operand. device itself is not shown: the tooltip only needs to know whether there is one.
    const int has_device = !off && accel_opencl_device_name(device, sizeof device) == 1;
    snprintf(off_tip, sizeof off_tip,
             "Automatic picks the fastest that works. OpenCL is off for this run (%s), so everything is computed on "
             "the processor.",
             why);
    q_gui_widget_set_tooltip(app->gui, sw.st.accel,
                             off ? off_tip
                             : has_device
                                 ? "Automatic picks the fastest that works. This machine has an OpenCL device."
                                 : "Automatic picks the fastest that works. No OpenCL device was found on this "
                                   "machine.");
}

} // namespace

// The shell's window number 4 is Settings. The widgets are filled first, because refresh_timings
// rebuilds the thumbnail list and keeps the selection fill_settings has just made.
void ui_shell_show_settings(APP_STATE *app)
{
    if (!app || !app->gui || ui_shell_window_id(4) < 0) return;
    fill_settings(app);
    settings_accel_tip(app);
    refresh_timings(app);
    ui_settings_refresh_accel(app);
    open_window(app, sw.window_settings);
}

// Composes the "In use" line. While the automatic choice is still running its own status replaces
// the given one, as in "In use: cpu (auto: choosing)"; with no status the brackets are left out.
// The precisions limit the long form to 291 characters, which fits the caller's 360-byte buffer.
void ui_settings_accel_text(const char *name, const char *status, int choosing, char *out, size_t size)
{
    if (!out || size == 0) return;
    if (choosing) status = "auto: choosing";
    if (status && status[0])
        snprintf(out, size, "In use: %.80s (%.200s)", name ? name : "", status);
    else
        snprintf(out, size, "In use: %.120s", name ? name : "");
}

void ui_settings_refresh_accel(APP_STATE *app)
{
    // Stands before the checks on purpose of order: the Libraries window is refreshed even when
    // the Settings window does not exist.
    ui_libs_refresh_state(app); /* the Libraries window tells what is in use too */
    if (!app || !app->gui || ui_shell_window_id(4) < 0 || sw.st.accel_line < 0) return;
    char name[ACCEL_NAME_SIZE], status[256], line[360];
    accel_describe(name, sizeof name, status, sizeof status);
    ui_settings_accel_text(name, status, app_accel_choosing(), line, sizeof line);
    const char *now = q_gui_label_get_text(app->gui, sw.st.accel_line);
    // An unchanged line returns without touching the label or asking for a redraw, so frequent
    // calls cost little.
    if (now && strcmp(now, line) == 0) return;
    q_gui_label_set_text(app->gui, sw.st.accel_line, line);
    q_gui_widget_set_tooltip(app->gui, sw.st.accel_line, line);
    q_gui_mark_dirty(app->gui);
}

// Does what pressing the Close button does, with the fields taken and saved, for callers outside
// this file.
void ui_shell_settings_close(APP_STATE *app)
{
    if (app && app->gui && ui_shell_window_id(4) >= 0) on_settings_close(sw.st.close, app);
}

// Gives code outside this file the id of one widget by its SETTINGS_ constant. -1 means the window
// is not built or the constant is not known here.
int ui_shell_settings_widget(int which)
{
    if (ui_shell_window_id(4) < 0) return -1;
    const SETTINGS_WIDGETS &t = sw.st;
    switch (which) {
    case SETTINGS_ACCEL: return t.accel;
    case SETTINGS_ACCEL_LINE: return t.accel_line;
    case SETTINGS_THEME: return t.theme;
    case SETTINGS_THREADS: return t.threads;
    case SETTINGS_IO_THREADS: return t.io_threads;
    case SETTINGS_THUMB_SIZE: return t.thumb_size;
    case SETTINGS_THUMB_KIND: return t.thumb_kind;
    case SETTINGS_LOUPE: return t.loupe;
    case SETTINGS_CACHE_DIR: return t.cache_dir;
    case SETTINGS_EMPTY_CACHE: return t.empty_cache;
    case SETTINGS_DELETE_OLD: return t.delete_old;
    case SETTINGS_XMP: return t.xmp;
    case SETTINGS_EDITOR: return t.editor;
    case SETTINGS_CONVERTER: return t.converter;
    case SETTINGS_FETCH: return t.fetch;
    case SETTINGS_SOURCE: return t.source;
    case SETTINGS_MONITOR: return t.monitor;
    case SETTINGS_MONITOR_FILE: return t.monitor_file;
    case SETTINGS_STATUS: return t.status;
    case SETTINGS_CLOSE: return t.close;
    case SETTINGS_GAMUT: return t.checks[4];
    case SETTINGS_CACHE_BROWSE: return t.cache_browse;
    case SETTINGS_PROOF: return t.proof;
    case SETTINGS_PROOF_BROWSE: return t.proof_browse;
    case SETTINGS_MONITOR_BROWSE: return t.monitor_browse;
    default:
        // Imports and steps are ranges: the constant plus an index, so SETTINGS_IMPORT + 2 is the
        // camera ICC button.
        if (which >= SETTINGS_IMPORT && which < SETTINGS_IMPORT + 3) return t.imports[which - SETTINGS_IMPORT];
        if (which >= SETTINGS_STEP && which < SETTINGS_STEP + STEP_UNITS) return t.steps[which - SETTINGS_STEP];
        return -1;
    }
}

// Words the result of a fetch. A nonzero code is a failure and shows the message alone; 0 fetched
// with 0 refused is an empty list; refusals are mentioned when there are some. 1 fetched and 2
// refused gives "1 camera profile fetched and imported, 2 refused".
void ui_settings_fetch_text(int code, const char *message, int fetched, int refused, char *out, size_t size)
{
    if (code != 0)
        snprintf(out, size, "no camera profiles fetched: %s", message ? message : "");
    else if (fetched == 0 && refused == 0)
        snprintf(out, size, "the list of camera profiles is empty");
    else if (refused > 0)
        snprintf(out, size, "%d camera profile%s fetched and imported, %d refused", fetched, plural(fetched), refused);
    else
        snprintf(out, size, "%d camera profile%s fetched and imported", fetched, plural(fetched));
}

void ui_shell_profiles_done(APP_STATE *app, JOB_RESULT *result)
{
    if (!app || !result) return;
    // Only the task this window started clears the id; the result of another task is still
    // reported below.
    if (result->task == sw.fetch_task) sw.fetch_task = -1;
    char text[300];
    ui_settings_fetch_text(result->profiles_code, result->profiles_message, result->profiles_fetched,
                           result->profiles_refused, text, sizeof text);
    if (result->profiles_code != 0)
        ui_confirm_notify(app, "No camera profiles were fetched", result->profiles_message);
    // The fetch runs in the background, so the Settings window is checked before its line is
    // written. The application's status gets the text in either case.
    if (app->gui && ui_shell_window_id(4) >= 0) set_line(app, text);
    app_state_set_status(app, text);
}

// ---- the About box ----

int ui_shell_build_about(APP_STATE *app, int *window)
{
    if (!app || !app->gui || !window) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    // The text is measured in font lines, so the box follows the font in use. Without a font, 16
    // scaled units stand for a line.
    const float lh = app->gui->default_font ? (float)al_get_font_line_height(app->gui->default_font) : 16.0f * s;
    // Top of the button row: margin, 33 lines, gap. At scale 1 with 16-pixel lines that is 6 + 528
    // + 6 = 540, and the content is 540 + 26 + 6 = 572 high.
    const float row = 6 * s + 33 * lh + 6 * s;
    const int id = ui_shell_popup_window(ctx, "About Veltrano", 340 * s, row + 26 * s + 6 * s, UI_POPUP_CONTENT_H, NULL,
                                         NULL);
    if (id < 0) return -1;
    sw.window_about = id;
    snprintf(sw.about, sizeof sw.about,
             "%s %s\nA non-destructive editor of RAW photographs.\nYour photographs are never written: every "
             "change is kept beside them.\n\nplatform: %s",
             VELT_PRODUCT, VELT_VERSION, PLATFORM_NAME);
    /* a wrapped paragraph: the box is narrower than its longest lines */
    sw.ab.label = q_gui_add_label(ctx, id, sw.about, 6 * s, 6 * s, 340 * s - 12 * s, 33 * lh, 3);
    if (sw.ab.label < 0) return -1;
    sw.ab.close = q_gui_add_button(ctx, id, "Close", 340 * s - 6 * s - 80 * s, row, 80 * s, 26 * s, 1,
                                   [](int, void *user) {
                                       APP_STATE *a = static_cast<APP_STATE *>(user);
                                       q_gui_close_window(a->gui, sw.window_about);
                                       q_gui_mark_dirty(a->gui);
                                   },
                                   app);
    sw.ab.copy = q_gui_add_button(ctx, id, "Copy versions", 6 * s, row, 120 * s, 26 * s, 1,
                                  [](int, void *user) { ui_about_copy_versions(static_cast<APP_STATE *>(user)); }, app);
    if (sw.ab.close < 0 || sw.ab.copy < 0) return -1;
    q_gui_widget_set_tooltip(ctx, sw.ab.close, "Close this window");
    q_gui_widget_set_tooltip(ctx, sw.ab.copy, "The program's and every library's version, for a bug report");
    q_gui_close_window(ctx, id);
    *window = id;
    return 0;
}

// The plain text for a bug report: product, version, platform and the libraries, with the given
// converter passed on to libs_text.
void ui_about_versions_text(const char *converter, char *out, size_t size)
{
    char libs[LIBS_TEXT_SIZE];
    libs_text(libs, sizeof libs, converter);
    snprintf(out, size, "%s %s\nplatform: %s\n%s\n", VELT_PRODUCT, VELT_VERSION, PLATFORM_NAME, libs);
}

void ui_about_copy_versions(APP_STATE *app)
{
    if (!app) return;
    char text[2048];
    ui_about_versions_text(app->settings.dng_converter, text, sizeof text);
    // Without a display there is no clipboard to write to, and the user is told that the copy
    // failed.
    const int ok = app->display && q_clipboard_set(0, text) == 0;
    app_state_set_status(app, ok ? "the versions are copied" : "the versions could not be copied");
}

/* The box holds 33 lines of text, more than an 800-pixel display has room
 * for at a UI scale of 1.5: there the label gives up empty lines (never a
 * line of its text, as the paragraph wraps it) and the buttons move up
 * with its foot, so that both stay on the screen. On a display with room
 * the box has its full size. */
static void fit_about(APP_STATE *app, const char *text)
{
    Q_GUI_CTX *ctx = app->gui;
    const Q_GUI_WINDOW *w = q_gui_get_window(ctx, sw.window_about);
    if (!w) return;
    const float s = app->ui_scale;
    const float lh = ctx->default_font ? (float)al_get_font_line_height(ctx->default_font) : 16.0f * s;
    // Counts newlines plus one, so "a\nb" is two lines. This is the least height the text can
    // need, before any wrapping.
    int lines = 1;
    for (const char *c = text; *c; c++) lines += *c == '\n';
    /* the height the text takes wrapped to the label's width */
    float wrapped = (float)lines * lh;
    // The label gets its full width before it is measured, because the height needed depends on
    // where the lines wrap.
    q_gui_widget_set_rect(ctx, sw.ab.label, 6 * s, 6 * s, 340 * s - 12 * s, 33 * lh);
    float need_h = 0;
    q_gui_label_fits(ctx, sw.ab.label, nullptr, &need_h);
    // The larger of the two counts, so neither a line break nor a wrapped line is left out of the
    // height.
    wrapped = fmaxf(wrapped, need_h);
    // What must fit under the label: gap, buttons, bottom margin, and the title bar, which is part
    // of the window's height.
    const float tail = 6 * s + 26 * s + 6 * s + w->titlebar_h;
    float label_h = fmaxf(33 * lh, wrapped);
    // The label shrinks to what the display leaves, but not below the wrapped text. With scale
    // 1.5, lines of 24 and a title bar of 30 on 800 pixels, 9 + 792 + 87 is too much, so the label
    // gets 800 - 9 - 87 = 704, or the text's height if that is more.
    if (ctx->display_h > 0 && 6 * s + label_h + tail > ctx->display_h)
        label_h = fmaxf(wrapped, ctx->display_h - 6 * s - tail);
    const float row = 6 * s + label_h + 6 * s;
    /* the window first, its widgets left where they are, then their places */
    q_gui_window_set_rect_axes(ctx, sw.window_about, w->x, w->y, 340 * s, row + 26 * s + 6 * s + w->titlebar_h, 0, 0);
    q_gui_widget_set_rect(ctx, sw.ab.label, 6 * s, 6 * s, 340 * s - 12 * s, label_h);
    q_gui_widget_set_rect(ctx, sw.ab.close, 340 * s - 6 * s - 80 * s, row, 80 * s, 26 * s);
    q_gui_widget_set_rect(ctx, sw.ab.copy, 6 * s, row, 120 * s, 26 * s);
}

// The library text is made anew on each showing, since it depends on the converter setting, which
// may have changed. The label must hold the new text before fit_about, which measures the label.
void ui_shell_show_about(APP_STATE *app)
{
    if (!app || !app->gui || ui_shell_window_id(3) < 0) return;
    // Room for both parts at full length and the heading between them, which is 13 characters: 767
    // + 13 + 1535 and a terminator make 2316 of the 2320 bytes.
    char libs[LIBS_TEXT_SIZE], text[ABOUT_SIZE + LIBS_TEXT_SIZE + 16];
    libs_text(libs, sizeof libs, app->settings.dng_converter);
    snprintf(text, sizeof text, "%s\n\nlibraries:\n%s", sw.about, libs);
    q_gui_label_set_text(app->gui, sw.ab.label, text);
    fit_about(app, text);
    open_window(app, sw.window_about);
}

// 0 is the text, 1 Close, 2 Copy versions; another number, or a box not built yet, gives -1.
int ui_shell_about_widget(int which)
{
    if (ui_shell_window_id(3) < 0) return -1;
    return which == 0 ? sw.ab.label : which == 1 ? sw.ab.close : which == 2 ? sw.ab.copy : -1;
}

// ---- the Plugins window ----

namespace {

// Shows the selected entry in the five lines and sets the toggle to match. There are four cases: a
// plugin that loaded, one that did not, nothing selected, and nothing installed. Only the first
// enables the toggle.
void plugins_show_details(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const PLUGINS_WIDGETS &p = sw.pl;
    // All five start empty, so a line that a case does not set is blanked and keeps nothing of the
    // plugin shown before.
    char lines[5][512] = {};
    const int sel = q_gui_listbox_get_selected(ctx, p.list);
    const PLUGIN_HOST_ENTRY *e = sel >= 0 ? plugin_host_entry(sel) : nullptr;
    int toggle_on = 0, toggle_enabled = 0;
    if (e && e->usable && e->descriptor) {
        const VELT_PLUGIN *d = e->descriptor;
        snprintf(lines[0], sizeof lines[0], "%.60s %.20s", d->name ? d->name : "", d->version ? d->version : "");
        snprintf(lines[1], sizeof lines[1], "%.200s", d->description ? d->description : "");
        snprintf(lines[2], sizeof lines[2], "by %.60s, %d control%s", d->author && d->author[0] ? d->author : "somebody",
                 d->param_count, plural(d->param_count));
        snprintf(lines[3], sizeof lines[3], "%s", e->path);
        snprintf(lines[4], sizeof lines[4], "%s", e->enabled ? "In use" : "Switched off");
        toggle_on = e->enabled != 0;
        toggle_enabled = 1;
    } else if (e) {
        snprintf(lines[0], sizeof lines[0], "This one did not load.");
        snprintf(lines[1], sizeof lines[1], "%.200s", e->error);
        snprintf(lines[3], sizeof lines[3], "%s", e->path);
    } else if (plugin_host_count() > 0) {
        snprintf(lines[0], sizeof lines[0], "Pick one from the list");
    } else {
        snprintf(lines[0], sizeof lines[0], "No plugins are installed");
        snprintf(lines[1], sizeof lines[1], "They go in a plugins folder beside the program,");
        snprintf(lines[2], sizeof lines[2], "or in your own data directory.");
    }
    for (int i = 0; i < 5; i++) q_gui_label_set_text(ctx, p.lines[i], lines[i]);
    // The path line may be shortened to fit, so its tooltip carries the whole path. With no entry
    // the tooltip is removed.
    q_gui_widget_set_tooltip(ctx, p.lines[3], e ? e->path : nullptr);
    q_gui_button_set_label(ctx, p.toggle, toggle_on ? "On" : "Off");
    q_gui_button_set_toggled(ctx, p.toggle, toggle_on);
    q_gui_widget_set_enabled(ctx, p.toggle, toggle_enabled);
    q_gui_mark_dirty(ctx);
}

// Rebuilds the list in the host's order, so a row number is also the index for plugin_host_entry.
// Plugins that are off or did not load are listed too, with a mark in front.
void plugins_fill_list(APP_STATE *app, int select)
{
    Q_GUI_CTX *ctx = app->gui;
    sw.filling = 1;
    q_gui_listbox_clear(ctx, sw.pl.list);
    const int n = plugin_host_count();
    for (int i = 0; i < n; i++) {
        const PLUGIN_HOST_ENTRY *e = plugin_host_entry(i);
        char row[640];
        if (e->usable && e->descriptor)
            snprintf(row, sizeof row, "%s%.100s", e->enabled ? "" : "(off) ",
                     e->descriptor->name ? e->descriptor->name : "");
        else
            snprintf(row, sizeof row, "(broken) %.100s", e->path);
        q_gui_listbox_add_item(ctx, sw.pl.list, row);
    }
    // An index that no longer exists, as after a reload that found fewer plugins, falls back to
    // the first row. An empty list gets no selection.
    if (n > 0) q_gui_listbox_set_selected(ctx, sw.pl.list, select >= 0 && select < n ? select : 0, 1);
    sw.filling = 0;
    // The selection callback is held back while the list is filled, so the details are brought up
    // to date here, once.
    plugins_show_details(app);
}

void on_plugin_selected(int, int, int, void *user)
{
    if (!sw.filling) plugins_show_details(static_cast<APP_STATE *>(user));
}

void on_plugins_button(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    Q_GUI_CTX *ctx = app->gui;
    if (widget == sw.pl.close) {
        q_gui_close_window(ctx, sw.window_plugins);
        q_gui_mark_dirty(ctx);
    } else if (widget == sw.pl.again) {
        plugin_host_load();
        // Loading again starts from the plugins found on disk, so the saved list of disabled ones
        // has to be applied again before the rows are drawn.
        plugin_host_disable_list(app->settings.disabled_plugins);
        plugins_fill_list(app, 0);
        app_state_set_status(app, "plugins reloaded");
    } else if (widget == sw.pl.toggle) {
        const int sel = q_gui_listbox_get_selected(ctx, sw.pl.list);
        const PLUGIN_HOST_ENTRY *e = sel >= 0 ? plugin_host_entry(sel) : nullptr;
        // Nothing here can be switched. Showing the details again sets the button's label and
        // state back to Off and disabled, whatever the press did to it.
        if (!e || !e->usable) {
            plugins_show_details(app);
            return;
        }
        plugin_host_set_enabled(sel, !e->enabled);
        // The host writes its disabled plugins into the settings, which are then saved, so the
        // choice lasts into the next run. The list is rebuilt afterwards because the row's "(off)"
        // mark has changed, with the same row selected.
        plugin_host_disabled_list(app->settings.disabled_plugins, sizeof app->settings.disabled_plugins);
        save_or_say(app);
        plugins_fill_list(app, sel);
    }
}

} // namespace

// Creates the Plugins window, hidden and with an empty list; ui_shell_show_plugins fills it. All
// three buttons share on_plugins_button, which tells them apart by id.
int ui_shell_build_plugins(APP_STATE *app, int *window)
{
    if (!app || !app->gui || !window) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    const int id = ui_shell_popup_window(ctx, "Plugins", 476 * s, 310 * s, UI_POPUP_CONTENT_H, NULL, NULL);
    if (id < 0) return -1;
    sw.window_plugins = id;
    PLUGINS_WIDGETS &p = sw.pl;
    p.list = q_gui_add_listbox(ctx, id, 6 * s, 6 * s, 464 * s, 130 * s, 1, on_plugin_selected, app);
    int bad = p.list < 0;
    for (int i = 0; i < 5; i++) {
        // The lines stand 26 apart from 142 to 246 and end at 272, which leaves a gap of 6 above
        // the buttons at 278.
        p.lines[i] = q_gui_add_label(ctx, id, "", 6 * s, (142 + 26 * i) * s, 464 * s, 26 * s, 0);
        bad |= p.lines[i] < 0;
    }
    p.toggle = q_gui_add_toggle_button(ctx, id, "On", 6 * s, 278 * s, 80 * s, 26 * s, 1, 1, on_plugins_button, app);
    p.again = q_gui_add_button(ctx, id, "Look again", 92 * s, 278 * s, 96 * s, 26 * s, 1, on_plugins_button, app);
    p.close = q_gui_add_button(ctx, id, "Close", 390 * s, 278 * s, 80 * s, 26 * s, 1, on_plugins_button, app);
    if (bad || p.toggle < 0 || p.again < 0 || p.close < 0) return -1;
    q_gui_widget_set_tooltip(ctx, p.list, "Everything that was found, whether or not it loaded");
    q_gui_label_set_ellipsis_mode(ctx, p.lines[3], 2);
    q_gui_widget_set_tooltip(ctx, p.toggle,
                             "On: the selected plugin is offered and runs. Off: it is not, on any photograph. "
                             "Remembered between runs.");
    q_gui_widget_set_tooltip(ctx, p.again, "Look for plugins again, after installing one");
    q_gui_widget_set_tooltip(ctx, p.close, "Close this window");
    q_gui_close_window(ctx, id);
    *window = id;
    return 0;
}

// Number 5 is the shell's Plugins window. The list is filled anew with the first row selected, so
// no earlier selection is kept.
void ui_shell_show_plugins(APP_STATE *app)
{
    if (!app || !app->gui || ui_shell_window_id(5) < 0) return;
    plugins_fill_list(app, 0);
    open_window(app, sw.window_plugins);
}

// Selects a row from code and shows its details directly, without depending on the list to report
// the change.
void ui_shell_plugins_select(APP_STATE *app, int index)
{
    if (!app || !app->gui || ui_shell_window_id(5) < 0) return;
    q_gui_listbox_set_selected(app->gui, sw.pl.list, index, 1);
    plugins_show_details(app);
}

// Lines are a range from PLUGINS_LINE to PLUGINS_LINE + 4, checked first; the single widgets
// follow. An unknown constant, or a window not built yet, gives -1.
int ui_shell_plugins_widget(int which)
{
    if (ui_shell_window_id(5) < 0) return -1;
    const PLUGINS_WIDGETS &p = sw.pl;
    if (which >= PLUGINS_LINE && which < PLUGINS_LINE + 5) return p.lines[which - PLUGINS_LINE];
    return which == PLUGINS_LIST ? p.list : which == PLUGINS_TOGGLE ? p.toggle : which == PLUGINS_AGAIN ? p.again
           : which == PLUGINS_CLOSE ? p.close : -1;
}
