/* ui_browser_copies: what the browser records about photographs rather
 * than their edits (see the "virtual copies, capture times and info"
 * section of ui_browser.h): virtual copies, capture-time shifts, copying
 * artist, copyright, place and keywords onto other photographs, and the
 * "Write XMP files" answer. Keeps the sidecar, the catalog, the develop
 * view and the XMP file in step.
 *
 * Keeps only what the open shift and info questions named, which their
 * answers act on. UI thread only; a shift writes its sidecars in runs
 * of up to 128 together (sidecar_write_batch), each still whole and
 * flushed. Never writes into a photograph's
 * own file, and never writes a sidecar it could not read (a sidecar that
 * exists but does not load is left as it is). */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "app/app_state.h"
#include "app/task.h"
#include "catalog/catalog.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_text.h"
#include "ui_browser_int.h"

#define INFO_REFUSE_MASK (1u << TASK_MOVE)

/* The acted-on entries in grid order: the chosen ones, else the cursor's. */
static std::vector<int> acted_on(void)
{
    std::vector<int> out;
    for (int i = 0; i < bs.item_count; i++)
        if (bs.items[i].chosen) out.push_back(i);
    if (out.empty() && bs.chosen_count == 0 && bs.cursor >= 0 && bs.cursor < bs.item_count) out.push_back(bs.cursor);
    return out;
}

static const char *base_name(const char *path)
{
    const char *b = platform_basename(path);
    return b ? b : "";
}

/* 1 when the develop view shows this file (any version). */
static int develop_shows(const char *path)
{
    const char *open = ui_develop_path();
    return open && open[0] && strcmp(open, path) == 0;
}

// ---- virtual copies ----

int ui_browser_duplicate(APP_STATE *app)
{
    if (!bs.built || !app || !app->catalog || bs.cursor < 0 || bs.cursor >= bs.item_count) return -1;
    CATALOG_ENTRY from;
    browser_entry_expand(&bs.items[bs.cursor].entry, &from);
    if (develop_shows(from.path)) ui_develop_save_if_dirty(app);
    const int version = sidecar_version_duplicate(from.path, from.version, NULL);
    char line[256];
    if (version < 0) {
        if (sidecar_version_ids(from.path, NULL, 64) >= SIDECAR_MAX_VERSIONS)
            snprintf(line, sizeof line, "%.100s has as many virtual copies as it can hold (%d)", base_name(from.path),
                     SIDECAR_MAX_VERSIONS);
        else
            snprintf(line, sizeof line, "no virtual copy of %.100s: its sidecar could not be read or written",
                     base_name(from.path));
        app_state_set_status(app, line);
        return -1;
    }
    int64_t new_id = 0;
    if (catalog_put_copy(app->catalog, from.id, version, &new_id) != 0 || new_id == 0)
        q_log(LOG_ERR, "duplicate: the catalog has no row for copy %d of %s", version, from.path);
    ui_browser_refresh(app);
    const int at = new_id ? ui_browser_find(new_id, version) : -1;
    if (at >= 0) {
        bs.cursor = bs.anchor = at;
        browser_scroll_to_cursor();
    }
    if (bs.item_count > 0 && bs.cursor >= 0 && bs.cursor < bs.item_count) {
        snprintf(bs.follow_path, sizeof bs.follow_path, "%s", bs.items[bs.cursor].entry.path);
        bs.follow_version = bs.items[bs.cursor].entry.version;
    } else {
        bs.follow_path[0] = '\0';
    }
    snprintf(line, sizeof line, "virtual copy %d of %.100s made", version, base_name(from.path));
    app_state_set_status(app, line);
    ui_browser_update_status();
    browser_redraw();
    return version;
}

// ---- photographs left as they were ----

/* The photographs the last shift or writing of info left as they were:
 * how many, and the first one's (in the order they were acted on) file
 * name with why. */
struct Skipped {
    int count;
    size_t at; /* the first one's place in that order */
    std::string name, why;
};

static Skipped shift_skipped, info_skipped;

/* Notes the photograph at place at, which the change could not be
 * written onto; a shift learns of a write that failed after the reads of
 * the photographs after it. */
static void skip(Skipped *s, size_t at, const char *path, const char *what, const char *cause)
{
    if (s->count++ > 0 && at >= s->at) return;
    s->at = at;
    s->name = base_name(path);
    s->why = std::string(what) + ": " + cause;
}

/* Adds to the status line the first photograph the change left, with
 * why ("; not onto c.jpg: ..."), after the word (on, onto) that says
 * where a change goes. */
static void say_skipped(char *line, size_t size, const Skipped *s, const char *word)
{
    if (s->count == 0) return;
    char name[96];
    ui_text_name(s->name.c_str(), 80, name, sizeof name);
    const size_t used = strlen(line);
    if (s->count == 1)
        snprintf(line + used, size - used, "; not %s %s: %s", word, name, s->why.c_str());
    else
        snprintf(line + used, size - used, "; not %s %d, the first %s: %s (the log names each)", word, s->count,
                 name, s->why.c_str());
}

// ---- capture times ----

/* The photographs the open shift question named, kept with it: its
 * answer moves these, wherever the choice has gone by then. */
static std::vector<BROWSER_NAMED> shift_asked;

void ui_browser_ask_shift_time(APP_STATE *app)
{
    if (!bs.built || !app) return;
    size_t count = (size_t)bs.chosen_count;
    if (count == 0 && bs.cursor >= 0 && bs.cursor < bs.item_count) count = 1;
    if (count == 0) {
        app_state_set_status(app, "choose the photographs to shift first");
        return;
    }
    shift_asked = browser_named(acted_on());
    char first[128];
    snprintf(first, sizeof first, "Shift the capture time of %zu photograph%s by:", count, count == 1 ? "" : "s");
    ui_confirm_ask_text(app, first, "Hours and minutes, + or -: +1, -0:30. The files are not changed.", "+1:00", "Shift",
                        on_time_shift_entered, &shift_asked);
}

static int shift_entries(APP_STATE *app, const std::vector<CATALOG_ENTRY> &entries, int64_t seconds);

/* The catalog rows of named entries that are still there, each file once. */
static std::vector<CATALOG_ENTRY> rows_of(APP_STATE *app, const std::vector<BROWSER_NAMED> &named)
{
    std::vector<CATALOG_ENTRY> out;
    std::unordered_set<std::string> seen;
    for (const BROWSER_NAMED &n : named) {
        if (!app->catalog || !seen.insert(n.path).second) continue;
        out.emplace_back();
        if (catalog_get(app->catalog, n.id, &out.back()) != CATALOG_OK || n.path != out.back().path) out.pop_back();
    }
    return out;
}

/* 1 when text is a well-formed shift whose every digit is 0 ("0", "-0:00"). */
static int zero_shift(const char *text)
{
    while (*text == ' ') text++;
    if (*text == '+' || *text == '-') text++;
    int digits = 0, parts = 1;
    for (; *text && *text != ' '; text++) {
        if (*text == ':') {
            parts++;
        } else if (*text == '0') {
            digits++;
        } else {
            return 0;
        }
    }
    return digits > 0 && parts <= 3;
}

void on_time_shift_entered(APP_STATE *app, const char *text, void *user)
{
    if (!app) return;
    std::vector<BROWSER_NAMED> named;
    if (user == &shift_asked) named.swap(shift_asked);
    int64_t seconds = 0;
    if (!text || meta_parse_time_shift(text, &seconds) != 0) {
        app_state_set_status(app, text && zero_shift(text) ? "no photograph with a capture time was chosen"
                                                           : "a shift is written like +1, -0:30 or +2:15:00");
        browser_redraw();
        return;
    }
    shift_skipped.count = 0;
    const int n = user != &shift_asked  ? ui_browser_apply_time_shift(app, seconds)
                  : bs.built && seconds ? shift_entries(app, rows_of(app, named), seconds)
                                        : 0;
    char line[APP_STATUS_SIZE];
    if (n > 0)
        snprintf(line, sizeof line, "capture time moved on %d photograph%s", n, n == 1 ? "" : "s");
    else if (shift_skipped.count > 0)
        snprintf(line, sizeof line, "no capture time was moved");
    else
        snprintf(line, sizeof line, "no photograph with a capture time was chosen");
    say_skipped(line, sizeof line, &shift_skipped, "on");
    app_state_set_status(app, line);
    browser_redraw();
}

int ui_browser_apply_time_shift(APP_STATE *app, int64_t seconds)
{
    if (!bs.built || !app || seconds == 0) return 0;
    return ui_browser_shift_time(app, seconds);
}

/* The sidecar's edit and metadata, with the develop view's metadata when
 * it shows the file. SIDECAR_OK (also for a photograph without a sidecar),
 * or the code of a sidecar that exists and cannot be read (writing over it
 * would lose what it holds). */
static int read_for_change(const char *path, EDIT_PARAMS *edit, PHOTO_META *meta)
{
    const int rc = sidecar_read_all(path, edit, meta);
    if (rc != SIDECAR_OK && rc != SIDECAR_ERR_MISSING) return rc;
    if (develop_shows(path) && ui_develop_meta()) *meta = *ui_develop_meta();
    return SIDECAR_OK;
}

/* One run of a shift: the photographs read and moved on this thread before
 * their sidecars are written together. */
#define SHIFT_RUN 128

struct ShiftRun {
    int n;                                /* photographs in the run */
    const CATALOG_ENTRY *entries[SHIFT_RUN];
    const char *photos[SHIFT_RUN];        /* entries[i]->path, for the batch writer */
    int64_t moved_to[SHIFT_RUN];          /* the new capture time, seconds since 1970 */
    size_t at[SHIFT_RUN];                 /* the entry's place among those shifted */
    int results[SHIFT_RUN];               /* sidecar codes of the writes */
    const char *causes[SHIFT_RUN];        /* sidecar_cause of a write that failed, static text */
    EDIT_PARAMS edits[SHIFT_RUN];
    PHOTO_META metas[SHIFT_RUN];
};

static int write_shifted(int i, void *user)
{
    ShiftRun *run = (ShiftRun *)user;
    const int rc = sidecar_write(run->photos[i], &run->edits[i], &run->metas[i]);
    /* the cause of a failure is known only to the thread that wrote */
    run->causes[i] = rc == SIDECAR_OK ? NULL : sidecar_cause(rc);
    return rc;
}

int ui_browser_shift_time(APP_STATE *app, int64_t seconds)
{
    if (!bs.built || !app) return 0;
    const std::vector<int> rows = acted_on();
    /* a photograph and its virtual copies share one capture time */
    std::vector<CATALOG_ENTRY> entries;
    std::unordered_set<std::string> seen;
    for (int i : rows)
        if (seen.insert(bs.items[i].entry.path).second) {
            entries.emplace_back();
            browser_entry_expand(&bs.items[i].entry, &entries.back());
        }
    return shift_entries(app, entries, seconds);
}

/* Moves the capture time of these rows (each file once); the number
 * moved. Those whose sidecar could not be read or written are noted in
 * shift_skipped. */
static int shift_entries(APP_STATE *app, const std::vector<CATALOG_ENTRY> &entries, int64_t seconds)
{
    shift_skipped.count = 0;
    ShiftRun *run = new (std::nothrow) ShiftRun;
    if (!run) {
        q_log(LOG_ERR, "shift time: cannot allocate %zu bytes", sizeof(ShiftRun));
        return 0;
    }
    int count = 0;
    if (app->catalog) catalog_begin(app->catalog);
    for (size_t k = 0; k < entries.size();) {
        run->n = 0;
        for (; k < entries.size() && run->n < SHIFT_RUN; k++) {
            const CATALOG_ENTRY &e = entries[k];
            const int i = run->n;
            EDIT_PARAMS *edit = &run->edits[i];
            PHOTO_META *meta = &run->metas[i];
            const int rc = read_for_change(e.path, edit, meta);
            if (rc != SIDECAR_OK) {
                q_log(LOG_ERR, "shift time: the sidecar of %s cannot be read, left alone", e.path);
                skip(&shift_skipped, k, e.path, "its sidecar could not be read", sidecar_cause(rc));
                continue;
            }
            const int64_t current = meta_capture_time(meta, e.captured);
            if (current == 0) continue;
            const int64_t camera = meta->captured ? meta->captured_camera : e.captured;
            meta_set_capture_time(meta, camera, current + seconds);
            run->entries[i] = &e;
            run->photos[i] = e.path;
            run->moved_to[i] = current + seconds;
            run->at[i] = k;
            run->n++;
        }
        sidecar_write_batch(run->photos, run->n, write_shifted, run, run->results);
        for (int i = 0; i < run->n; i++) {
            const CATALOG_ENTRY &e = *run->entries[i];
            if (run->results[i] != SIDECAR_OK) {
                q_log(LOG_ERR, "shift time: %s could not be written: %s", e.path, run->causes[i]);
                skip(&shift_skipped, run->at[i], e.path, "its sidecar could not be written", run->causes[i]);
                continue;
            }
            if (app->catalog) catalog_set_captured(app->catalog, e.id, run->moved_to[i]);
            if (develop_shows(e.path)) ui_develop_set_meta(app, &run->metas[i]);
            app_state_maybe_write_xmp(app, e.path, &run->edits[i]);
            count++;
        }
    }
    delete run;
    if (app->catalog) catalog_commit(app->catalog);
    q_log(LOG_NOTICE, "shift time: %d file(s) moved by %lld s", count, (long long)seconds);
    if (count > 0) {
        ui_browser_refresh_keep(app);
        browser_scroll_to_cursor();
        browser_redraw();
    }
    return count;
}

// ---- info onto other photographs ----

/* The metadata of a file: the develop view's when it shows the file, else
 * its sidecar's. */
static void meta_of(const char *path, PHOTO_META *meta)
{
    if (develop_shows(path) && ui_develop_meta())
        *meta = *ui_develop_meta();
    else
        sidecar_read_all(path, NULL, meta);
}

int ui_browser_cursor_meta(PHOTO_META *meta, char path[1024])
{
    if (!meta || !path || !bs.built || bs.cursor < 0 || bs.cursor >= bs.item_count) return 0;
    snprintf(path, 1024, "%s", bs.items[bs.cursor].entry.path);
    meta_of(path, meta);
    return 1;
}

/* What the open info question named: the photograph whose info goes and
 * those it goes onto. Its answer writes these, wherever the cursor and
 * the choice have gone by then. */
struct InfoQuestion {
    std::string source;
    std::vector<BROWSER_NAMED> targets;
};
static InfoQuestion info_asked;

static int apply_info_to(APP_STATE *app, const char *source_path, const std::vector<BROWSER_NAMED> &targets);

/* The status line after writing info onto n photographs: the count, and
 * the first photograph it could not be written onto with why. */
static void say_info_written(APP_STATE *app, int n)
{
    char line[APP_STATUS_SIZE];
    if (n > 0)
        snprintf(line, sizeof line, "info written onto %d photograph%s", n, n == 1 ? "" : "s");
    else
        snprintf(line, sizeof line, "nothing was written");
    say_skipped(line, sizeof line, &info_skipped, "onto");
    app_state_set_status(app, line);
}

static int has_info(const PHOTO_META *m)
{
    return m->artist[0] || m->copyright[0] || m->location[0] || m->city[0] || m->state[0] || m->country[0] ||
           m->keyword_count > 0;
}

void ui_browser_ask_apply_info(APP_STATE *app)
{
    if (!bs.built || !app) return;
    PHOTO_META source;
    char path[1024];
    if (!ui_browser_cursor_meta(&source, path) || !has_info(&source)) {
        app_state_set_status(app, "this photograph has no artist, copyright, place or keywords to give");
        return;
    }
    size_t targets = 0;
    for (int i = 0; i < bs.item_count; i++)
        if (bs.items[i].chosen && strcmp(bs.items[i].entry.path, path) != 0) targets++;
    if (targets == 0) {
        app_state_set_status(app, "choose the photographs to write it onto first");
        return;
    }
    info_asked.source = path;
    info_asked.targets = browser_named(acted_on());
    char first[96];
    snprintf(first, sizeof first, "Apply this info to %zu photograph%s?", targets, targets == 1 ? "" : "s");
    ui_confirm_ask(app, first, "Artist, copyright, place and keywords. Titles and captions stay.", "Apply",
                   on_apply_info_confirmed, &info_asked, NULL, NULL);
}

void on_apply_info_confirmed(APP_STATE *app, void *user)
{
    if (!app) return;
    info_skipped.count = 0;
    int n;
    if (user == &info_asked) {
        InfoQuestion asked;
        std::swap(asked, info_asked);
        n = bs.built && !asked.source.empty() ? apply_info_to(app, asked.source.c_str(), asked.targets) : 0;
    } else {
        n = ui_browser_apply_info(app);
    }
    say_info_written(app, n);
    browser_redraw();
}

int ui_browser_apply_info(APP_STATE *app)
{
    if (!bs.built || !app) return 0;
    char source_path[1024];
    PHOTO_META unused;
    if (!ui_browser_cursor_meta(&unused, source_path)) return 0;
    return apply_info_to(app, source_path, browser_named(acted_on()));
}

/* Copies the info of the file source_path onto the targets of other
 * files that are still there; the number written. Those whose sidecar
 * could not be read or written are noted in info_skipped. */
static int apply_info_to(APP_STATE *app, const char *source_path, const std::vector<BROWSER_NAMED> &targets)
{
    info_skipped.count = 0;
    std::vector<std::string> paths;
    for (const BROWSER_NAMED &t : targets) paths.push_back(t.path);
    if (browser_refuse_paths(app, "Apply info cancelled", INFO_REFUSE_MASK, paths)) return 0;
    struct stat st;
    if (stat(source_path, &st) != 0) return 0;
    PHOTO_META source;
    meta_of(source_path, &source);
    int count = 0;
    if (app->catalog) catalog_begin(app->catalog);
    for (size_t at = 0; at < targets.size(); at++) {
        const BROWSER_NAMED &e = targets[at];
        if (e.path == source_path || stat(e.path.c_str(), &st) != 0) continue;
        EDIT_PARAMS edit;
        PHOTO_META meta;
        int rc = read_for_change(e.path.c_str(), &edit, &meta);
        if (rc != SIDECAR_OK) {
            q_log(LOG_ERR, "apply info: the sidecar of %s cannot be read, left alone", e.path.c_str());
            skip(&info_skipped, at, e.path.c_str(), "its sidecar could not be read", sidecar_cause(rc));
            continue;
        }
        memcpy(meta.artist, source.artist, sizeof meta.artist);
        memcpy(meta.copyright, source.copyright, sizeof meta.copyright);
        memcpy(meta.location, source.location, sizeof meta.location);
        memcpy(meta.city, source.city, sizeof meta.city);
        memcpy(meta.state, source.state, sizeof meta.state);
        memcpy(meta.country, source.country, sizeof meta.country);
        for (int k = 0; k < source.keyword_count && k < META_MAX_KEYWORDS; k++)
            if (meta_keyword_find(&meta, source.keywords[k]) < 0) meta_keyword_add(&meta, source.keywords[k]);
        rc = sidecar_write(e.path.c_str(), &edit, &meta);
        if (rc != SIDECAR_OK) {
            q_log(LOG_ERR, "apply info: %s could not be written: %s", e.path.c_str(), sidecar_cause(rc));
            skip(&info_skipped, at, e.path.c_str(), "its sidecar could not be written", sidecar_cause(rc));
            continue;
        }
        if (app->catalog) catalog_set_metadata(app->catalog, e.id, &meta);
        if (develop_shows(e.path.c_str())) ui_develop_set_meta(app, &meta);
        app_state_maybe_write_xmp(app, e.path.c_str(), &edit);
        count++;
    }
    if (app->catalog) catalog_commit(app->catalog);
    q_log(LOG_NOTICE, "apply info: %d file(s) written", count);
    if (count > 0) {
        ui_browser_refresh_keep(app);
        browser_redraw();
    }
    return count;
}

int ui_browser_write_xmp(APP_STATE *app)
{
    app_state_set_status(app, "this build has no XMP writer: it was made without libxml2");
    return 0;
}
