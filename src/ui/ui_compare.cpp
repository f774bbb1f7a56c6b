/* ui_compare: the Compare window (see ui_compare.h). UI thread; the state
 * is one file-static record that owns the frames' pictures.
 *
 * Sections: state and tags; geometry; building, opening, closing and
 * placing; drawing; the mouse; keys; thumbnail results. */
#include "ui_compare.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_theme.h"
#include "ui/ui_shell.h"
#include "ui/ui_text.h"

// ---- state and tags ----

struct COMPARE_SLOT {
    // A copy, so the caption, the marks and the job tag do not depend on the browser's list after
    // the window opens.
    CATALOG_ENTRY entry;        /* copy of the grid entry */
    ALLEGRO_BITMAP *picture;    /* NULL while none; owned */
    int unreadable;             /* the thumbnail could not be queued or made */
};

// Zeroed at start, so built is 0 and the functions that test it return early until
// ui_compare_build succeeds. Slots from count upwards stay zeroed, with a NULL picture.
static struct {
    int built;
    int window, canvas, close_button, detach_box;
    // ui_compare_draw compares these with a detached window's present size to notice that it was
    // resized.
    float laid_w, laid_h;       /* the size last laid out for */
    COMPARE_SLOT frames[COMPARE_FRAMES];
    int count;                  /* 0, or 2..4 */
    int current;
    float zoom;                 /* 1..16, on top of each frame's fit */
    float pan_x, pan_y;         /* picture fraction shown at each cell's centre */
    float press_x, press_y;     /* where the left button went down, or the last drag step */
    int dragging;               /* moved more than 4 s pixels since the press */
    // Only its low 5 bits reach a tag, so tags can repeat after 32 openings.
    unsigned opening;           /* counts the openings; part of the jobs' tags */
    APP_STATE *app;
} cv;

// Kept outside cv, so neither the build's clearing nor _ui_compare_forget resets it.
static void (*open_cursor_fn)(APP_STATE *app) = NULL;

void _ui_compare_set_open_cursor(void (*open_cursor)(APP_STATE *app))
{
    open_cursor_fn = open_cursor;
}

void _ui_compare_forget(void)
{
    // The pictures go before the record is cleared, since cv holds the owning pointers.
    for (COMPARE_SLOT &f : cv.frames)
        if (f.picture) al_destroy_bitmap(f.picture);
    cv = {};
}

/* A frame's thumbnail tag: the keep bit, the opening (5 bits), the slot
 * (2 bits) and the catalog row id (56 bits). */
#define TAG_ROW_BITS 56
// The 1 must be 64 bits wide: shifting a plain int by 56 is undefined.
#define TAG_ROW_MASK ((1ull << TAG_ROW_BITS) - 1)

// Packs the fields side by side, each masked so that it cannot spill into its neighbour. Opening
// 33, slot 2, row 7 gives the keep bit, 33 & 31 = 1 shifted by 58, 2 shifted by 56, and 7.
static uint64_t make_tag(int slot, int64_t row)
{
    return JOB_TAG_KEEP | ((uint64_t)(cv.opening & 31u) << 58) | ((uint64_t)(slot & 3) << TAG_ROW_BITS) |
           ((uint64_t)row & TAG_ROW_MASK);
}

// Rebuilt from the present state instead of stored, so ui_compare_handle_job can compare a
// result's whole tag with it and turn down one from an earlier opening.
uint64_t ui_compare_job_tag(int i)
{
    if (i < 0 || i >= cv.count) return 0;
    return make_tag(i, cv.frames[i].entry.id);
}

// Falls back to 1 for a missing app or a scale that is not positive, so sizes derived from it
// never collapse to zero.
static float scale_of(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

static void mark_dirty(void)
{
    if (cv.app) q_gui_mark_dirty(cv.app->gui);
}

// Walks all the slots, whatever count is, and clears entry and unreadable too. The bitmap must be
// destroyed before the memset wipes its pointer.
static void drop_pictures(void)
{
    for (int i = 0; i < COMPARE_FRAMES; i++) {
        if (cv.frames[i].picture) al_destroy_bitmap(cv.frames[i].picture);
        memset(&cv.frames[i], 0, sizeof cv.frames[i]);
    }
}

// ---- geometry ----

struct CELL {
    float top;            /* top of the caption band */
    float x, y, w, h;     /* the picture area */
};

/* Frame i's cell in a canvas of W by H at (0, 0): 1, or 0 without it. */
static int cell_of(int i, float W, float H, CELL *c)
{
    // Two or three frames share one row; four make a 2 by 2 grid. With scale 1, three frames and a
    // canvas of 1224 by 800, the gap is 6 and cw is (1224 - 24) / 3 = 400, so the cells start at x
    // = 6, 412 and 818. The row is 788 high, of which the caption band takes 24, leaving a picture
    // area of 764 from y = 30.
    if (i < 0 || i >= cv.count) return 0;
    const float s = scale_of(cv.app), g = 6.0f * s, f = 24.0f * s;
    const int columns = cv.count == 4 ? 2 : cv.count, rows = cv.count == 4 ? 2 : 1;
    const float cw = (W - (float)(columns + 1) * g) / (float)columns;
    const float rh = (H - (float)(rows + 1) * g) / (float)rows;
    const int column = i % columns, row = i / columns;
    c->top = g + (float)row * (rh + g);
    c->x = g + (float)column * (cw + g);
    c->y = c->top + f;
    c->w = cw;
    // On a very low canvas this can fall to zero or below; the mouse code tests the resulting
    // scale before dividing by it.
    c->h = rh - f;
    return 1;
}

// Reads the size from the widget each time, so hit tests and panning use the same cells as the
// drawing. On 0 the outputs are left unset.
static int canvas_size(float *W, float *H)
{
    Q_GUI_WIDGET *w = cv.app ? q_gui_get_widget(cv.app->gui, cv.canvas) : NULL;
    if (!w) return 0;
    *W = w->w;
    *H = w->h;
    return 1;
}

int ui_compare_picture_area(int i, float *x, float *y, float *w, float *h)
{
    float W, H;
    CELL c;
    if (!cv.built || !canvas_size(&W, &H) || !cell_of(i, W, H, &c)) return 0;
    if (x) *x = c.x;
    if (y) *y = c.y;
    if (w) *w = c.w;
    if (h) *h = c.h;
    return 1;
}

/* The scale that fits a picture of bw by bh into the cell. */
static float fit_of(const CELL *c, float bw, float bh)
{
    // Guards the divisions below; callers see 0 as no usable scale.
    if (bw <= 0 || bh <= 0) return 0;
    // The smaller ratio wins, so the whole picture shows at zoom 1. For 2048 by 1024 in a cell of
    // 400 by 764, the width gives 0.195 and the height 0.746, so 0.195 is used. Small pictures are
    // enlarged as well, which lets a lent grid thumbnail fill the cell like the full one.
    return fminf(c->h / bh, c->w / bw);
}

/* The frame whose cell holds the point (canvas coordinates), or -1. */
static int frame_at(float px, float py)
{
    float W, H;
    if (!canvas_size(&W, &H)) return -1;
    for (int i = 0; i < cv.count; i++) {
        CELL c;
        // Starts at c.top, so a click on the caption counts as one on its frame. The right and
        // bottom edges are exclusive, and a point in a gap belongs to no frame.
        if (cell_of(i, W, H, &c) && px >= c.x && px < c.x + c.w && py >= c.top && py < c.y + c.h) return i;
    }
    return -1;
}

int ui_compare_count(void)
{
    return cv.count;
}

int ui_compare_current(void)
{
    return cv.current;
}

void ui_compare_view(float *zoom, float *pan_x, float *pan_y)
{
    if (zoom) *zoom = cv.zoom;
    if (pan_x) *pan_x = cv.pan_x;
    if (pan_y) *pan_y = cv.pan_y;
}

ALLEGRO_BITMAP *ui_compare_picture(int i)
{
    return i >= 0 && i < cv.count ? cv.frames[i].picture : NULL;
}

int ui_compare_unreadable(int i)
{
    return i >= 0 && i < cv.count ? cv.frames[i].unreadable : 0;
}

void ui_compare_widgets(int *window, int *canvas, int *close, int *detach)
{
    // Tests built because the zeroed ids would otherwise read as widget 0.
    if (window) *window = cv.built ? cv.window : -1;
    if (canvas) *canvas = cv.built ? cv.canvas : -1;
    if (close) *close = cv.built ? cv.close_button : -1;
    if (detach) *detach = cv.built ? cv.detach_box : -1;
}

// ---- building, opening, closing and placing ----

static void on_window_close(int window_id, void *user)
{
    (void)window_id;
    // Takes the same path as the Close button, so the pictures are freed however the window is
    // closed.
    ui_compare_close((APP_STATE *)user);
}

int ui_compare_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (cv.built) {
        q_log(LOG_ERR, "ui_compare_build called twice");
        return -1;
    }
    // Loses no picture: slots are filled only while built is set, and _ui_compare_forget destroys
    // the pictures before it clears that flag.
    memset(&cv, 0, sizeof cv);
    cv.app = app;
    cv.zoom = 1.0f;
    cv.pan_x = cv.pan_y = 0.5f;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app);
    /* sized to the display each time it shows */
    cv.window = ui_shell_popup_window(ctx, "Compare", 400, 300, UI_POPUP_SIZED_LATER, on_window_close, app);
    if (cv.window < 0) return -1;
    // The widget rectangles here are placeholders; ui_compare_layout sets the real ones when the
    // window is placed.
    cv.canvas = q_gui_add_custom(ctx, cv.window, 0, 0, 16, 16, ui_compare_draw, app);
    cv.close_button = q_gui_add_button(ctx, cv.window, "Close", 0, 0, 80, 24 * s, 1, ui_compare_on_close, app);
    cv.detach_box = q_gui_add_checkbox(ctx, cv.window, "Detach", 0, 0, 140 * s, 24 * s,
                                       app->settings.detach_compare != 0, ui_compare_on_detach, app);
    if (cv.canvas < 0 || cv.close_button < 0 || cv.detach_box < 0) return -1;
    q_gui_widget_set_tooltip(ctx, cv.detach_box,
                             "Show the comparison in a window of its own, which can go to a second screen and be "
                             "sized there, as the loupe's Detach does. Remembered");
    q_gui_widget_set_tooltip(ctx, cv.canvas,
                             "Wheel to zoom every frame, drag to pan them all. Click a frame to make it the one the "
                             "keys rate and flag; click it again, or Enter, to open it");
    q_gui_custom_set_mouse(ctx, cv.canvas, ui_compare_mouse, app);
    q_gui_close_window(ctx, cv.window);
    // Set last, so a build that failed part way leaves the window unusable instead of half
    // working.
    cv.built = 1;
    return 0;
}

/* Brings the window's detached state to the setting; placed again after a
 * change. */
static void follow_detach_setting(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const int want = app->settings.detach_compare != 0;
    // Nothing to do when they already agree, which makes this cheap to call at every opening.
    if (q_gui_window_is_detached(ctx, cv.window) == want) return;
    if (want) {
        if (q_gui_window_detach(ctx, cv.window, Q_GUI_DETACH_RESIZABLE) != 0) {
            // The setting keeps the user's choice even though the window did not follow, so the
            // next opening tries again.
            app_state_set_status(app, "the comparison could not be given its own window");
            return;
        }
    } else if (q_gui_window_attach(ctx, cv.window) != 0) {
        app_state_set_status(app, "the comparison could not be brought back");
        return;
    }
    // A detached window is laid out at its own size and an attached one from the display, so the
    // old layout no longer fits.
    ui_compare_place(app);
}

int ui_compare_open(APP_STATE *app)
{
    if (!cv.built || !app || !app->gui) return 0;
    // Room for one more than can be compared, so that a fifth chosen frame is noticed and refused
    // rather than silently left out.
    CATALOG_ENTRY chosen[COMPARE_FRAMES + 1];
    const int n = ui_browser_copy_chosen_entries(chosen, COMPARE_FRAMES + 1);
    // Refused before anything is dropped, so a comparison already on show stays as it was.
    if (n < 2 || n > COMPARE_FRAMES) {
        app_state_set_status(app, "select two to four frames to compare them");
        return 0;
    }
    // The window may still hold an earlier comparison; its pictures must go before the slots are
    // filled again.
    drop_pictures();
    cv.app = app;
    cv.count = n;
    cv.current = 0;
    cv.zoom = 1.0f;
    cv.pan_x = cv.pan_y = 0.5f;
    cv.dragging = 0;
    // Must come before the loop, because make_tag puts the new number in each job's tag.
    cv.opening++;
    for (int i = 0; i < n; i++) {
        COMPARE_SLOT *slot = &cv.frames[i];
        slot->entry = chosen[i];
        // A job that was not queued brings no result, so its frame is marked at once instead of
        // waiting for ever on "Rendering...".
        if (jobs_submit_thumb(make_tag(i, slot->entry.id), slot->entry.path, slot->entry.version,
                              slot->entry.mtime, slot->entry.size, COMPARE_EDGE) != 0)
            slot->unreadable = 1;
    }
    ui_compare_place(app);
    q_gui_open_window(app->gui, cv.window);
    // The setting may have changed since the box was built, so the box is brought to it at each
    // opening.
    q_gui_checkbox_set_checked(app->gui, cv.detach_box, app->settings.detach_compare != 0);
    follow_detach_setting(app);
    q_gui_mark_dirty(app->gui);
    return 1;
}

// Jobs still running are not cancelled; ui_compare_handle_job takes their results and leaves them
// to be freed. Calling this again on a closed window does no harm, and a NULL app falls back to
// the one from the build or the last opening.
void ui_compare_close(APP_STATE *app)
{
    if (!cv.built) return;
    if (!app) app = cv.app;
    if (app && app->gui) q_gui_close_window(app->gui, cv.window);
    drop_pictures();
    // With count 0 the accessors turn down every index, in step with the emptied slots.
    cv.count = 0;
    cv.current = 0;
    cv.dragging = 0;
    if (app) q_gui_mark_dirty(app->gui);
}

int ui_compare_is_open(APP_STATE *app)
{
    return cv.built && app && app->gui && q_gui_window_is_open(app->gui, cv.window);
}

int ui_compare_is_detached(APP_STATE *app)
{
    return cv.built && app && app->gui && q_gui_window_is_detached(app->gui, cv.window);
}

void ui_compare_on_close(int widget_id, void *user)
{
    (void)widget_id;
    ui_compare_close((APP_STATE *)user);
}

void ui_compare_on_detach(int widget_id, int on, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    if (!cv.built || !app) return;
    app->settings.detach_compare = on ? 1 : 0;
    // Saved before the window moves, so the choice is remembered even when the move fails.
    app_settings_save(&app->settings);
    follow_detach_setting(app);
}

void ui_compare_layout(APP_STATE *app, float W, float H, float inset)
{
    if (!cv.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app), g = 6.0f * s, b = 24.0f * s;
    // From the top come the canvas, a gap, the button row, a gap and the inset. With scale 1, H =
    // 846 and inset 24, the canvas is 786 high, the buttons run from 792 to 816, and the last gap
    // ends at 822.
    const float ch = H - inset - b - 2.0f * g;
    q_gui_widget_set_rect(ctx, cv.canvas, 0, 0, W, ch > 1 ? ch : 1);
    q_gui_widget_set_rect(ctx, cv.detach_box, g, H - inset - b - g, 140.0f * s, b);
    q_gui_widget_set_rect(ctx, cv.close_button, W - g - 80.0f * s, H - inset - b - g, 80.0f * s, b);
    // The full window size, inset included, since ui_compare_draw compares it with the window's
    // own w and h.
    cv.laid_w = W;
    cv.laid_h = H;
}

void ui_compare_place(APP_STATE *app)
{
    if (!cv.built || !app || !app->gui || !app->display) return;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, cv.window);
    if (!win) return;
    if (q_gui_window_is_detached(ctx, cv.window)) {
        ui_compare_layout(app, win->w, win->h, 0);
        return;
    }
    const float dw = (float)al_get_display_width(app->display), dh = (float)al_get_display_height(app->display);
    // Rounded down to whole pixels: a display of 1920 by 1080 gives a window of 1843 by 1015 at
    // (38, 32).
    const float w = floorf(dw * 0.96f), h = floorf(dh * 0.94f);
    q_gui_window_set_rect(ctx, cv.window, floorf((dw - w) / 2.0f), floorf((dh - h) / 2.0f), w, h);
    ui_compare_layout(app, w, h, win->flags & Q_GUI_WINDOW_NO_TITLEBAR ? 0 : win->titlebar_h);
}

// ---- drawing ----


void ui_compare_draw(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!widget || !cv.built) return;
    // A detached window can be resized on its own, without the shell's layout running, so the
    // change is picked up here. The dirty mark asks for another frame with the new layout.
    if (app && app->gui && q_gui_window_is_detached(app->gui, cv.window)) {
        Q_GUI_WINDOW *win = q_gui_get_window(app->gui, cv.window);
        if (win && (win->w != cv.laid_w || win->h != cv.laid_h)) {
            ui_compare_layout(app, win->w, win->h, 0);
            q_gui_mark_dirty(app->gui);
        }
    }
    const float s = scale_of(app);
    al_draw_filled_rectangle(x, y, x + widget->w, y + widget->h, ui_theme_text_grey(NULL));
    int cx, cy, cw, ch;
    // Each cell narrows this rectangle for its picture and puts it back afterwards.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    if (cv.count == 0) return;
    const COLOUR_SCHEME *scheme = ui_theme_current();
    const ALLEGRO_COLOR accent = scheme->colours[UI_COLOUR_ACCENT], text = scheme->colours[UI_COLOUR_TEXT];
    for (int i = 0; i < cv.count; i++) {
        const COMPARE_SLOT *slot = &cv.frames[i];
        CELL c;
        if (!cell_of(i, widget->w, widget->h, &c)) continue;
        const float ax = x + c.x, ay = y + c.y;
        if (font) {
            // A rating outside 1 to 5 shows no stars. The number serves as the precision of
            // "%.*s", so 3 prints the first three characters of "*****".
            const int rating = slot->entry.rating >= 1 && slot->entry.rating <= 5 ? slot->entry.rating : 0;
            const char *flag = slot->entry.flag == 1 ? "  picked" : slot->entry.flag == -1 ? "  rejected" : "";
            char name[128], caption[256];
            snprintf(caption, sizeof caption, "%s  %.*s%s", ui_text_file_name(slot->entry.path, 100, name, sizeof name),
                     rating, "*****", flag);
            // Drawn before the clip is narrowed, because the caption lies above the picture area.
            q_gui_draw_text(font, i == cv.current ? accent : text, ax, y + c.top + 4.0f * s, 0, caption);
        }
        /* clip to the picture area within what was already clipped */
        int x0 = (int)floorf(ax), y0 = (int)floorf(ay);
        // Rounded outwards, as the top left corner is rounded down, so pixels the cell only partly
        // covers are not cut off.
        int x1 = (int)ceilf(ax + c.w), y1 = (int)ceilf(ay + c.h);
        if (x0 < cx) x0 = cx;
        if (y0 < cy) y0 = cy;
        if (x1 > cx + cw) x1 = cx + cw;
        if (y1 > cy + ch) y1 = cy + ch;
        // A cell wholly outside the earlier clip gets an empty rectangle, not one of negative
        // size.
        al_set_clipping_rectangle(x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0);
        if (slot->picture) {
            const float bw = (float)al_get_bitmap_width(slot->picture);
            const float bh = (float)al_get_bitmap_height(slot->picture);
            const float k = fit_of(&c, bw, bh) * cv.zoom;
            // Puts the picture's pan fraction at the cell's centre. For a cell 400 wide and a
            // picture drawn 800 wide, pan 0.5 puts the left edge at 200 - 400 = -200, and pan 0.25
            // puts it at 0, showing the left half.
            al_draw_scaled_bitmap(slot->picture, 0, 0, bw, bh, ax + c.w / 2.0f - bw * k * cv.pan_x,
                                  ay + c.h / 2.0f - bh * k * cv.pan_y, bw * k, bh * k, 0);
        } else if (font) {
            const char *what = slot->unreadable ? "could not be read" : "Rendering...";
            al_draw_text(font, text, ax + c.w / 2.0f, ay + (c.h - (float)al_get_font_line_height(font)) / 2.0f,
                         ALLEGRO_ALIGN_CENTRE, what);
        }
        al_set_clipping_rectangle(cx, cy, cw, ch);
        // Comes after the clip is restored, as the frame lies 2 pixels outside the picture area.
        if (i == cv.current)
            al_draw_rectangle(ax - 2.0f, ay - 2.0f, ax + c.w + 2.0f, ay + c.h + 2.0f, accent, 2.0f * s);
    }
}

// ---- the mouse ----

static void open_current(APP_STATE *app)
{
    if (cv.current < 0 || cv.current >= cv.count) return;
    const CATALOG_ENTRY e = cv.frames[cv.current].entry; /* the close frees the frames */
    // Looked up before the close, so a frame the browser no longer lists leaves the comparison
    // open.
    const int index = ui_browser_find(e.id, e.version);
    if (index < 0) return;
    ui_compare_close(app);
    ui_browser_choose_version(app, e.path, e.version); /* chosen alone, as the window showed it */
    if (open_cursor_fn)
        open_cursor_fn(app);
    else
        ui_shell_open_cursor(app);
}

int ui_compare_mouse(int widget_id, const Q_GUI_MOUSE_EVENT *event, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    if (!cv.built || !event) return 0;
    float W, H;
    if (!canvas_size(&W, &H)) return 0;
    const float s = scale_of(app);
    const float px = event->x, py = event->y;
    switch (event->type) {
    case Q_GUI_MOUSE_WHEEL: {
        const int i = frame_at(px, py);
        CELL c;
        // Without a picture there is no size to zoom about, so the event is reported as not
        // handled.
        if (i < 0 || !cv.frames[i].picture || !cell_of(i, W, H, &c)) return 0;
        const float bw = (float)al_get_bitmap_width(cv.frames[i].picture);
        const float bh = (float)al_get_bitmap_height(cv.frames[i].picture);
        const float k = fit_of(&c, bw, bh) * cv.zoom;
        if (k <= 0) return 0;
        // The factors are inverses, so a step in and a step out cancel: 1 goes to 1.25 and back to
        // 1.
        float z = cv.zoom * (event->wheel < 1 ? 0.8f : 1.25f);
        z = z < 1.0f ? 1.0f : z > COMPARE_ZOOM_MAX ? COMPARE_ZOOM_MAX : z;
        // Exact comparison works because the clamp above assigns 1.0f itself. At the fit the whole
        // picture shows, so it is centred again.
        if (z == 1.0f) {
            cv.pan_x = cv.pan_y = 0.5f;
        } else {
            /* the picture fraction under the pointer stays there */
            const float ux = (px - (c.x + c.w / 2.0f)) / (bw * k) + cv.pan_x;
            const float uy = (py - (c.y + c.h / 2.0f)) / (bh * k) + cv.pan_y;
            // The pointer's distance from the centre is (ux - pan) times the drawn width, so ux -
            // pan must shrink as the zoom grows. With pan 0.5, ux 0.75 and zoom 1 to 1.25, the new
            // pan is -0.25 / 1.25 + 0.75 = 0.55.
            cv.pan_x = (cv.pan_x - ux) * cv.zoom / z + ux;
            cv.pan_y = (cv.pan_y - uy) * cv.zoom / z + uy;
        }
        // Stored only now, since the pan formulas need the old zoom.
        cv.zoom = z;
        mark_dirty();
        return 1;
    }
    case Q_GUI_MOUSE_PRESS:
        if (event->button != 1) return 0;
        cv.press_x = px;
        cv.press_y = py;
        cv.dragging = 0;
        return 1;
    case Q_GUI_MOUSE_DRAG: {
        const float dx = px - cv.press_x, dy = py - cv.press_y;
        // Compares squares to avoid a root: at scale 2 the limit is 8 pixels, or 64. The press
        // point stays put below it, so small moves add up and the first pan covers the whole
        // distance.
        if (!cv.dragging && dx * dx + dy * dy < 16.0f * s * s) return 1;
        cv.dragging = 1;
        // Pixels become a picture fraction through one frame's drawn size: the current one's, or
        // frame 0's while the current one has no picture. If that has none either, nothing pans.
        int ref = cv.current >= 0 && cv.current < cv.count && cv.frames[cv.current].picture ? cv.current : 0;
        CELL c;
        ALLEGRO_BITMAP *bmp = cv.count > 0 ? cv.frames[ref].picture : NULL;
        if (bmp && cell_of(ref, W, H, &c)) {
            const float bw = (float)al_get_bitmap_width(bmp), bh = (float)al_get_bitmap_height(bmp);
            const float k = fit_of(&c, bw, bh) * cv.zoom;
            if (k > 0) {
                // Subtracting makes the picture follow the pointer: 80 pixels to the right on a
                // picture drawn 800 wide lowers pan by 0.1. The limits keep the cell's centre on
                // the picture.
                cv.pan_x = fminf(1.0f, fmaxf(0.0f, cv.pan_x - dx / (bw * k)));
                cv.pan_y = fminf(1.0f, fmaxf(0.0f, cv.pan_y - dy / (bh * k)));
            }
            mark_dirty();
        }
        // The next step is measured from here, so each drag event adds only its own movement.
        cv.press_x = px;
        cv.press_y = py;
        return 1;
    }
    case Q_GUI_MOUSE_RELEASE: {
        if (event->button != 1) return 0;
        const int i = frame_at(px, py);
        // A release that ends a drag must neither select nor open a frame.
        if (cv.dragging || i < 0) {
            cv.dragging = 0;
            return 0;
        }
        // open_current may close the window and clear the frames, so nothing after it uses them.
        if (i == cv.current) {
            open_current(app);
        } else {
            cv.current = i;
            mark_dirty();
        }
        return 1;
    }
    default: return 0;
    }
}

// ---- keys ----

static int key_is(const APP_STATE *app, const char *id, const ALLEGRO_EVENT *event)
{
    return shortcut_event_is_id(&app->shortcuts, id, event);
}

int ui_compare_handle_key(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    // A valid current also means count is above 0, which the remainders below rely on.
    if (!ui_compare_is_open(app) || !event || cv.current < 0 || cv.current >= cv.count) return 0;
    COMPARE_SLOT *slot = &cv.frames[cv.current];
    static const char *const rates[6] = {"rate-0", "rate-1", "rate-2", "rate-3", "rate-4", "rate-5"};
    for (int r = 0; r <= 5; r++) {
        if (!key_is(app, rates[r], event)) continue;
        // The browser makes the mark; the copy here follows only when it reports success, so the
        // caption does not show a mark that was not made. The key counts as handled either way.
        if (ui_browser_mark_version(app, slot->entry.id, slot->entry.version, r, -1, UI_BROWSER_KEEP_FLAG)) {
            slot->entry.rating = r;
            mark_dirty();
        }
        return 1;
    }
    static const struct {
        const char *id;
        int flag;
    } flags[3] = {{"flag-pick", 1}, {"flag-reject", -1}, {"flag-clear", 0}};
    for (const auto &f : flags) {
        if (!key_is(app, f.id, event)) continue;
        // Here -1 is a real flag value, rejected, which is why the rating call above passes
        // UI_BROWSER_KEEP_FLAG instead.
        if (ui_browser_mark_version(app, slot->entry.id, slot->entry.version, -1, -1, f.flag)) {
            slot->entry.flag = f.flag;
            mark_dirty();
        }
        return 1;
    }
    if (key_is(app, "cursor-left", event) || key_is(app, "cursor-up", event)) {
        // Adding count first keeps the left side from going negative: with three frames, 0 goes to
        // 2. Up and down step through the frames in order too, even in the 2 by 2 grid.
        cv.current = (cv.current + cv.count - 1) % cv.count;
        mark_dirty();
        return 1;
    }
    if (key_is(app, "cursor-right", event) || key_is(app, "cursor-down", event)) {
        cv.current = (cv.current + 1) % cv.count;
        mark_dirty();
        return 1;
    }
    if (key_is(app, "open-in-loupe", event)) {
        open_current(app);
        return 1;
    }
    return 0;
}

// ---- thumbnail results ----

int ui_compare_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_THUMB) return 0;
    const uint64_t tag = result->tag;
    if (tag & JOB_TAG_KEEP) {
        /* one of this window's own: used when it belongs to a frame of this
         * opening, freed by the dispatcher in every case */
        const int slot = (int)((tag >> TAG_ROW_BITS) & 3);
        // The whole tag must match, opening and row included. A stale result still returns 1, so
        // it never reaches the browser.
        if (!ui_compare_is_open(app) || slot >= cv.count || ui_compare_job_tag(slot) != tag) return 1;
        COMPARE_SLOT *s = &cv.frames[slot];
        if (result->bitmap) {
            al_convert_bitmap(result->bitmap);
            // The slot may hold a lent grid thumbnail, which the full picture replaces.
            if (s->picture) al_destroy_bitmap(s->picture);
            s->picture = result->bitmap;
            // The window owns the bitmap from here; clearing the result's pointer keeps the
            // dispatcher from freeing it.
            result->bitmap = NULL;
            s->unreadable = 0;
        } else {
            // A lent picture stays on show, as the message is drawn only in a cell without one.
            s->unreadable = 1;
        }
        q_gui_mark_dirty(app->gui);
        return 1;
    }
    /* the browser's grid thumbnail: lent to an empty cell of the same
     * photograph, and left for the browser */
    if (!ui_compare_is_open(app) || !result->bitmap) return 0;
    for (int i = 0; i < cv.count; i++) {
        COMPARE_SLOT *s = &cv.frames[i];
        // A grid result is matched by its tag against the bare row id, without opening or slot
        // bits.
        if ((uint64_t)s->entry.id != tag) continue;
        if (!s->picture) {
            // Cloned because the browser still gets the original. If the clone fails, the cell
            // simply stays without a picture.
            s->picture = al_clone_bitmap(result->bitmap);
            if (s->picture) al_convert_bitmap(s->picture);
            q_gui_mark_dirty(app->gui);
        }
        break;
    }
    return 0;
}

// ---- hand-over to the shell ----

/* Until the shell opens photographs itself: the grid cursor's photograph
 * goes to the develop view and the loupe is shown. The shell's own
 * definition replaces this one. */
__attribute__((weak)) void ui_shell_open_cursor(APP_STATE *app)
{
    const char *path = ui_browser_cursor_path();
    if (!app || !path) return;
    // The view changes only once the develop view has taken the photograph, so a failed open
    // leaves the user where they were.
    if (ui_develop_open_version(app, path, ui_browser_cursor_version()) != 0) return;
    app->view = 1;
    app->relayout = 1;
    if (app->gui) q_gui_mark_dirty(app->gui);
}
