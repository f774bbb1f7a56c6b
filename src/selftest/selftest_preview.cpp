/* selftest_preview: the loupe and the panel around it, in ten parts, each
 * printing lines with its own prefix: the keyword field's suggestions
 * ("keywords: "), the capture-time field ("taken: "), dragging a
 * watermark's handle ("handle: "), naming effects that cannot run
 * ("effects: "), the histogram ("histogram: "), the timing and applying of
 * crop drags ("crop: "), carrying the zoom between photographs and a pan
 * held while the photograph changes ("zoom: "), the scrollbars ("bars: "),
 * the crop tool's aspect lock and borders ("crop bar: ") and giving the
 * photograph its own window ("detach: "). The last line is "preview: ok"
 * or "preview: FAILED".
 *
 * The crop hand-over's timing is printed, never judged. Every part puts
 * back what it changed: the catalog's metadata of the open photograph, its
 * edit and capture time, the open sections and the zoom setting; the
 * sidecars and settings.json the changes write are put back by the harness
 * after the run. No part looks at noise, so both photographs are shown
 * with their noise reduction off, which takes most of a render's time
 * away; the open one gets its edit back at the end. UI thread, after
 * start-up; no state of its own. */
#include "selftest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "meta/meta.h"
#include "pipe/geometry.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_histogram.h"
#include "ui/ui_shell.h"

// Prints the message indented and returns 1, so that a part can write failed += fail(...) and its
// count of failures doubles as its result.
static int fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    return 1;
}

/* A changed copy of the open edit, freed by the caller; NULL without one. */
static EDIT_PARAMS *copy_of_edit(void)
{
    // The copy is a plain struct assignment into malloc memory, so it is released with free.
    // Changing it leaves the open edit alone until it is handed to ui_develop_apply.
    const EDIT_PARAMS *edit = ui_develop_edit();
    if (!edit) return nullptr;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (copy) *copy = *edit;
    return copy;
}

/* The open edit with its crop replaced, handed over as a crop-tool change. */
static void set_crop(APP_STATE *app, float x, float y, float w, float h)
{
    EDIT_PARAMS *copy = copy_of_edit();
    if (!copy) return;
    // The four numbers are fractions of the frame, not pixels: 0.1, 0.1, 0.5, 0.5 starts a tenth
    // in from the left and the top and covers half of each side.
    copy->crop = EDIT_CROP{x, y, w, h};
    ui_develop_apply(app, copy, 9);
    free(copy);
}

// Reads the edit afresh at each call, so it shows what the last drag or apply left. Without an
// open edit it gives an all-zero crop, which the size checks of the crop parts count as a failure.
static EDIT_CROP open_crop(void)
{
    const EDIT_PARAMS *edit = ui_develop_edit();
    return edit ? edit->crop : EDIT_CROP{};
}

/* The last panel section titled name, -1 when there is none. */
static int last_section_titled(const char *name)
{
    // The loop runs on after a match, so of several sections with the same title the last one
    // wins. A section without a name is passed over.
    int found = -1;
    for (int i = 0; i < ui_adjust_section_count(); i++) {
        const char *title = ui_adjust_section_name(i);
        if (title && strcmp(title, name) == 0) found = i;
    }
    return found;
}

// The layout comes before the drawing, so that widget rectangles and view positions asked for
// afterwards match what is on the screen. The layout is done even without a display; the drawing
// needs one.
static void redraw(APP_STATE *app)
{
    ui_shell_layout(app);
    if (app->display) draw_frame(app);
}

/* The photograph fitted to the column and drawn. */
static void fit_view(APP_STATE *app)
{
    ui_develop_zoom_fit(app);
    redraw(app);
}

/* A part's last line: "<name>: ok" or "<name>: FAILED"; its failures. */
static int part_verdict(const char *name, int failed)
{
    // The count passes through unchanged, so a part can end with return part_verdict(...) and its
    // failures still reach the total.
    printf("%s: %s\n", name, failed ? "FAILED" : "ok");
    return failed;
}

// A negative strength means off, and both fields must be negative: -1 and -1 is off, while -1 and
// 0 still counts as on.
static int noise_off(const EDIT_PARAMS *edit)
{
    return edit->noise_luminance < 0.0f && edit->noise_chroma < 0.0f;
}

/* The open edit with its noise reduction off, unless it is off already. */
static void open_noise_off(APP_STATE *app)
{
    EDIT_PARAMS *copy = copy_of_edit();
    // An edit that is off already is not applied again. A null copy falls through to free, which
    // accepts it.
    if (copy && !noise_off(copy)) {
        copy->noise_luminance = copy->noise_chroma = -1.0f;
        ui_develop_apply(app, copy, 0);
    }
    free(copy);
}

/* The same for the saved edit of a photograph that is not open (the
 * harness puts its sidecar back after the run). */
static void saved_noise_off(const char *path)
{
    // The open photograph is left to open_noise_off, which goes through the open edit; here only a
    // sidecar on disk is changed.
    if (ui_develop_path() && strcmp(ui_develop_path(), path) == 0) return;
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) return;
    // The whole struct is written back below, so the defaults go in first and no field is left
    // with what malloc returned.
    edit_params_init(edit);
    const int read = sidecar_read_edit(path, edit);
    // Results of the read other than 0 and 2 leave the sidecar as it is, and so does an edit whose
    // noise reduction is off already.
    if ((read == 0 || read == 2) && !noise_off(edit)) {
        edit->noise_luminance = edit->noise_chroma = -1.0f;
        sidecar_write_edit(path, edit);
    }
    free(edit);
}

/* A typed character, as the keyboard sends it (router, then toolkit). */
static void type_char(APP_STATE *app, char c)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    // Allegro numbers its letter keys in a row from A, so c gives ALLEGRO_KEY_A + 2. Characters
    // other than small letters go out with key code 0 and are known by unichar alone.
    e.keyboard.keycode = c >= 'a' && c <= 'z' ? ALLEGRO_KEY_A + (c - 'a') : 0;
    // Without the cast a byte above 127 could turn into a negative character code where char is
    // signed.
    e.keyboard.unichar = (unsigned char)c;
    e.keyboard.display = app->display;
    selftest_send(app, &e);
}

/* A motion of the pointer to (x, y) by (dx, dy), router then toolkit. */
static void move_to(APP_STATE *app, float x, float y, int dx, int dy)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_MOUSE_AXES;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    // The step is not worked out from the position, so the caller must keep the two in agreement:
    // a move from 400 to 325 needs dx -75.
    e.mouse.dx = dx;
    e.mouse.dy = dy;
    selftest_send(app, &e);
}

/* A press, a motion and a release of button 1, each to the router alone. */
static void route_drag(APP_STATE *app, float x0, float y0, float x1, float y1)
{
    // The motion jumps straight to the end point and the release happens at that same point, so
    // the release adds no movement of its own. The redraw waits until the drag is over.
    selftest_route_mouse(app, x0, y0, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
    selftest_route_mouse(app, x1, y1, ALLEGRO_EVENT_MOUSE_AXES);
    selftest_route_mouse(app, x1, y1, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    redraw(app);
}

// ---- 1, 2: the Info section ----

static int keywords_part(APP_STATE *app, int info)
{
    // Works by giving the open photograph's catalog row an invented keyword, typing the first
    // letters of it after a finished word, and taking the suggestion with Enter. The row and the
    // open metadata are put back at the end.
    const int field = ui_adjust_keywords_field();
    const char *path = ui_develop_path();
    int64_t id = 0;
    // The order of the tests matters: catalog_file_id is reached with a path and a catalog in
    // hand, and it fills id, which the calls below use.
    if (info < 0 || field < 0 || !path || !app->catalog || catalog_file_id(app->catalog, path, &id) != 0 ||
        !ui_develop_meta()) {
        printf("keywords: SKIP, no keyword field or no catalog row for the open frame\n");
        return 0;
    }
    int failed = 0;
    // Static storage keeps two whole metadata records off the stack. Both are assigned before use,
    // so nothing carries over from an earlier call.
    static PHOTO_META kept, seen;
    kept = *ui_develop_meta();
    seen = kept;
    // seen is the photograph's own metadata plus one keyword, so the row keeps its other values
    // while the test runs.
    meta_keyword_add(&seen, "veltselftestkeyword");
    catalog_set_metadata(app->catalog, id, &seen);
    ui_adjust_open_only(app, info);
    ui_adjust_refresh(app);
    redraw(app);

    Q_GUI_CTX *gui = app->gui;
    q_gui_textarea_set_text(gui, field, "beach, ");
    q_gui_set_focus(gui, field);
    // End puts the cursor behind the comma and the space, so the letters typed next begin a second
    // word instead of landing in beach.
    selftest_key(app, ALLEGRO_KEY_END);
    // The seven letters go in one by one as key events, because the suggestions have to come from
    // typing; setting the text in one call would not exercise that path.
    for (const char *c = "veltsel"; *c; c++) type_char(app, *c);
    if (q_gui_textarea_has_suggestions(gui, field) > 0)
        printf("keywords: the field offers what the catalog has seen\n");
    else
        failed += fail("the keyword field must offer what the catalog knows");
    // Enter takes the suggestion. Only veltsel may give way to the full keyword, so the text must
    // read "beach, veltselftestkeyword" with the first word intact.
    selftest_key(app, ALLEGRO_KEY_ENTER);
    const char *text = q_gui_textarea_get_text(gui, field);
    char want[64];
    snprintf(want, sizeof want, "beach, %s", "veltselftestkeyword");
    if (text && strcmp(text, want) == 0) {
        printf("keywords: and only the word under the cursor is replaced\n");
    } else {
        char line[160];
        snprintf(line, sizeof line, "only the word under the cursor may be replaced, got %s", text ? text : "(null)");
        failed += fail(line);
    }

    // The catalog row and the open photograph's metadata are both restored before the panel is
    // loaded again, so that the test's text does not stay in the field.
    catalog_set_metadata(app->catalog, id, &kept);
    q_gui_set_focus(gui, -1);
    ui_develop_set_meta(app, &kept);
    ui_adjust_load_metadata(app);
    ui_adjust_refresh(app);
    return failed;
}

// Zero stands for no correction, and is also the answer when there is no metadata. The value is
// the typed correction, not the camera's own time.
static int64_t corrected_time(void)
{
    const PHOTO_META *meta = ui_develop_meta();
    return meta ? meta->captured : 0;
}

static int taken_part(APP_STATE *app, int info)
{
    const int field = ui_adjust_taken_field();
    const RAW_IMAGE *raw = ui_develop_raw();
    const PHOTO_META *meta = ui_develop_meta();
    // A photograph with a correction is skipped because the part ends by emptying the field, which
    // would wipe out a correction that was there before.
    if (field < 0 || info < 0 || !raw || raw->capture_time <= 0 || !meta || meta->captured != 0) {
        printf("taken: SKIP, no field, no camera time, or already corrected\n");
        return 0;
    }
    int failed = 0;
    // An hour is added so that the correction cannot be mistaken for the camera's time: 14:00:00
    // is typed as 15:00:00.
    const int64_t t = raw->capture_time, later = t + 3600;
    ui_adjust_open_only(app, info);
    ui_adjust_refresh(app);
    Q_GUI_CTX *gui = app->gui;

    struct tm local;
    char text[64] = "";
    // If the time cannot be split into fields, text stays empty, the stored time does not become
    // later, and the check below reports it.
    if (meta_clock_fields(later, &local) == 0) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    q_gui_textarea_set_text(gui, field, text);
    // In this part each change of the field's text is followed by this call before the stored time
    // is read. The metadata pointer is fetched again afterwards, so the check does not rely on the
    // one taken before the change.
    ui_adjust_refresh_lists(app);
    meta = ui_develop_meta();
    const int64_t stored = corrected_time(), camera = meta ? meta->captured_camera : 0;
    printf("taken: typing %s stores %lld, the camera said %lld\n", text, (long long)stored, (long long)t);
    // Both halves count: the correction must be the typed time, and the camera's time must survive
    // beside it unchanged.
    if (stored != later || camera != t) failed += fail("a time typed in Taken must be stored as the correction");

    // The date lacks its day. The comparison is with the correction stored a moment ago, so
    // neither a new value nor a fall back to the camera's time passes.
    q_gui_textarea_set_text(gui, field, "2024-06-");
    ui_adjust_refresh_lists(app);
    if (corrected_time() != stored) failed += fail("a half typed date must change nothing");

    q_gui_textarea_set_text(gui, field, "");
    ui_adjust_refresh_lists(app);
    if (corrected_time() != 0)
        failed += fail("emptying Taken must put the camera's time back");
    else
        printf("taken: emptied, the camera's time is back\n");
    ui_adjust_load_metadata(app);
    ui_adjust_refresh(app);
    return failed;
}

// ---- 3, 4: plug-ins on the loupe ----

static int handle_part(APP_STATE *app)
{
    if (plugin_host_find("watermark") < 0) return 0;
    // Two copies: kept stays untouched for the way back, while copy receives the watermark. If one
    // allocation fails, both pointers can still be freed, as free accepts null.
    EDIT_PARAMS *kept = copy_of_edit(), *copy = copy_of_edit();
    if (!kept || !copy) {
        free(kept);
        free(copy);
        return fail("no memory for a copy of the edit");
    }
    int failed = 0;
    const int slot = edit_plugin_add(copy, "watermark");
    if (slot < 0) {
        printf("handle: SKIP, the edit has no room for the watermark\n");
        free(kept);
        free(copy);
        return 0;
    }
    EDIT_PLUGIN_SLOT *s = &copy->plugins[slot];
    // The slot must be switched on and hold a line of text, because the check below demands a
    // handle for just such a mark.
    s->enabled = 1;
    s->text_count = 1;
    snprintf(s->texts[0], sizeof s->texts[0], "%s", "Veltrano");
    ui_develop_apply(app, copy, 0);
    // The render with the mark has to finish and be drawn before the handle's place is asked for;
    // the same wait follows the drag.
    selftest_wait_preview(app);
    redraw(app);

    float hx = 0, hy = 0;
    if (!ui_develop_plugin_handle_pos(slot, &hx, &hy)) {
        failed += fail("a watermark with a line must have a handle in the loupe");
    } else {
        printf("handle: the watermark's handle is at %.0f,%.0f\n", hx, hy);
        selftest_press(app, hx, hy);
        // The drag goes in two equal motions of 75 left and 50 up, each with a matching step, and
        // the release repeats the last point.
        move_to(app, hx - 75, hy - 50, -75, -50);
        move_to(app, hx - 150, hy - 100, -75, -50);
        selftest_release(app, hx - 150, hy - 100);
        selftest_wait_preview(app);
        redraw(app);
        float nx = -1, ny = -1;
        ui_develop_plugin_handle_pos(slot, &nx, &ny);
        // The drag changes the open edit and not copy, so the slot is read from the open edit,
        // with its index and id checked before its values are used.
        const EDIT_PARAMS *now = ui_develop_edit();
        const int has = now && slot < now->plugin_count && strcmp(now->plugins[slot].id, "watermark") == 0;
        const float position = has ? now->plugins[slot].values[0] : -1.0f;
        printf("handle: after the drag it is at %.0f,%.0f, position %.1f\n", nx, ny, position);
        // A position of 8.5 or more counts as placed by hand. The -1 used when the slot is gone
        // fails the same test.
        if (!has || position < 8.5f) failed += fail("a drag on the handle must place the mark by hand");
        // Three pixels of tolerance on each axis: a handle that began at 600,400 must end between
        // 447 and 453 across and between 297 and 303 down.
        if (fabsf(nx - (hx - 150)) > 3 || fabsf(ny - (hy - 100)) > 3)
            failed += fail("the mark must go where it was dragged");
    }
    // Reached with or without a handle, so the watermark leaves the edit on both paths.
    ui_develop_apply(app, kept, 0);
    free(kept);
    free(copy);
    return failed;
}

// A substring search, so the id may stand anywhere in the title. A missing title names nothing.
static int title_names(const char *id)
{
    const char *title = ui_develop_title();
    return title && strstr(title, id) != nullptr;
}

// Takes one slot through three states (on, off, gone) and reads the title after each.
// failed_before only picks the closing message; the result holds this part's own failures, so
// nothing is added to the total twice.
static int effects_part(APP_STATE *app, int failed_before)
{
    const char *id = "no-such-plugin";
    EDIT_PARAMS *kept = copy_of_edit(), *copy = copy_of_edit();
    if (!kept || !copy) {
        free(kept);
        free(copy);
        return fail("no memory for a copy of the edit");
    }
    int failed = 0;
    const int slot = edit_plugin_add(copy, id);
    if (slot < 0) {
        printf("effects: SKIP, the edit has no room for another plugin\n");
    } else {
        copy->plugins[slot].enabled = 1;
        ui_develop_apply(app, copy, 0);
        // The title is brought up to date by hand after each apply, so it can be read at once
        // without waiting for a render.
        ui_develop_update_title();
        printf("effects: %s\n", ui_develop_title());
        if (!title_names(id)) failed += fail("an effect that cannot run must be named on the line");
        // Only the flag changes and the slot stays in the edit, so this tests that the title goes
        // by what is switched on and not by what is listed.
        copy->plugins[slot].enabled = 0;
        ui_develop_apply(app, copy, 0);
        ui_develop_update_title();
        if (title_names(id)) failed += fail("one switched off on the photograph must not be named");
        ui_develop_apply(app, kept, 0);
        ui_develop_update_title();
        if (title_names(id)) failed += fail("and it must stop being named once it is gone");
        printf("effects: %s\n", failed || failed_before ? "FAILED" : "named while it is there and not after");
    }
    free(kept);
    free(copy);
    return failed;
}

// ---- 5: the histogram ----

static int histogram_part(APP_STATE *app)
{
    int failed = 0;
    selftest_wait_preview(app);
    unsigned long sums[3] = {0, 0, 0};
    for (unsigned c = 0; c < 3; c++)
        for (unsigned b = 0; b < 256; b++) sums[c] += ui_histogram_bin(c, b);
    printf("histogram: %lu red, %lu green, %lu blue counted\n", sums[0], sums[1], sums[2]);
    // A pixel adds one to a single bin of each channel, so 1000 counted pixels must give sums of
    // 1000, 1000 and 1000. A sum of zero means nothing was counted, which would otherwise pass as
    // equal.
    if (sums[0] != sums[1] || sums[1] != sums[2] || sums[0] == 0)
        failed += fail("every pixel must be counted once in each channel");
    const unsigned long before = ui_histogram_clipped(0, 1);
    EDIT_PARAMS *copy = copy_of_edit();
    // The failure is added to the count so far, so that a bad sum found above is not lost by
    // leaving early.
    if (!copy) return failed + fail("no memory for a copy of the edit");
    const float exposure = copy->exposure;
    // Five stops multiply the light by 2 to the fifth, 32 times, which should push more of the red
    // to the top of its range.
    copy->exposure = 5.0f;
    ui_develop_apply(app, copy, 0);
    selftest_wait_preview(app);
    const unsigned long after = ui_histogram_clipped(0, 1);
    printf("histogram: red clipped at the top, %lu before five stops and %lu after\n", before, after);
    if (!(after > before)) failed += fail("the histogram must follow what the controls do");
    // The exposure alone is put back on the same copy, and the wait lets that render finish before
    // the next part starts.
    copy->exposure = exposure;
    ui_develop_apply(app, copy, 0);
    selftest_wait_preview(app);
    free(copy);
    return failed;
}

// ---- 6: the crop tool's drags ----

static int crop_part(APP_STATE *app)
{
    // Three stages share one visit to the crop tool: timed hand-overs, a check that the drawn
    // rectangle moves, and leaving the tool, which must apply the last crop. Screens are compared
    // by hash.
    int failed = 0;
    const RAW_IMAGE *raw = ui_develop_raw();
    const char *path = ui_develop_path();
    const char *name = path ? strrchr(path, '/') : nullptr;
    // Shows the part of the path after the last slash, the whole path when it has none, and a
    // question mark without a path.
    printf("crop: %s, %dx%d\n", name ? name + 1 : path ? path : "?", raw ? (int)raw->width : 0,
           raw ? (int)raw->height : 0);
    EDIT_PARAMS *kept = copy_of_edit();
    if (!kept) return fail("no memory for a copy of the edit");
    redraw(app);
    // Entering the tool asks for a render, and the wait lets it finish so that it does not run
    // alongside the timed steps.
    ui_develop_set_crop_mode(app, 1);
    selftest_wait_preview(app);

    /* a step of a drag: the hand-over alone is timed, the frame after it
     * is drawn as the event loop would */
    double best = 1e9, worst = 0, total = 0;
    const int steps = 30;
    for (int i = 0; i < steps; i++) {
        const double t0 = al_get_time();
        // The side grows from 0.20 to 0.49 over the thirty steps. With the corner at 0.1 the far
        // edge reaches 0.59 at most, so the crop stays inside the frame.
        set_crop(app, 0.1f, 0.1f, 0.2f + 0.01f * (float)i, 0.2f + 0.01f * (float)i);
        const double ms = (al_get_time() - t0) * 1000.0;
        if (app->display) draw_frame(app);
        best = fmin(best, ms);
        worst = fmax(worst, ms);
        total += ms;
    }
    const double mean = total / steps;
    printf("crop: %d steps, best %.1f ms, mean %.1f ms, worst %.1f ms\n", steps, best, mean, worst);
    // The mean is compared with 16 ms, just under the 16.7 ms that a frame lasts at 60 Hz. The
    // outcome changes the wording and leaves failed alone.
    printf("crop: a step %s inside one frame at 60Hz\n", mean <= 16.0 ? "fits" : "does NOT fit");

    const int part_failed = failed;
    // The two crops have the same size and differ in place, and no render is awaited between them,
    // so equal hashes mean that the drawn rectangle stayed where it was.
    set_crop(app, 0.05f, 0.05f, 0.3f, 0.3f);
    const uint32_t first = selftest_screen_hash(app);
    set_crop(app, 0.4f, 0.4f, 0.3f, 0.3f);
    const uint32_t second = selftest_screen_hash(app);
    if (first == second)
        failed += fail("the rectangle no longer follows the drag");
    else
        printf("crop: the rectangle still follows without a render\n");

    ui_develop_set_crop_mode(app, 0);
    selftest_wait_preview(app);
    const uint32_t applied = selftest_screen_hash(app);
    // second is the last screen seen inside the tool. Finding it again after the render has
    // settled means that leaving changed nothing.
    if (applied == second)
        failed += fail("leaving the crop tool did not apply the crop");
    else
        printf("crop: leaving the tool applies it\n");
    const EDIT_CROP c = open_crop();
    // The last crop set was 0.3 wide, and the band from 0.29 to 0.31 allows for rounding. A
    // missing edit reads as 0 and fails.
    if (c.w < 0.29f || c.w > 0.31f) {
        char line[96];
        snprintf(line, sizeof line, "the crop was not stored, got %.2f", c.w);
        failed += fail(line);
    }
    printf("crop: %s\n", failed > part_failed ? "FAILED" : "ok");
    /* the photograph goes back to its own crop for the parts after */
    ui_develop_apply(app, kept, 0);
    selftest_wait_preview(app);
    free(kept);
    return failed;
}

// ---- 7: the zoom carried between photographs ----

/* Screen pixels per pixel of the developed photograph (the shown bitmap
 * may be a reduced one) and whether the view fits; 0 with nothing shown. */
static float image_scale(int *fit)
{
    const float zoom = ui_develop_zoom(fit);
    ALLEGRO_BITMAP *shown = _ui_develop_shown();
    float ow = 0, oh = 0;
    if (!shown || !ui_develop_output_size(&ow, &oh) || !(ow > 0)) return 0;
    // The zoom counts screen pixels per pixel of the shown bitmap, so it is scaled by the bitmap's
    // share of the full width. A 1500 wide bitmap of a 6000 wide photograph at zoom 2 gives 2 *
    // 1500 / 6000 = 0.5.
    return zoom * (float)al_get_bitmap_width(shown) / ow;
}

// Gives 1 when the photograph opened and its preview settled, so that zoom_part can gather the
// results with &=.
static int open_and_wait(APP_STATE *app, const char *path)
{
    if (ui_develop_open(app, path) != 0) return 0;
    return selftest_wait_preview(app);
}

static int zoom_part(APP_STATE *app, const char *one, const char *two)
{
    // settled starts at 1 and is combined with &=, which does not cut short as && would: a step
    // still runs after an earlier one failed. It is judged once, in the below-fit check.
    int failed = 0, fit = 0, settled = 1;
    APP_SETTINGS *st = &app->settings;

    st->preserve_zoom = 0;
    settled &= open_and_wait(app, one);
    ui_develop_zoom_actual(app);
    settled &= selftest_wait_preview(app);
    printf("zoom: at one to one, %.2f screen pixels per image pixel\n", image_scale(nullptr));
    settled &= open_and_wait(app, two);
    float z = image_scale(&fit);
    printf("zoom: off, the next photograph opens at %.2f%s\n", z, fit ? ", fitted" : "");
    if (!fit) failed += fail("with the setting off a photograph must open fitted");

    st->preserve_zoom = 1;
    settled &= open_and_wait(app, one);
    ui_develop_zoom_actual(app);
    settled &= selftest_wait_preview(app);
    float was = image_scale(nullptr);
    settled &= open_and_wait(app, two);
    z = image_scale(&fit);
    printf("zoom: on, the next photograph opens at %.2f, was %.2f\n", z, was);
    // One percent either way is allowed: a scale of 1.00 may come back as 0.99 to 1.01. A fitted
    // view fails even at the right scale, and so does a scale of 0, which means nothing was shown.
    if (fit || !(was > 0) || z < 0.99f * was || z > 1.01f * was)
        failed += fail("with the setting on the zoom must be carried over");

    fit_view(app);
    const int zoom_out = shortcut_action_find("zoom-out");
    // Starting from the fitted view, two steps out bring the scale below fit, where a carried zoom
    // could be pulled back to fitted.
    selftest_shortcut(app, zoom_out);
    selftest_shortcut(app, zoom_out);
    settled &= selftest_wait_preview(app);
    was = image_scale(nullptr);
    // The two opens run from left to right, as declarators in one declaration do, and the second
    // runs even if the first failed. The photograph one is therefore the one on the screen
    // afterwards.
    const int there = open_and_wait(app, two), back = open_and_wait(app, one);
    z = image_scale(nullptr);
    printf("zoom: below fit, there and back at %.3f, was %.3f\n", z, was);
    // Scales of a view that has not settled say nothing, so that case is reported by itself and
    // the comparison is skipped.
    if (!there || !back || !settled)
        failed += fail("the view must settle within 120 s for the zoom to be compared");
    else if (!(was > 0) || z < 0.99f * was || z > 1.01f * was)
        failed += fail("a carried zoom below fit must not drift");

    /* a pan held while the photograph changes */
    fit_view(app);
    float px = 0, py = 0;
    // The pointer's place is taken from the middle of the fitted photograph, before the zoom to
    // one to one. px and py then stay the fixed screen point for the whole pan test.
    ui_develop_image_to_screen(0.5f, 0.5f, &px, &py);
    ui_develop_zoom_actual(app);
    selftest_wait_preview(app);
    // This first drag moves the view off its starting place, so that a view which fell back to it
    // later would show a different point under the pointer.
    selftest_drag(app, px, py, px - 200, py - 120);
    float i0x = -1, i0y = -1, i1x = -1, i1y = -1;
    ui_develop_screen_to_image(px, py, &i0x, &i0y);
    // The button goes down here and comes up after the loop, so both changes of photograph happen
    // during the pan.
    selftest_press(app, px, py);
    double step = 0;
    int motion = 0; /* motions sent while a view developed */
    // The order ends on the photograph the pan began with, so the points noted before and after
    // can be compared.
    for (const char *path : {two, one}) {
        ui_develop_open(app, path);
        selftest_wait_develop(app);
        // At most 100 turns for each photograph, ending sooner once the view is idle. The pools
        // and the view's tick are driven by hand here, so the develop goes on between the motions.
        for (int n = 0; n < 100 && !ui_develop_idle(); n++) {
            jobs_refresh_pools();
            ui_develop_tick(app);
            selftest_read_one(app, 0.02);
            float ax = 0, ay = 0, bx = 0, by = 0;
            // The point under the pointer is read right before and right after the motion, so step
            // holds what the motion did and not a shift that came from the new photograph.
            ui_develop_screen_to_image(px, py, &ax, &ay);
            // Motions alternate between one pixel right and one back, so the pointer is never more
            // than a pixel from px and an even number of them cancels out.
            const int right = motion++ % 2 == 0;
            move_to(app, px + (right ? 1.0f : 0.0f), py, right ? 1 : -1, 0);
            ui_develop_screen_to_image(px, py, &bx, &by);
            step = fmax(step, fmax(fabs((double)bx - ax), fabs((double)by - ay)));
        }
        selftest_wait_preview(app);
    }
    ui_develop_screen_to_image(px, py, &i1x, &i1y);
    // The release ends the pan, so that the parts after this one do not run with the button still
    // held.
    ALLEGRO_EVENT up;
    memset(&up, 0, sizeof up);
    up.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    up.mouse.x = (int)px;
    up.mouse.y = (int)py;
    up.mouse.button = 1;
    selftest_send(app, &up);
    printf("  %d motions while the photographs developed\n", motion);
    printf("zoom: a pan held there and back shows %.3f %.3f, was %.3f %.3f; largest step %.4f of the frame\n", i1x,
           i1y, i0x, i0y, step);
    // The values are fractions of the frame, so the limit is one percent for a single motion and
    // for the whole trip. A point going from 0.500 to 0.512 fails; one pixel of a 6000 wide
    // photograph is about 0.0002.
    if (step > 0.01 || fabsf(i1x - i0x) > 0.01f || fabsf(i1y - i0y) > 0.01f)
        failed += fail("a pan held while the photograph changes must not throw it");
    // The setting is left off for the parts that follow; selftest_preview puts the user's own
    // value back.
    st->preserve_zoom = 0;
    return part_verdict("zoom", failed);
}

// ---- 8: the scrollbars ----

static int bars_part(APP_STATE *app)
{
    // Asks three times: fitted, at one to one, and fitted again. The last shows that the bars go
    // away as well as appear. Each time the view is drawn before the bars are read.
    int failed = 0, h = 0, v = 0;
    fit_view(app);
    ui_develop_scrollbars(&h, &v);
    printf("bars: fitted, horizontal %d vertical %d\n", h, v);
    if (h || v) failed += fail("a fitted photograph needs no scrollbar");
    ui_develop_zoom_actual(app);
    redraw(app);
    ui_develop_scrollbars(&h, &v);
    printf("bars: at one to one, horizontal %d vertical %d\n", h, v);
    if (!h || !v) failed += fail("a photograph larger than the window needs both");
    fit_view(app);
    ui_develop_scrollbars(&h, &v);
    if (h || v) failed += fail("fitting again must take the scrollbars away");
    return part_verdict("bars", failed);
}

// ---- 9: the crop tool's aspect lock and borders ----

/* The full frame's size as the edit's turns and angle leave it, before
 * its crop: 1, or 0 without a photograph. */
static int frame_size(float *w, float *h)
{
    const RAW_IMAGE *raw = ui_develop_raw();
    EDIT_PARAMS *copy = copy_of_edit();
    // One of the two may be there without the other, so the copy is freed on this path too. w and
    // h are left as they were.
    if (!raw || !copy || raw->width == 0 || raw->height == 0) {
        free(copy);
        return 0;
    }
    // The crop is cleared on the copy before the geometry is prepared, so that the size is that of
    // the whole frame and crop fractions can be turned into pixels with it.
    copy->crop = EDIT_CROP{0, 0, 0, 0};
    GEOMETRY_MAP map;
    st_geometry_prepare(&map, copy, raw->flip, (float)raw->width, (float)raw->height);
    int ow = 0, oh = 0;
    st_geometry_output_size(&map, &ow, &oh);
    free(copy);
    *w = (float)ow;
    *h = (float)oh;
    return ow > 0 && oh > 0;
}

// ended is set where no frame size is known, and tells selftest_preview to leave out the detach
// part as well.
static int crop_bar_part(APP_STATE *app, int *ended)
{
    float ow = 0, oh = 0;
    // The first call shows that there is output to work on. frame_size then overwrites ow and oh,
    // so from here on they are the uncropped frame's size.
    if (!ui_develop_output_size(&ow, &oh) || !(ow > 0) || !(oh > 0) || !frame_size(&ow, &oh)) {
        printf("crop bar: SKIP, no frame size\n");
        *ended = 1;
        return 0;
    }
    int failed = 0;
    set_crop(app, 0.1f, 0.1f, 0.5f, 0.5f);
    ui_develop_set_crop_mode(app, 1);
    // c0 is taken once the tool is open and before the first drag. It is the crop that Cancel must
    // bring back.
    const EDIT_CROP c0 = open_crop();
    ui_crop_set_aspect(app, "1:1");
    redraw(app);
    float cx = 0, cy = 0, cw = 0, ch = 0;
    selftest_photo_column(app, &cx, &cy, &cw, &ch);
    const float D = app->display ? (float)al_get_display_height(app->display) : 1000.0f;
    // The drag covers 0.3 of the column's width and 0.2 of the display's height, for example 300
    // by 200 pixels, so a square crop has to come from the lock and not from the drag.
    route_drag(app, cx + 0.3f * cw, 0.4f * D, cx + 0.6f * cw, 0.6f * D);
    EDIT_CROP c = open_crop();
    printf("crop bar: locked to 1:1, the crop is %.0f by %.0f pixels\n", c.w * ow, c.h * oh);
    // Equal fractions are not equal pixels, so both sides are scaled first: in a 6000 by 4000
    // frame 0.2 by 0.3 is 1200 by 1200, a ratio of 1. A crop without height gives 0 and fails.
    const double ratio = c.h > 0 ? (double)(c.w * ow) / (double)(c.h * oh) : 0;
    if (!(c.h > 0) || ratio < 0.98 || ratio > 1.02) failed += fail("a crop locked to 1:1 must be square in pixels");

    float ex = 0, ey = 0;
    if (!ui_develop_crop_edge_pos(1, &ex, &ey)) {
        failed += fail("the crop's left border must be on the screen");
    } else {
        const EDIT_CROP b = open_crop();
        route_drag(app, ex, ey, ex - 30, ey);
        c = open_crop();
        const double r = c.h > 0 ? (double)(c.w * ow) / (double)(c.h * oh) : 0;
        printf("crop bar: the left border dragged, %.3f by %.3f became %.3f by %.3f, %.0f by %.0f pixels\n", b.w, b.h,
               c.w, c.h, c.w * ow, c.h * oh);
        // The width must grow by more than 0.005 of the frame, so that rounding does not pass for
        // a drag, and the ratio must still be within two percent of square.
        if (!(c.w > b.w + 0.005f) || r < 0.98 || r > 1.02)
            failed += fail("a border dragged out must widen the crop and keep it square");
    }

    ui_crop_set_aspect(app, "Free");
    redraw(app);
    if (!ui_develop_crop_edge_pos(4, &ex, &ey)) {
        failed += fail("the crop's top border must be on the screen");
    } else {
        const EDIT_CROP b = open_crop();
        route_drag(app, ex, ey, ex, ey - 25);
        c = open_crop();
        printf("crop bar: the top border dragged, height %.3f to %.3f, width %.3f to %.3f\n", b.h, c.h, b.w, c.w);
        // Now the height must grow while the left edge and the width stay within 0.001, which
        // shows that the earlier lock no longer acts.
        if (!(c.h > b.h + 0.005f) || fabsf(c.w - b.w) > 0.001f || fabsf(c.x - b.x) > 0.001f)
            failed += fail("with a free shape the top border must move the top alone");
    }

    ui_develop_crop_cancel(app);
    redraw(app);
    c = open_crop();
    printf("crop bar: cancelled back to %.3f by %.3f\n", c.w, c.h);
    // The drags and both aspect changes came after c0 was taken, so coming back to its width and
    // height shows that Cancel undid them together.
    if (fabsf(c.w - c0.w) > 0.001f || fabsf(c.h - c0.h) > 0.001f) failed += fail("Cancel must put the crop back as it was");
    if (ui_develop_crop_mode()) failed += fail("Cancel must leave the crop tool");
    return part_verdict("crop bar", failed);
}

// ---- 10: the photograph's own window ----

static int detach_part(APP_STATE *app)
{
    int failed = 0, fit_before = 0, fit_now = 0;
    fit_view(app);
    const float before = ui_develop_zoom(&fit_before);
    ui_shell_detach_preview(app, 1);
    // The shell is asked whether the window really came about. If it did not, the part is skipped
    // without counting a failure.
    if (!ui_shell_preview_detached(app)) {
        printf("detach: SKIP, the photograph could not be given its own window\n");
        return 0;
    }
    printf("detach: the photograph has its own window\n");
    redraw(app);
    if (!app->settings.detach_preview) failed += fail("detaching must be remembered");
    // This call also waits for the develop to finish, so the photograph is checked in its own
    // window before it is taken back.
    if (!selftest_ensure_photograph(app)) failed += fail("the photograph was lost on the way out");
    ui_shell_detach_preview(app, 0);
    redraw(app);
    if (ui_shell_preview_detached(app)) failed += fail("the photograph would not come back");
    if (app->settings.detach_preview) failed += fail("coming back must be remembered too");
    const float now = ui_develop_zoom(&fit_now);
    printf("detach: back in the column at %.2f, was %.2f\n", now, before);
    if (!selftest_ensure_photograph(app) || !(now > 0))
        failed += fail("the photograph was lost on the way back");
    else if (fit_before && !fit_now)
        failed += fail("a fitted photograph must still be fitted");
    return part_verdict("detach", failed);
}

// Runs the parts in a fixed order on one open photograph and adds up their failures. What the
// parts share (noise reduction, open sections, the zoom setting) is saved before the first of
// them. Returns 1 on a failure and 0 when the parts passed or no photograph could be opened.
int selftest_preview(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("preview: FAILED, there is no display\n");
        return 1;
    }
    ui_browser_tick(app);
    const char *frames[4] = {nullptr, nullptr, nullptr, nullptr};
    const int shown = ui_browser_list_paths(frames, 4);
    static char one[4096], two[4096];
    // The paths are copied into buffers of this function, so they do not depend on the browser's
    // list while the parts open photographs. An empty buffer marks a missing one.
    snprintf(one, sizeof one, "%s", shown > 0 && frames[0] ? frames[0] : "");
    snprintf(two, sizeof two, "%s", shown > 1 && frames[1] ? frames[1] : "");
    /* off before the first render is asked for, so that none is wasted */
    EDIT_PARAMS *kept = copy_of_edit();
    char kept_path[4096];
    snprintf(kept_path, sizeof kept_path, "%s", kept && ui_develop_path() ? ui_develop_path() : "");
    // The version is remembered beside the path, since both must match before the kept edit may go
    // back.
    const int kept_version = ui_develop_version();
    open_noise_off(app);
    if (!selftest_ensure_photograph(app) && one[0]) selftest_open_photograph(app, one);
    if (!ui_develop_is_open() || !ui_develop_edit()) {
        printf("preview: SKIP, no photograph is open\n");
        free(kept);
        return 0;
    }
    open_noise_off(app); /* ensuring may have opened another */
    // Saved before the first part, because the Info parts close the other sections and the zoom
    // part rewrites the setting.
    const int sections = ui_adjust_open_sections();
    const int32_t preserve = app->settings.preserve_zoom;
    ui_develop_zoom_fit(app);
    selftest_wait_preview(app);

    int failed = 0;
    // Without such a section info is -1, and both Info parts skip themselves.
    const int info = last_section_titled("Info");
    failed += keywords_part(app, info);
    failed += taken_part(app, info);
    // The sections come back right after the two parts that changed them, so the loupe parts run
    // with the user's own panel.
    ui_adjust_set_open_sections(app, sections);
    redraw(app);
    failed += handle_part(app);
    failed += effects_part(app, failed);
    failed += histogram_part(app);
    failed += crop_part(app);
    int ended = 0;
    if (shown < 2 || !one[0] || !two[0]) {
        printf("zoom: SKIP, the folder has %zu frames and this needs two\n", (size_t)(shown > 0 ? shown : 0));
        ended = 1;
    } else {
        // Done before the zoom part opens this photograph, so its first render there already goes
        // without noise reduction.
        saved_noise_off(two);
        failed += zoom_part(app, one, two);
        failed += bars_part(app);
        failed += crop_bar_part(app, &ended);
    }
    if (!ended) failed += detach_part(app);

    // The kept edit goes back only while the same photograph and version are open; otherwise it
    // would overwrite the edit of another one.
    if (kept && ui_develop_path() && strcmp(ui_develop_path(), kept_path) == 0 && ui_develop_version() == kept_version)
        ui_develop_apply(app, kept, 0);
    free(kept);
    app->settings.preserve_zoom = preserve;
    printf("preview: %s\n", failed ? "FAILED" : "ok");
    fflush(stdout);
    return failed ? 1 : 0;
}
