/* ui_timelapse: the Timelapse dialog (see ui_timelapse.h). UI thread only;
 * file statics: the widget ids, the frame list and the encoder cache.
 *
 * Sections: the frame list and the encoder cache; building; reading the
 * dialog and the summary; showing; Create; results. */
#include "ui_timelapse.h"

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "export/export.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw_info.h"
#include "timelapse/timelapse.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

// Runs the dialog that turns the photographs chosen in the browser into a video. Showing it copies
// the selection into a frame list sorted by capture time, fills the fields from the settings and
// lists the codecs the encoder program offers; edits then recompute the summary from the fields.
// Create checks the program, folder and name, asks before replacing a file, and hands the frames
// to a background task, whose result comes back through ui_timelapse_handle_job. Hiding the dialog
// frees the frame list, and an empty list makes refreshing and starting do nothing. The encoder
// listing outlives a hide, so reopening does not probe again.
#define NUMBER_ROWS 8
#define OUTPUT_PATH_MAX 1295
// The row in the rate box is the index in this array: building adds the rows in this order,
// reading maps a row back to its rate. The loops and the range check use the literal 5, so a new
// rate needs those changed too.
static const int RATES[5] = {24, 25, 30, 50, 60};

static struct {
    // Set as the last step of a successful build; before that the entry points return early and
    // the ids mean nothing.
    int built;
    // 1 while code, not the user, is changing the fields. The change callbacks and
    // ui_timelapse_refresh return at once then, so no summary is worked out from half-filled
    // fields.
    int filling;
    // Used by ui_timelapse_hide when it is called without an app.
    APP_STATE *app;
    int window, line1, line2;
    // Row order is shared by NUMBER_LABELS, NUMBER_TIPS, read_dialog and the numbers array in
    // ui_timelapse_show; moving a row means changing all four.
    int numbers[NUMBER_ROWS];
    int size, width, height, rate, codec, quality, draft, folder, folder_browse, name, extension, ffmpeg,
        ffmpeg_browse, status, create, close;
} tl;

/* the frames, in capture-time order */
static struct {
    // Each string is owned here and freed by free_frames. The four arrays run in parallel, one
    // slot per frame.
    char **paths;
    // Milliseconds, or 0 when the capture time is not known.
    int64_t *captured;
    // Sides as the picture is seen upright, after any quarter turn; 0 when unknown.
    uint32_t *widths, *heights;
    // Frames filled so far, which may be fewer than the slots allocated. Only this many paths are
    // freed.
    size_t count;
} frames;

/* the encoder listing of one ffmpeg program, and what the codec box offers */
static struct {
    // Owned; NULL when the probe gave nothing, which the dialog reports as ffmpeg not found.
    char *listing;
    char program[1024];
    int read; /* 1 once a listing was asked for */
    // Maps a row of the codec box to its codec number, as codecs that cannot be written get no
    // row. With only codecs 0 and 2 on offer it holds 0, 2 and row 1 means codec 2.
    int codecs[TIMELAPSE_CODEC_COUNT];
    // Rows in codecs, 0 when nothing can be written. The box then still shows one explaining row,
    // so its own row count must not be used for this.
    int count;
} enc;

static int32_t probe_limit_ms = TIMELAPSE_PROBE_LIMIT_MS;

void _ui_timelapse_set_probe_limit(double seconds)
{
    // Seconds to whole milliseconds, so 1.5 gives 1500; zero or less brings back the standard
    // limit. It counts from the next probe on and leaves a cached listing alone.
    probe_limit_ms = seconds > 0 ? (int32_t)(seconds * 1000) : TIMELAPSE_PROBE_LIMIT_MS;
}

// ---- the frame list and the encoder cache ----

static void free_frames(void)
{
    // The test of paths covers a list whose allocation failed, and one that is already empty.
    for (size_t i = 0; frames.paths && i < frames.count; i++) free(frames.paths[i]);
    free(frames.paths);
    free(frames.captured);
    free(frames.widths);
    free(frames.heights);
    // Clears the pointers as well as the count, so freeing twice in a row does no harm; hide and
    // shutdown may both get here.
    frames = {};
}

static void free_encoders(void)
{
    free(enc.listing);
    // Clears read too, so the next fill_codecs probes again.
    enc = {};
}

void ui_timelapse_shutdown(void)
{
    free_frames();
    free_encoders();
}

void ui_timelapse_free(void)
{
    ui_timelapse_shutdown();
}

void _ui_timelapse_forget(void)
{
    ui_timelapse_shutdown();
    // Drops the widget ids without touching the widgets, so that ui_timelapse_build can run again,
    // for instance on a new context.
    tl = {};
}

/* The chosen photographs into the frame list, ordered by capture time: 0,
 * or -1 (fewer than two, or no memory). */
static int take_selection(APP_STATE *app)
{
    free_frames();
    const int chosen = ui_browser_chosen_count();
    if (chosen < 2) return -1;
    CATALOG_ENTRY *entries = (CATALOG_ENTRY *)calloc((size_t)chosen, sizeof(CATALOG_ENTRY));
    int64_t *times = (int64_t *)calloc((size_t)chosen, sizeof(int64_t));
    size_t *order = (size_t *)calloc((size_t)chosen, sizeof(size_t));
    frames.paths = (char **)calloc((size_t)chosen, sizeof(char *));
    frames.captured = (int64_t *)calloc((size_t)chosen, sizeof(int64_t));
    frames.widths = (uint32_t *)calloc((size_t)chosen, sizeof(uint32_t));
    frames.heights = (uint32_t *)calloc((size_t)chosen, sizeof(uint32_t));
    // The allocations are checked together; whichever succeeded are freed at the end, since free
    // accepts NULL.
    int ok = entries && times && order && frames.paths && frames.captured && frames.widths && frames.heights;
    // May be fewer than chosen, so the loops run to n and the final test looks at the frames
    // really taken.
    const size_t n = ok ? (size_t)ui_browser_copy_chosen_entries(entries, chosen) : 0;
    for (size_t i = 0; ok && i < n; i++) {
        CATALOG_ENTRY e;
        const CATALOG_ENTRY *src = &entries[i];
        // The catalogue's row is preferred for the capture time, and the browser's copy serves
        // when there is no catalogue, no id or no row.
        if (app->catalog && entries[i].id > 0 && catalog_get(app->catalog, entries[i].id, &e) == 0) src = &e;
        // Seconds and the millisecond part become one number: 1000 s and 250 ms give 1000250. An
        // unknown time becomes 0.
        times[i] = src->captured > 0 ? src->captured * 1000 + src->captured_ms : 0;
    }
    // Only the index array is put in order; entries and times stay where they are and are read
    // through order[k] below.
    if (ok) timelapse_sort_by_time(times, n, order);
    for (size_t k = 0; ok && k < n; k++) {
        const CATALOG_ENTRY *e = &entries[order[k]];
        frames.paths[k] = strdup(e->path);
        if (!frames.paths[k]) {
            ok = 0;
            break;
        }
        // Raised right after the path is owned, so a strdup that fails later leaves a count that
        // frees exactly the strings made so far.
        frames.count = k + 1;
        frames.captured[k] = times[order[k]];
        frames.widths[k] = e->width > 0 ? (uint32_t)e->width : 0;
        frames.heights[k] = e->height > 0 ? (uint32_t)e->height : 0;
        // A raw file's own header replaces the sizes of the browser's entry, which remain when the
        // header cannot be read.
        if (img_kind_is_raw(img_kind_of_path(e->path))) {
            RAW_INFO info;
            if (raw_read_info(e->path, &info) == 0) {
                // A quarter turn swaps the sides: a 6000 x 4000 sensor held upright counts as 4000
                // x 6000, which the video size is then worked out from.
                const int turned = img_flip_swaps_sides(info.flip);
                frames.widths[k] = turned ? info.height : info.width;
                frames.heights[k] = turned ? info.width : info.height;
            }
        } else if (img_flip_swaps_sides(img_orientation_flip(e->path))) { /* a phone's portrait frame */
            frames.widths[k] = e->height > 0 ? (uint32_t)e->height : 0;
            frames.heights[k] = e->width > 0 ? (uint32_t)e->width : 0;
        }
    }
    if (!ok) q_log(LOG_ERR, "timelapse: no memory for %d frames", chosen);
    free(entries);
    free(times);
    free(order);
    if (!ok || frames.count < 2) {
        free_frames();
        return -1;
    }
    return 0;
}

static const char *ffmpeg_program(APP_STATE *app)
{
    return app->settings.ffmpeg[0] ? app->settings.ffmpeg : "ffmpeg";
}

/* Refills the codec box from the listing of the settings' ffmpeg, read
 * again only when the program changed. */
static void fill_codecs(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const char *program = ffmpeg_program(app);
    // read is tested rather than listing because a NULL listing is an answer as well; otherwise
    // each fill would wait for the probe again.
    if (!enc.read || strcmp(enc.program, program) != 0) {
        free(enc.listing);
        enc.listing = timelapse_probe_encoders_within(program, probe_limit_ms);
        snprintf(enc.program, sizeof enc.program, "%s", program);
        enc.read = 1;
    }
    // Put back rather than set to 0: ui_timelapse_show calls this while it is still filling, and
    // its own guard must last beyond this call.
    const int was = tl.filling;
    tl.filling = 1;
    q_gui_combobox_clear(ctx, tl.codec);
    enc.count = 0;
    int chosen = -1;
    for (int c = 0; c < TIMELAPSE_CODEC_COUNT; c++) {
        // A codec for which the listing has no encoder gets no row, so from here on rows and codec
        // numbers can differ.
        if (!timelapse_codec_encoder(c, enc.listing)) continue;
        char item[64];
        snprintf(item, sizeof item, "%s (.%s)", timelapse_codec_name(c), timelapse_codec_container(c));
        q_gui_combobox_add_item(ctx, tl.codec, item);
        if (c == app->settings.timelapse.codec) chosen = enc.count;
        enc.codecs[enc.count++] = c;
    }
    if (enc.count == 0)
        q_gui_combobox_add_item(ctx, tl.codec, enc.listing ? "no codec this ffmpeg can write" : "ffmpeg not found");
    // When the saved codec is not on offer the first row is taken. The settings keep the old one
    // until a start saves the dialog.
    q_gui_combobox_set_selected(ctx, tl.codec, chosen >= 0 ? chosen : 0);
    tl.filling = was;
}

// ---- building ----

static void on_text(int id, const char *text, void *user)
{
    (void)id;
    (void)text;
    if (!tl.built || tl.filling) return;
    ui_timelapse_refresh((APP_STATE *)user);
}

static void on_select(int id, int index, void *user)
{
    (void)id;
    (void)index;
    if (!tl.built || tl.filling) return;
    ui_timelapse_refresh((APP_STATE *)user);
}

static void browse(APP_STATE *app, int folder);

static void on_button(int id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!tl.built || !app) return;
    if (id == tl.create) ui_timelapse_create(app);
    else if (id == tl.close) ui_timelapse_hide(app);
    else if (id == tl.folder_browse) browse(app, 1);
    else if (id == tl.ffmpeg_browse) browse(app, 0);
}

static void on_close(int window, void *user)
{
    (void)window;
    // Closing from the title bar takes the same way as the Close button, so the frame list is
    // freed there too.
    ui_timelapse_hide((APP_STATE *)user);
}

static const char *const NUMBER_LABELS[NUMBER_ROWS] = {
    "Consecutive within (ms)",   "Series of at least (frames)", "Single shown for (s)",
    "Series frame shown for (s)", "Fade single -> single (s)",  "Fade single -> series (s)",
    "Fade series -> single (s)", "Fade series -> series (s)"};
static const char *const NUMBER_TIPS[NUMBER_ROWS] = {
    "Two photographs taken at most this many milliseconds apart are consecutive; a run of them is a series, "
    "played as a timelapse. Any other photograph is a single. Capture times are read to the millisecond where the "
    "camera records it",
    "A run of consecutive photographs shorter than this - two or three shots of one scene - is shown as singles, "
    "each for its full time, not played as a series",
    "How long a photograph on its own stays on screen",
    "How long each frame of a series stays on screen; shorter than one video frame drops frames, as a fast "
    "timelapse does",
    "Crossfade between two photographs taken apart; 0 cuts straight from one to the other",
    "Crossfade from a photograph on its own into the first frame of a series; 0 cuts",
    "Crossfade from the last frame of a series into a photograph on its own; 0 cuts",
    "Crossfade from the last frame of a series into the first of the next; 0 cuts"};

// Builds the window once and leaves it closed. Returns 0, or -1 without an app or GUI, on a second
// call, or when a widget could not be made; built then stays as it was.
int ui_timelapse_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (tl.built) {
        q_log(LOG_ERR, "ui_timelapse_build called twice");
        return -1;
    }
    tl = {};
    tl.app = app;
    Q_GUI_CTX *ctx = app->gui;
    // Positions below are written for scale 1 and multiplied by s. The two lambdas do that
    // themselves, while the direct q_gui calls must be given scaled numbers.
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    tl.window = ui_shell_popup_window(ctx, "Timelapse", 600 * s, 577 * s, UI_POPUP_SIZED_LATER, on_close, app);
    Q_GUI_WINDOW *win = tl.window >= 0 ? q_gui_get_window(ctx, tl.window) : NULL;
    if (!win) return -1;
    const int w = tl.window;
    int ok = 1;
    // Labels and text fields only clear ok on failure, so the layout reads straight through and
    // one test after the last widget decides.
    auto label = [&](const char *text, float y) {
        if (q_gui_add_label(ctx, w, text, 10 * s, y * s, 230 * s, 22 * s, 0) < 0) ok = 0;
    };
    auto text = [&](float x, float y, float width, size_t bytes, const char *tip) {
        int id = q_gui_add_textarea(ctx, w, x * s, y * s, width * s, 22 * s, 0, bytes, on_text, app);
        if (id < 0) ok = 0;
        else if (tip) q_gui_widget_set_tooltip(ctx, id, tip);
        return id;
    };
    tl.line1 = q_gui_add_label(ctx, w, "", 10 * s, 10 * s, 580 * s, 22 * s, 0);
    tl.line2 = q_gui_add_label(ctx, w, "", 10 * s, 32 * s, 580 * s, 22 * s, 0);
    for (int i = 0; i < NUMBER_ROWS; i++) {
        // Rows are 27 apart: the first is at 59, the eighth at 248, and the Size row follows at
        // 275. Another number row would need everything below moved down.
        const float y = 59 + 27 * (float)i;
        label(NUMBER_LABELS[i], y);
        tl.numbers[i] = text(245, y, 80, 16, NUMBER_TIPS[i]);
    }
    label("Size", 275);
    tl.size = q_gui_add_combobox(ctx, w, 245 * s, 275 * s, 345 * s, 22 * s, on_select, app);
    label("Custom width x height", 302);
    tl.width = text(245, 302, 80, 8, NULL);
    tl.height = text(330, 302, 80, 8, NULL);
    label("Frame rate", 329);
    tl.rate = q_gui_add_combobox(ctx, w, 245 * s, 329 * s, 120 * s, 22 * s, on_select, app);
    for (int i = 0; tl.rate >= 0 && i < 5; i++) {
        char item[16];
        snprintf(item, sizeof item, "%d fps", RATES[i]);
        q_gui_combobox_add_item(ctx, tl.rate, item);
    }
    label("Codec", 356);
    tl.codec = q_gui_add_combobox(ctx, w, 245 * s, 356 * s, 345 * s, 22 * s, on_select, app);
    label("Quality (0 to 100)", 383);
    tl.quality = text(245, 383, 80, 16,
                      "Higher is better and larger. 70 is good for viewing; ProRes has two steps, 80 and above is "
                      "422 HQ");
    // No callback, because the summary uses neither renders nor previews; the box is read with the
    // other fields by read_dialog.
    tl.draft = q_gui_add_checkbox(ctx, w, "Draft: the cameras' previews, not renders", 10 * s, 410 * s, 580 * s,
                                  22 * s, 0, NULL, NULL);
    label("Folder", 437);
    tl.folder = text(245, 437, 260, 1024, NULL);
    tl.folder_browse = q_gui_add_button(ctx, w, "Browse", 510 * s, 437 * s, 80 * s, 22 * s, 1, on_button, app);
    label("Name", 464);
    tl.name = text(245, 464, 260, 256, NULL);
    tl.extension = q_gui_add_label(ctx, w, "", 510 * s, 464 * s, 80 * s, 22 * s, 0);
    label("ffmpeg", 491);
    tl.ffmpeg = text(245, 491, 260, 1024,
                     "The program that encodes the video. Empty finds ffmpeg on the PATH; it is not shipped with "
                     "this program");
    tl.ffmpeg_browse = q_gui_add_button(ctx, w, "Browse", 510 * s, 491 * s, 80 * s, 22 * s, 1, on_button, app);
    tl.status = q_gui_add_label(ctx, w, "", 10 * s, 518 * s, 580 * s, 22 * s, 0);
    tl.create = q_gui_add_button(ctx, w, "Create", 425 * s, 545 * s, 80 * s, 22 * s, 1, on_button, app);
    tl.close = q_gui_add_button(ctx, w, "Close", 510 * s, 545 * s, 80 * s, 22 * s, 1, on_button, app);
    if (!ok || tl.line1 < 0 || tl.line2 < 0 || tl.size < 0 || tl.rate < 0 || tl.codec < 0 || tl.draft < 0 ||
        tl.folder_browse < 0 || tl.extension < 0 || tl.ffmpeg_browse < 0 || tl.status < 0 || tl.create < 0 ||
        tl.close < 0)
        return -1;
    q_gui_widget_set_tooltip(ctx, tl.size,
                             "The video's size. A photograph is put in the middle on black, made smaller until it "
                             "touches the edges when it is too big, and never made larger");
    q_gui_widget_set_tooltip(ctx, tl.codec, "The codecs the ffmpeg below can write; H.264 plays everywhere");
    q_gui_widget_set_tooltip(ctx, tl.draft,
                             "Fast: each frame from the preview the camera stored, without its edits. For a look at "
                             "the timing before the real one");
    q_gui_widget_set_tooltip(ctx, tl.create,
                             "Render every frame and encode the video in the background; Tasks shows how far it is");
    q_gui_textarea_set_placeholder(ctx, tl.folder, "your Pictures folder");
    q_gui_textarea_set_placeholder(ctx, tl.ffmpeg, "ffmpeg, found on the PATH");
    /* the title bar added below the placed widgets, which keep their
     * places (followed, they would slide down past the window's foot) */
    q_gui_window_set_rect_axes(ctx, w, win->x, win->y, win->w, 577 * s + win->titlebar_h, 0, 0);
    q_gui_close_window(ctx, w);
    tl.built = 1;
    return 0;
}

int ui_timelapse_widget(int which)
{
    if (!tl.built) return -1;
    // Numbers 3 to 10 are the eight number fields. The table below has -1 in those places only to
    // keep the later ones in position, so size is 11 and close is 26.
    if (which >= 3 && which < 3 + NUMBER_ROWS) return tl.numbers[which - 3];
    const int ids[] = {tl.window, tl.line1,   tl.line2,  -1,         -1,           -1,          -1,
                       -1,        -1,         -1,        -1,         tl.size,      tl.width,    tl.height,
                       tl.rate,   tl.codec,   tl.quality, tl.draft,  tl.folder,    tl.folder_browse,
                       tl.name,   tl.extension, tl.ffmpeg, tl.ffmpeg_browse, tl.status, tl.create, tl.close};
    return which >= 0 && which < (int)(sizeof ids / sizeof ids[0]) ? ids[which] : -1;
}

int ui_timelapse_window(void)
{
    return tl.built ? tl.window : -1;
}

int ui_timelapse_is_open(APP_STATE *app)
{
    if (!tl.built || !app || !app->gui) return 0;
    return q_gui_window_is_open(app->gui, tl.window);
}

void ui_timelapse_recentre(APP_STATE *app)
{
    if (!tl.built || !app || !app->gui) return;
    ui_place_centre(app, tl.window);
}

// ---- reading the dialog and the summary ----

/* A number field: its decimal fraction, or fallback when it is empty or
 * does not begin with a number. */
static double read_number(APP_STATE *app, int id, double fallback)
{
    const char *text = q_gui_textarea_get_text(app->gui, id);
    char *end = NULL;
    const double v = strtod(text, &end);
    // Text after the number is ignored, so "12 ms" gives 12, while "", "abc", "inf" and "nan" give
    // the fallback.
    if (end == text || !std::isfinite(v)) return fallback;
    return v;
}

static int32_t read_int(APP_STATE *app, int id, int32_t fallback)
{
    double v = read_number(app, id, fallback);
    // Brought into range before the cast, since converting a double that does not fit an int32_t
    // is undefined. 3e9 becomes 2000000000; fractions are cut, so 2.9 gives 2.
    if (v > 2e9) v = 2e9;
    if (v < -2e9) v = -2e9;
    return (int32_t)v;
}

static void read_dialog(APP_STATE *app, TIMELAPSE_SETTINGS *out)
{
    TIMELAPSE_SETTINGS d;
    timelapse_settings_defaults(&d);
    *out = app->settings.timelapse;
    // An empty or unreadable field falls back to the program's default, not to the value last
    // saved, which out was loaded with.
    out->gap_ms = read_int(app, tl.numbers[0], d.gap_ms);
    out->series_min = read_int(app, tl.numbers[1], d.series_min);
    out->single_hold = (float)read_number(app, tl.numbers[2], d.single_hold);
    out->series_frame = (float)read_number(app, tl.numbers[3], d.series_frame);
    out->fade_single_single = (float)read_number(app, tl.numbers[4], d.fade_single_single);
    out->fade_single_series = (float)read_number(app, tl.numbers[5], d.fade_single_series);
    out->fade_series_single = (float)read_number(app, tl.numbers[6], d.fade_series_single);
    out->fade_series_series = (float)read_number(app, tl.numbers[7], d.fade_series_series);
    out->width = read_int(app, tl.width, d.width);
    out->height = read_int(app, tl.height, d.height);
    out->quality = read_int(app, tl.quality, d.quality);
    const int rate = q_gui_combobox_get_selected(app->gui, tl.rate);
    out->fps = rate >= 0 && rate < 5 ? RATES[rate] : d.fps;
    const int codec = q_gui_combobox_get_selected(app->gui, tl.codec);
    // Without a usable row, as when only the explaining row is there, the codec already in the
    // settings stays, so a missing ffmpeg does not lose the choice.
    if (codec >= 0 && codec < enc.count) out->codec = enc.codecs[codec];
    const int size = q_gui_combobox_get_selected(app->gui, tl.size);
    if (size >= 0) out->size = size;
    out->draft = q_gui_checkbox_is_checked(app->gui, tl.draft) ? 1 : 0;
    snprintf(out->folder, sizeof out->folder, "%s", q_gui_textarea_get_text(app->gui, tl.folder));
    snprintf(out->name, sizeof out->name, "%s", q_gui_textarea_get_text(app->gui, tl.name));
    // Comes last, so that all values typed by hand go through the clamp before a caller plans,
    // saves or starts with them.
    timelapse_settings_clamp(out);
}

void ui_timelapse_refresh(APP_STATE *app)
{
    // The test for an empty frame list also stops callbacks that arrive after the dialog was
    // hidden.
    if (!tl.built || !app || !app->gui || tl.filling || frames.count == 0) return;
    Q_GUI_CTX *ctx = app->gui;
    TIMELAPSE_SETTINGS s;
    read_dialog(app, &s);
    int32_t w = 0, h = 0;
    timelapse_frame_size(&s, frames.widths, frames.heights, frames.count, &w, &h);
    TIMELAPSE_PLAN plan;
    // Zeroed because the plan is freed below whether planning worked or not.
    memset(&plan, 0, sizeof plan);
    char one[160], two[160];
    if (timelapse_plan(frames.captured, frames.count, &s, &plan) != 0) {
        snprintf(one, sizeof one, "%zu photographs", frames.count);
        two[0] = '\0';
    } else {
        snprintf(one, sizeof one, "%zu photographs: %zu single%s, %zu series of %zu frames in all", frames.count,
                 plan.singles, plan.singles == 1 ? "" : "s", plan.series, plan.series_photos);
        // Frames to seconds, rounded to the nearest: 3700 frames at 25 fps give (3700 + 12) / 25 =
        // 148, shown as 2 min 28 s.
        const long secs = (long)((plan.total + s.fps / 2) / s.fps);
        snprintf(two, sizeof two, "The video: %ld min %02ld s, %d x %d", secs / 60, secs % 60, w, h);
    }
    timelapse_plan_free(&plan);
    q_gui_label_set_text(ctx, tl.line1, one);
    q_gui_label_set_text(ctx, tl.line2, two);
    char ext[16];
    // Follows the codec, because the container decides the extension; the user types the name
    // without it.
    snprintf(ext, sizeof ext, ".%s", timelapse_codec_container(s.codec));
    q_gui_label_set_text(ctx, tl.extension, ext);
    // The custom fields keep their text while disabled, so going back to Custom finds the old
    // numbers.
    const int custom = s.size == TIMELAPSE_SIZE_CUSTOM;
    q_gui_widget_set_enabled(ctx, tl.width, custom);
    q_gui_widget_set_enabled(ctx, tl.height, custom);
    q_gui_widget_set_enabled(ctx, tl.create, enc.count > 0);
    q_gui_mark_dirty(ctx);
}

// ---- showing ----

static void set_number(APP_STATE *app, int id, double v)
{
    char text[32];
    // %g leaves out trailing zeros, so 3.0 shows as "3" and 0.5 as "0.5".
    snprintf(text, sizeof text, "%g", v);
    q_gui_textarea_set_text(app->gui, id, text);
}

static void fill_sizes(APP_STATE *app, const TIMELAPSE_SETTINGS *settings)
{
    Q_GUI_CTX *ctx = app->gui;
    q_gui_combobox_clear(ctx, tl.size);
    // Rows are added in the order of the size constants, so row and constant are the same number.
    // This needs TIMELAPSE_SIZE_CUSTOM to come after the other sizes.
    for (int i = 0; i < TIMELAPSE_SIZE_CUSTOM; i++) {
        // A copy per row, so that trying each size leaves the caller's settings alone.
        TIMELAPSE_SETTINGS s = *settings;
        s.size = i;
        int32_t w = 0, h = 0;
        char item[96];
        if (timelapse_frame_size(&s, frames.widths, frames.heights, frames.count, &w, &h) == 0)
            snprintf(item, sizeof item, "%s (%d x %d)", timelapse_size_name(i), w, h);
        else
            snprintf(item, sizeof item, "%s (sizes unknown)", timelapse_size_name(i));
        q_gui_combobox_add_item(ctx, tl.size, item);
    }
    q_gui_combobox_add_item(ctx, tl.size, "Custom");
}

void ui_timelapse_show(APP_STATE *app)
{
    if (!tl.built || !app || !app->gui) return;
    // Tested apart from take_selection so that too small a selection and a failed read give
    // different messages; an open dialog also keeps its frames in the first case.
    if (ui_browser_chosen_count() < 2) {
        app_state_set_status(app, "select the photographs of the timelapse first, two or more");
        return;
    }
    if (take_selection(app) != 0) {
        app_state_set_status(app, "the selected photographs could not be read");
        return;
    }
    Q_GUI_CTX *ctx = app->gui;
    const TIMELAPSE_SETTINGS *s = &app->settings.timelapse;
    // Held until all fields are set; the one refresh after it then sees a complete dialog.
    tl.filling = 1;
    const double numbers[NUMBER_ROWS] = {(double)s->gap_ms,           (double)s->series_min,
                                         s->single_hold,              s->series_frame,
                                         s->fade_single_single,       s->fade_single_series,
                                         s->fade_series_single,       s->fade_series_series};
    for (int i = 0; i < NUMBER_ROWS; i++) set_number(app, tl.numbers[i], numbers[i]);
    set_number(app, tl.width, s->width);
    set_number(app, tl.height, s->height);
    set_number(app, tl.quality, s->quality);
    fill_sizes(app, s);
    q_gui_combobox_set_selected(ctx, tl.size, s->size >= 0 && s->size < TIMELAPSE_SIZE_COUNT ? s->size : 0);
    // A saved rate that is not in RATES selects the first row, 24 fps.
    int rate = 0;
    for (int i = 0; i < 5; i++)
        if (RATES[i] == s->fps) rate = i;
    q_gui_combobox_set_selected(ctx, tl.rate, rate);
    q_gui_checkbox_set_checked(ctx, tl.draft, s->draft != 0);
    q_gui_textarea_set_text(ctx, tl.folder, s->folder);
    q_gui_textarea_set_text(ctx, tl.name, s->name);
    q_gui_textarea_set_text(ctx, tl.ffmpeg, app->settings.ffmpeg);
    // May have to wait for the ffmpeg probe, up to the limit, when the program differs from the
    // cached one.
    fill_codecs(app);
    q_gui_label_set_text(ctx, tl.status,
                         enc.count > 0 ? "" : "ffmpeg was not found: install it, or say where it is, below.");
    tl.filling = 0;
    ui_timelapse_refresh(app);
    ui_timelapse_recentre(app);
    q_gui_open_window(ctx, tl.window);
    q_gui_raise_window(ctx, tl.window);
    q_gui_focus_window(ctx, tl.window);
    q_gui_mark_dirty(ctx);
}

void ui_timelapse_hide(APP_STATE *app)
{
    if (!tl.built) return;
    if (!app) app = tl.app;
    // Done before the GUI is looked at, so the memory goes even when there is no window left to
    // close.
    free_frames();
    if (!app || !app->gui) return;
    q_gui_close_window(app->gui, tl.window);
    q_gui_mark_dirty(app->gui);
}

// ---- Create ----

/* The folder chooser next to the folder field (folder 1), or the file
 * chooser next to the ffmpeg field; a chosen path replaces the field. */
static void browse(APP_STATE *app, int folder)
{
    // The field's present text is also where the chooser starts.
    const int field = folder ? tl.folder : tl.ffmpeg;
    char path[4096];
    const char *start = q_gui_textarea_get_text(app->gui, field);
    const int rc = folder ? platform_choose_folder(app->display, "Put the timelapse in", start, path, sizeof path)
                          : platform_choose_file(app->display, "The ffmpeg program", start, NULL,
                                                 PLATFORM_CHOOSE_OPEN, path, sizeof path);
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return;
    }
    if (rc == PLATFORM_CHOOSER_TOO_LONG) q_log(LOG_ERR, "the chosen path is longer than %zu bytes", sizeof path - 1);
    // Only 1 means a path was chosen; any other answer leaves the field as it was.
    if (rc != 1) return;
    q_gui_textarea_set_text(app->gui, field, path);
    // A new ffmpeg is not probed here. ui_timelapse_create compares the field with the cached
    // program and refills the codec box then.
    if (folder) ui_timelapse_refresh(app);
}

/* 1 for a name that stays a file name in its folder: no slash, no "..",
 * no leading "-" and no control character. */
static int name_is_safe(const char *name)
{
    // An empty name is refused as well, and ".." anywhere in it, so "a..b" fails too.
    if (!name[0] || name[0] == '-' || strchr(name, '/') || strstr(name, "..")) return 0;
    // Read as unsigned bytes: with a signed char the bytes of a UTF-8 letter would be negative and
    // count as below 32.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 32 || *p == 127) return 0;
    return 1;
}

// Static because the answer to the replace question arrives after ui_timelapse_create has
// returned, and start then reads the path from here.
static char pending_output[OUTPUT_PATH_MAX + 1];

static void start(APP_STATE *app, void *user);

// Checks what was typed and either starts at once or leaves that to the replace question. Each
// refusal puts its reason in the status label and leaves the dialog open with its fields.
void ui_timelapse_create(APP_STATE *app)
{
    if (!tl.built || !app || !app->gui || !ui_timelapse_is_open(app)) return;
    Q_GUI_CTX *ctx = app->gui;
    const char *typed = q_gui_textarea_get_text(ctx, tl.ffmpeg);
    // Goes into the settings in memory before the checks, since fill_codecs takes the program from
    // there; start is what saves them to disk.
    snprintf(app->settings.ffmpeg, sizeof app->settings.ffmpeg, "%s", typed);
    // The program may have been typed or browsed to since the last probe. The refill can change
    // the selected codec, so the dialog is read only after it.
    if (strcmp(enc.program, ffmpeg_program(app)) != 0) {
        fill_codecs(app);
        ui_timelapse_refresh(app);
    }
    TIMELAPSE_SETTINGS s;
    read_dialog(app, &s);
    if (!timelapse_codec_encoder(s.codec, enc.listing) || enc.count == 0) {
        q_gui_label_set_text(ctx, tl.status, enc.listing ? "This ffmpeg cannot write that codec."
                                                         : "ffmpeg was not found: install it, or say where it is.");
        return;
    }
    char folder[TIMELAPSE_FOLDER_SIZE];
    snprintf(folder, sizeof folder, "%s", s.folder);
    // An empty field means the Pictures folder, as its placeholder says; the message below appears
    // only when that cannot be found either.
    if (!folder[0] && platform_pictures_dir(folder, sizeof folder) != 0) folder[0] = '\0';
    if (!folder[0]) {
        q_gui_label_set_text(ctx, tl.status, "Choose the folder the video goes in.");
        return;
    }
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        q_gui_label_set_text(ctx, tl.status, "That folder does not exist.");
        return;
    }
    if (!name_is_safe(s.name)) {
        q_gui_label_set_text(ctx, tl.status,
                             "That name cannot be used: no slash, no \"..\", no leading \"-\" and no control "
                             "character.");
        return;
    }
    const size_t flen = strlen(folder);
    // Avoids a doubled slash: "/videos/" and "/videos" both lead to "/videos/name" plus the
    // extension.
    const char *sep = flen > 0 && folder[flen - 1] == '/' ? "" : "/";
    const int n = snprintf(pending_output, sizeof pending_output, "%s%s%s.%s", folder, sep, s.name,
                           timelapse_codec_container(s.codec));
    // snprintf returns the length it wanted, so a result of 1296 or more means the path was cut,
    // and a cut path would name another file.
    if (n < 0 || (size_t)n >= sizeof pending_output) {
        q_gui_label_set_text(ctx, tl.status, "The timelapse could not be started.");
        return;
    }
    if (stat(pending_output, &st) == 0) {
        char line[160];
        // At most 100 bytes of the name, so the question mark still fits in line.
        snprintf(line, sizeof line, "Replace %.100s?", platform_basename(pending_output));
        ui_confirm_ask(app, line, "A video of that name is already in the folder.", "Replace", start, NULL, NULL,
                       NULL);
        return;
    }
    start(app, NULL);
}

static void start(APP_STATE *app, void *user)
{
    (void)user;
    // The dialog can have been closed while the question was open; its frames are gone then and
    // there is nothing to start.
    if (!tl.built || !app || !app->gui || frames.count == 0) return;
    Q_GUI_CTX *ctx = app->gui;
    TIMELAPSE_SETTINGS s;
    read_dialog(app, &s);
    // Two versions on purpose: s, with the custom width and height as typed, is saved, while run
    // carries the pixel size worked out for this video. Saving run would overwrite the user's
    // custom numbers.
    TIMELAPSE_SETTINGS run = s;
    int32_t w = 0, h = 0;
    timelapse_frame_size(&s, frames.widths, frames.heights, frames.count, &w, &h);
    run.width = w;
    run.height = h;
    app->settings.timelapse = s;
    app_settings_save(&app->settings);
    EXPORT_SETTINGS ex;
    export_settings_defaults(&ex);
    ex.demosaic = (uint32_t)app->settings.demosaic_export;
    const char *encoder = timelapse_codec_encoder(s.codec, enc.listing);

    const int32_t task = task_create(TASK_TIMELAPSE, platform_basename(pending_output));
    // jobs_export_open is reached only with a valid task. When it is the one that failed, the new
    // task is stopped and removed again, so it does not stay in the list.
    if (task <= 0 || jobs_export_open(task, &ex, task_cancel_word(task)) != 0) {
        if (task > 0) {
            task_stop(task);
            task_remove_finished();
        }
        q_gui_label_set_text(ctx, tl.status, "There is no room for another task; wait for one to end.");
        return;
    }
    jobs_batch_set_progress(task, task_progress_word(task));
    // The steps run in order and stop at the first failure; a codec without an encoder fails
    // before anything is prepared.
    const int ok = encoder &&
                   jobs_timelapse_prepare(task, (const char *const *)frames.paths, frames.captured, frames.count,
                                          &run, app->settings.ffmpeg, encoder) == 0 &&
                   task_add_file(task, pending_output, NULL) == 0;
    if (!ok) {
        task_stop(task);
        // Needed here but not in the failure above, because by now the export has been opened for
        // this task.
        jobs_export_close(task);
        task_remove_finished();
        q_gui_label_set_text(ctx, tl.status, "The timelapse could not be started.");
        return;
    }
    // The holds on the photographs and on the output are placed before task_start, so they are in
    // force when the work begins.
    for (size_t i = 0; i < frames.count; i++) task_hold(task, frames.paths[i], 0);
    task_hold(task, pending_output, 1);
    task_start(task);
    q_log(LOG_NOTICE, "timelapse: %zu photographs to %s", frames.count, pending_output);
    app_state_set_status(app, "making the timelapse in the background...");
    // Last, because hiding frees the frame list that the holds and the log line above still read.
    ui_timelapse_hide(app);
}

// ---- results ----

int ui_timelapse_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    // Returns 0 for a result of another kind, so the caller can offer it elsewhere, and 1 for a
    // timelapse result, even without an app to show it in.
    if (!result || result->kind != JOB_TIMELAPSE) return 0;
    if (!app) return 1;
    char line[1400];
    // A fully rendered video gets only the status line; one with previews in it also gets a
    // notice, as its picture quality differs from what was asked for.
    if (result->ok && result->timelapse_previews == 0) {
        snprintf(line, sizeof line, "timelapse written to %.900s", result->text);
        app_state_set_status(app, line);
    } else if (result->ok) {
        snprintf(line, sizeof line,
                 "timelapse written to %.900s; %d photograph(s) could not be rendered and came from their previews "
                 "(see the log)",
                 result->text, result->timelapse_previews);
        app_state_set_status(app, line);
        char text[128];
        snprintf(text, sizeof text, "%d photograph(s) could not be rendered and came from their previews.",
                 result->timelapse_previews);
        ui_confirm_notify(app, "The timelapse is written, with previews in it", text);
    } else if (result->timelapse_code == TIMELAPSE_ERR_STOPPED) {
        // Stopping is the user's own doing, so it is not shown as a failure in a notice.
        app_state_set_status(app, "the timelapse was stopped");
    } else {
        // The general reason comes first and the job's own message after a colon, when there is
        // one. The precision in the formats cuts a long message to 300 bytes in the status line
        // and 180 in the notice.
        const char *why = timelapse_strerror(result->timelapse_code);
        const int has = result->timelapse_message[0] != '\0';
        snprintf(line, sizeof line, "the timelapse could not be written: %s%s%.300s", why, has ? ": " : "",
                 result->timelapse_message);
        app_state_set_status(app, line);
        char text[400];
        snprintf(text, sizeof text, "%s%s%.180s", why, has ? ": " : "", result->timelapse_message);
        ui_confirm_notify(app, "No timelapse was written", text);
    }
    return 1;
}
