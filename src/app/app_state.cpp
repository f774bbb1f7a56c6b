/* app_state: making and freeing the application state, its status line,
 * the delayed settings save and the XMP writer (see app_state.h). UI
 * thread; the test hooks are set before any state exists. */
#include "app_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/velt_fonts.h"
#include "catalog/catalog.h"
#include "meta/meta.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_log.h"
#include "q_thread_pool.h"

// Makes and tears down the application record and performs the writes that start from it, the
// settings file and the XMP sidecar. app_state_mark_dirty stamps the record from the clock, and
// app_state_save_settings later compares that stamp with the same clock to decide whether to
// write. The three hook pointers below are shared by all states. The processor count is read just
// once per state, while it is made.
static double (*state_clock)(void) = NULL;
static int (*processor_count)(void) = NULL;
static int (*settings_writer)(const APP_SETTINGS *settings) = NULL;

void _app_state_set_clock(double (*clock)(void))
{
    state_clock = clock;
}

void _app_state_set_processor_count(int (*count)(void))
{
    processor_count = count;
}

void _app_state_set_settings_writer(int (*writer)(const APP_SETTINGS *settings))
{
    settings_writer = writer;
}

double app_state_clock(void)
{
    return state_clock ? state_clock() : al_get_time();
}

int app_worker_count(int threads, int processors)
{
    // With no request one processor is left free: 8 processors give 7 workers, while 1 gives 0,
    // which the next line raises to 1.
    int n = threads > 0 ? threads : processors - 1;
    if (n < 1) n = 1;
    return n > APP_WORKERS_MAX ? APP_WORKERS_MAX : n;
}

int app_file_worker_count(int request, int processors)
{
    if (request > 0) return request > 64 ? 64 : request;
    if (processors < 2) return 1;
    return processors / 2 > 4 ? 4 : processors / 2;
}

APP_STATE *app_state_new(const APP_OPTIONS *options)
{
    q_check(options, return NULL);
    APP_STATE *state = NULL;
    q_calloc(state, APP_STATE, 1);
    if (!state) return NULL;
    state->options = *options;
    state->ui_size = 1;
    state->ui_scale = velt_ui_scale(96.0f, 1);
    state->font_px = velt_font_px(state->ui_scale);
    int n = processor_count ? processor_count() : q_processor_count();
    state->workers = app_worker_count(options->threads, n);
    // The thread option sizes only the workers pool; the request of 0 here makes the file workers
    // follow the processor count, so 6 processors give 3.
    state->file_workers = app_file_worker_count(0, n);
    state->running = 1;
    state->relayout = 1;
    shortcut_reset(&state->shortcuts);
    app_settings_defaults(&state->settings);
    return state;
}

void app_state_free(APP_STATE **state)
{
    if (!state || !*state) return;
    APP_STATE *s = *state;
    // Starts past slot 0, which holds the same pointer as font; destroying it here too would free
    // that font twice.
    for (int i = DOC_FACE_BOLD; i < APP_DOC_FACES; i++)
        if (s->doc_faces[i]) al_destroy_font(s->doc_faces[i]);
    memset(s->doc_faces, 0, sizeof s->doc_faces);
    if (s->font) al_destroy_font(s->font);
    s->font = NULL;
    catalog_close(&s->catalog);
    free(s);
    *state = NULL;
}

void app_state_set_status(APP_STATE *state, const char *text)
{
    if (!state) return;
    // Compared before the copy below overwrites the old status, so repeating the same message is
    // not logged again.
    if (text && text[0] && strncmp(state->status, text, sizeof state->status - 1) != 0)
        q_log(LOG_DEBUG, "status: %.255s", text); /* what the status line says, for the log reader */
    /* a message longer than the line's buffer says that it was cut */
    q_gui_text_cut(text, Q_GUI_FIT_MESSAGE, state->status, sizeof state->status);
}

void app_state_mark_dirty(APP_STATE *state)
{
    if (!state) return;
    double now = app_state_clock();
    state->settings_changed_at = now > 0.0 ? now : 1e-9;
}

int app_state_save_settings(APP_STATE *state, int force)
{
    if (!state || state->settings_changed_at <= 0.0) return 0;
    // Each new change moves the stamp, so steady changes keep postponing the save: one at 10.0 s
    // and another at 10.4 s are written from 10.9 s on.
    if (!force && app_state_clock() < state->settings_changed_at + APP_SETTINGS_DELAY) return 0;
    int rc = settings_writer ? settings_writer(&state->settings) : app_settings_save(&state->settings);
    // The stamp stays, so the next call tries again without a new delay.
    if (rc != 0) return 0;
    state->settings_changed_at = 0.0;
    return 1;
}

int app_state_write_xmp(APP_STATE *state, const char *path, const EDIT_PARAMS *edit)
{
    if (!state || !path || !*path) return META_XMP_BAD_ARGUMENT;
    if (!meta_xmp_available()) return META_XMP_UNAVAILABLE;
    int rc = meta_xmp_write(path, edit);
    if (rc != META_XMP_OK) q_log(LOG_ERR, "xmp: %s: %s", path, meta_xmp_strerror(rc));
    return rc;
}

int app_state_maybe_write_xmp(APP_STATE *state, const char *path, const EDIT_PARAMS *edit)
{
    // A skipped write also returns META_XMP_OK, so the result does not tell whether a sidecar was
    // written.
    if (!state || !path || !state->settings.write_xmp) return META_XMP_OK;
    return app_state_write_xmp(state, path, edit);
}
