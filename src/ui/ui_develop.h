/* ui_develop: the develop view, where one photograph version is opened in
 * the loupe and edited. It owns the open photograph (the decoded RAW_IMAGE,
 * its base, reduced preview and full-frame images, the edit, metadata and
 * undo history), opens it through a develop job while the cached thumbnail
 * is shown, keeps a few closed photographs decoded for a quick return,
 * renders the edit (quick renders on the UI thread, render jobs on the
 * loupe workers), shows the result through the monitor profile or the
 * soft proof, and places the photograph on the screen (zoom, pan,
 * scrollbars, the maps between screen and photograph positions).
 *
 * UI thread only; the state is one file-static instance. Render jobs read
 * the photograph, its images and the proof they were given: the view never
 * frees those while a render is out (they wait on retired lists). */
#ifndef UI_DEVELOP_H
#define UI_DEVELOP_H

#include <allegro5/allegro.h>
#include <cstddef>

struct APP_STATE;
struct JOB_RESULT;
struct EDIT_PARAMS;
struct PIPE_IMAGE;
struct PIPE_HISTOGRAM;
struct RAW_IMAGE;
struct EDIT_HISTORY;
struct PHOTO_META;
struct EDIT_PLUGIN_SLOT;
struct GEOMETRY_MAP;
struct EDIT_REGION;
struct EDIT_CROP;
struct GUIDE_LINE;
struct Q_GUI_CTX;
struct Q_GUI_WIDGET;
struct ALLEGRO_BITMAP;
struct ALLEGRO_FONT;

// ---- the loupe widget and its layout ----

/* Creates the loupe widget and its two scrollbars in the window: 0, or -1
 * after logging why. */
int ui_develop_init(APP_STATE *app, int window_id);
/* Stores the rectangle (window content coordinates) given to the loupe and
 * its scrollbars together and places them. */
void ui_develop_layout(APP_STATE *app, float x, float y, float w, float h);
/* The loupe's draw callback (user is the APP_STATE, may be NULL; font NULL
 * draws no text). */
void draw_loupe(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);
/* A label box (black, alpha 150) with its text; align 2 puts the box left
 * of x. */
void ui_develop_draw_label(ALLEGRO_FONT *font, float x, float y, int align, const char *text);
/* A line between two source-fraction points in 16 mapped segments. */
void ui_develop_draw_mapped_line(float x0, float y0, float x1, float y1, ALLEGRO_COLOR colour, float thickness);
/* A handle at a source-fraction point, filled or hollow, size times 5 px. */
void ui_develop_draw_handle(float x, float y, int filled, float size);
/* A radial region's ellipse at scale times its radii, 72 mapped segments. */
void ui_develop_draw_ellipse(const EDIT_REGION *region, float scale, ALLEGRO_COLOR colour, float thickness);

// ---- opening and closing ----

/* Opens a photograph version (0 the photograph itself): 0 when opened or
 * opening, -1 on failure (the title line then carries the reason). */
int ui_develop_open_version(APP_STATE *app, const char *path, int version);
/* ui_develop_open_version with version 0. */
int ui_develop_open(APP_STATE *app, const char *path);
/* ui_develop_open_version for a photograph the view opens because it came
 * under the grid's cursor, not because it was asked for: a failure to
 * decode it puts its reason on the status line only when the line is
 * empty, never over another message. */
int ui_develop_follow_version(APP_STATE *app, const char *path, int version);
/* Offered every job result first: non-zero when it took the result (the
 * develop, full-frame and render kinds, always), 0 for any other kind or a
 * NULL result. A taken result is still freed by the caller. */
int ui_develop_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Closes the open photograph, keeping its decoded data when the settings
 * allow. */
void ui_develop_close(APP_STATE *app);
/* Frees every kept photograph (through the retire rules); 0. */
int ui_develop_drop_kept(void);
/* At shut-down, when no render can be out any more: frees everything the
 * renders left retired. */
void ui_develop_free_retired(void);

// ---- changes, history and saving ----

/* Every change of the open edit comes here: edit is a changed copy of
 * ui_develop_edit(), kind the change kind (changes of one kind not 0 in a
 * row are one undo step; 9 the crop tool; 19, 35 and 36 keep the edit's
 * auto modes). Decides what to re-render, sanitises and records the edit
 * and marks it dirty; the render job, auto sync and the sidecar write
 * follow 0.25 s after the last change (ui_develop_tick). */
void ui_develop_change(APP_STATE *app, const EDIT_PARAMS *edit, unsigned kind);
/* ui_develop_change with a state, an edit and a photograph open. */
void ui_develop_apply(APP_STATE *app, const EDIT_PARAMS *edit, unsigned kind);
/* Writes the sidecar (the photograph's, or a virtual copy's version
 * entry), then the catalog's metadata and capture time and the XMP file.
 * 0, or -1 when the sidecar could not be written: the edit stays dirty, the
 * status line says so once and a recovery copy is kept in the per-user
 * data folder. app may be NULL. */
int ui_develop_save(APP_STATE *app);
/* ui_develop_save when a photograph is open and dirty. */
void ui_develop_save_if_dirty(APP_STATE *app);
/* One history step back or forward, or to index: 1 when it moved. */
int ui_develop_undo(APP_STATE *app);
int ui_develop_redo(APP_STATE *app);
int ui_develop_history_jump(APP_STATE *app, int index);
/* The open photograph's history, NULL when nothing is open. */
const EDIT_HISTORY *ui_develop_history(void);
/* The next change makes a new undo step even with the same kind. */
void ui_develop_history_break(void);
/* Keeps the open edit as a snapshot in the sidecar: its index, or -1. */
int ui_develop_take_snapshot(APP_STATE *app, const char *name);
/* Applies a kept snapshot as one undo step: 1, or 0. */
int ui_develop_restore_snapshot(APP_STATE *app, int index);
/* 1 when a photograph is open and the snapshot was deleted. */
int ui_develop_delete_snapshot(APP_STATE *app, int index);
/* The open photograph's metadata while it is decoded, else NULL. */
const PHOTO_META *ui_develop_meta(void);
/* Replaces the metadata when it differs: dirty, written by the tick 0.25 s
 * later, nothing rendered. */
void ui_develop_set_meta(APP_STATE *app, const PHOTO_META *meta);
/* Every event of the display: follows whether the left button is held. */
void ui_develop_track_button(const ALLEGRO_EVENT *event);
/* The edit or metadata differ from what was written. */
int ui_develop_dirty(void);
/* An edit the open photograph's sidecar does not hold because its last
 * write failed: the photograph's file name, why the write failed in words
 * ("the disk is full") and whether the recovery copy holds that edit. */
struct DEVELOP_UNWRITTEN {
    char name[256];
    char cause[200];
    int kept;
};
/* 1 with out filled while the open edit is dirty and the last write of it
 * failed; 0 (out emptied) when every change is written or only waits for
 * its quiet time. out may be NULL. */
int ui_develop_unwritten(DEVELOP_UNWRITTEN *out);

// ---- renders ----

/* A render of the open edit: a quick render of the reduced preview on the
 * UI thread when quick (or when nothing is shown yet), then a render job
 * of the base or full frame; without a loupe worker a full render on the
 * UI thread. 0 or -1. */
int ui_develop_render(APP_STATE *app, int quick);
/* Renders on the UI thread now (quick: the reduced preview). 0 or -1. */
int ui_develop_render_now(APP_STATE *app, int quick);
/* The image a render starts from (NULL without one or without a decoded
 * photograph) and, in *edit, the edit it applies: the open edit itself, or
 * scratch filled with a changed copy. */
PIPE_IMAGE *ui_develop_render_input(int quick, EDIT_PARAMS *scratch, const EDIT_PARAMS **edit);
/* Makes a rendered image (taken whatever the outcome) the shown one; 0 or
 * -1. bitmap (taken) is the job's display bitmap or NULL, histogram the
 * job's or NULL. */
int ui_develop_show_render(APP_STATE *app, PIPE_IMAGE *image, int uses_open_edit, float scale, int keep,
                           ALLEGRO_BITMAP *bitmap, const PIPE_HISTOGRAM *histogram, int proofed);
/* The display bitmap of a rendered image: without bitmap one is made from
 * image (through the edit's output-stage plug-ins when edit is given and
 * has any); then, unless no_proof, the soft proof (before view off) or the
 * monitor transform is applied, and it is uploaded. NULL on failure. A
 * given bitmap is taken. */
ALLEGRO_BITMAP *ui_develop_image_bitmap(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, ALLEGRO_BITMAP *bitmap,
                                        int no_proof);
/* Whether the loupe magnifies the base past its own resolution. */
int ui_develop_full_frame_wanted(void);
/* At draw time: runs a due quick render or redisplay; 1 when one was due. */
int ui_develop_quick_render(void);
/* Non-zero when a quick render or a redisplay waits for the next frame. */
int ui_develop_redraw_pending(void);
/* 1 when no render is pending, due or awaited. */
int ui_develop_idle(void);
/* Once per idle turn: a lapsed notice, the full-frame check, and 0.25 s
 * after the last change auto sync, the render job and the sidecar write;
 * non-zero when it did something that needs a redraw. */
int ui_develop_tick(APP_STATE *app);
/* With a decoded photograph a render with a quick render; marks the
 * context for redrawing. */
void ui_develop_rerender(APP_STATE *app);
/* The same when the open, decoded photograph's path is path. */
void ui_develop_rerender_path(APP_STATE *app, const char *path);
/* The reduced preview's long edge: below 256 or unchanged is ignored. */
void ui_develop_set_preview_edge(APP_STATE *app, int edge);
int ui_develop_preview_edge(void);
/* Milliseconds of the last quick render; 0 after the edge changed. */
double ui_develop_quick_render_ms(void);
/* The clipping overlay of a float image: a memory bitmap of its size,
 * (255, 30, 30, 230) where the largest channel is at least 0.9999, (40,
 * 110, 255, 230) where it is at most 0.00015, else transparent; NULL on
 * failure. The caller owns it. */
ALLEGRO_BITMAP *ui_develop_clipping_bitmap(const PIPE_IMAGE *image);

// ---- monitor profile and soft proof ----

/* Soft proof on or off (ui_develop_build_soft_proof); 0 for a NULL state. */
int ui_develop_set_soft_proof(APP_STATE *app, int on);
/* Builds or drops the soft proof from the settings; sets the status line.
 * Whether a soft proof is in force. */
int ui_develop_build_soft_proof(APP_STATE *app, int on);
int ui_develop_soft_proof(void);
/* Builds the view transform from the settings' display profile; sets the
 * status line. Whether a monitor transform is in force. */
int ui_develop_apply_monitor_profile(APP_STATE *app);
/* Reads a display profile file without blocking: a regular file of 1 byte
 * to 16 MiB that holds an ICC profile. 1 with *bytes (caller frees) and
 * *size, else 0. */
int ui_develop_read_profile(const char *path, unsigned char **bytes, size_t *size);

// ---- zoom, pan and the maps ----

void ui_develop_zoom_fit(APP_STATE *app);
void ui_develop_zoom_actual(APP_STATE *app);
/* Multiplies the zoom by factor about the view's centre (the zoom-in and
 * zoom-out keys). */
void ui_develop_zoom_step(APP_STATE *app, float factor);
/* Zoom about a screen point; the zoom is held to 0.02..16. ctx may be
 * NULL (then the scrollbars are not laid out). */
void ui_develop_zoom_at(Q_GUI_CTX *ctx, float zoom, float x, float y);
/* The zoom (0 without a shown bitmap) and, when fit is given, the fit flag. */
float ui_develop_zoom(int *fit);
/* Whether each scrollbar is shown; outputs may be NULL. */
void ui_develop_scrollbars(int *horizontal, int *vertical);
/* Places the loupe and its scrollbars for the current zoom. */
void ui_develop_layout_scrollbars(Q_GUI_CTX *ctx);
/* The scrollbars' callback (user is the Q_GUI_CTX). */
void ui_develop_on_scroll(int scrollbar_id, double pos, void *user);
/* Pans by a pointer movement of (dx, dy) screen pixels. */
void ui_develop_pan_by(Q_GUI_CTX *ctx, float dx, float dy);
/* The view's centre as fractions of the bitmap; 1 in view state 2. */
int ui_develop_view_centre(float *x, float *y);
/* The displayed image clipped to the view; 0 without one. */
int ui_develop_image_rect(float *x, float *y, float *w, float *h);
/* Screen point to source fractions of the base image; 1 when mapped. */
int ui_develop_map_from_screen(float x, float y, float *u, float *v);
/* Source fractions to a screen point; 1 when mapped (even off the image). */
int ui_develop_map_to_screen(float u, float v, float *x, float *y);
/* ui_develop_map_from_screen refusing points off the shown image. */
int ui_develop_pick_point(float x, float y, float *u, float *v);
int ui_develop_screen_to_image(float x, float y, float *u, float *v);
int ui_develop_image_to_screen(float u, float v, float *x, float *y);
/* Source-fraction position of handle 1..6 of a region; 1 when that region
 * kind has it and there is a base image. */
int ui_develop_region_handle_at(const void *region, int handle, float *x, float *y);
/* Crop edges under a point: 1 left, 2 right, 4 top, 8 bottom. */
int ui_develop_crop_edges_at(float x, float y, float left, float top, float w, float h);
/* Pointer shape over the loupe: 0 the arrow, 1 the picker, 2 precision,
 * 3 move, 4 + edge bits a resize. */
int ui_develop_hit_test(float x, float y);
/* Screen position of handle 1..6 of the selected region; 0 without one. */
int ui_develop_region_handle_pos(int handle, float *x, float *y);
/* A guide's two ends (source fractions) on the screen through map; 0
 * without a shown bitmap or displayed size. */
int ui_develop_guide_on_screen(const GEOMETRY_MAP *map, const GUIDE_LINE *guide, float *x0, float *y0, float *x1,
                               float *y1);

// ---- the mouse ----

/* Every mouse event and key character the shell offers the loupe: the
 * split line, the straighten line, the guides, the crop tool, then
 * panning, wheel zoom and the zoom keys. 1 when taken. */
int ui_develop_mouse(APP_STATE *app, const ALLEGRO_EVENT *event);
/* The guides tool's share of the events; non-zero when taken. A right
 * click removes the nearest guide. */
int ui_develop_guides_event(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Fits the edit's perspective and angle to the guides drawn and says how. */
void ui_develop_apply_guides(APP_STATE *app);

// ---- tools and display modes ----

/* Switches that re-render do so only with a decoded photograph; a NULL
 * state does only what needs no drawing. */
void ui_develop_set_before(APP_STATE *app, int on);
int ui_develop_before(void);
/* 0 off, 1 the split line, 2 side by side (above 2: 0); says so on the
 * status line. */
void ui_develop_set_compare(APP_STATE *app, unsigned mode);
int ui_develop_compare_mode(void);
void ui_develop_set_clipping(APP_STATE *app, int on);
int ui_develop_clipping(void);
/* The crop tool: the whole frame is rendered and the crop drawn over it;
 * leaving it forgets the guides. */
void ui_develop_set_crop_mode(APP_STATE *app, int on);
int ui_develop_crop_mode(void);
/* Puts back the crop the tool was entered with (one step of kind 9) and
 * leaves the tool. */
void ui_develop_crop_cancel(APP_STATE *app);
/* Width / height the crop keeps; 0 or less: free. A crop of that shape
 * (either way round) keeps it, in pixels, through every change of the
 * frame made through ui_develop_change (straighten, level, upright,
 * perspective, guides, turns) that leaves the crop rectangle itself
 * alone; a quarter turn turns it on its side. */
void ui_develop_set_crop_aspect(float aspect);
float ui_develop_crop_aspect(void);
/* The crop c (fractions of a frame of fw x fh pixels) remade with the
 * shape aspect (width / height in pixels): the same centre and the same
 * area in pixels, made smaller to fit the frame when it would not, then
 * shifted inside it. 1 with the result in *out; 0 (*out = c) without a
 * crop, an aspect or a frame size. */
int ui_develop_crop_reshape(const EDIT_CROP *c, float aspect, float fw, float fh, EDIT_CROP *out);
/* The full frame in pixels (after turns, straighten and perspective,
 * before the crop rectangle) that edit gives the open photograph: 1 with
 * *fw x *fh, 0 without a decoded photograph. */
int ui_develop_frame_size(const EDIT_PARAMS *edit, float *fw, float *fh);
/* Screen point of the crop rectangle: left (1), right (2) or middle
 * across, top (4), bottom (8) or middle down; 0 without the tool or a
 * shown bitmap. */
int ui_develop_crop_edge_pos(int edges, float *x, float *y);
void ui_develop_set_straighten(APP_STATE *app, int on);
int ui_develop_straighten(void);
/* Guides exist only inside the crop tool; switching clears them. */
void ui_develop_set_guides(APP_STATE *app, int on);
int ui_develop_guides(void);
int ui_develop_guide_count(void);
/* Levels and uprights the photograph from the straight edges of its
 * base: the edges used, or -1 (said on the status line). */
int ui_develop_auto_upright(APP_STATE *app);
void ui_develop_set_pick_white(APP_STATE *app, int on);
int ui_develop_pick_white(void);
/* A colour pick for row of plug-in id; done is called with the state
 * when the pick ends. */
void ui_develop_pick_plugin_colour(APP_STATE *app, const char *id, int row, void (*done)(APP_STATE *app));
/* Whether a plug-in pick runs (id NULL: any; row below 0: any row). */
int ui_develop_picking_plugin_colour(const char *id, int row);
void ui_develop_set_pick_instance(APP_STATE *app, int n);
int ui_develop_pick_instance(void);
void ui_develop_pick_region_colour(APP_STATE *app, int region, void (*done)(APP_STATE *app));
int ui_develop_picking_region_colour(void);
/* Ends every picker and pick; whether any was on. */
int ui_develop_cancel_pick(APP_STATE *app);
/* Spot editing; kind 0 spot, 1 heal, 2 clone, 3 red eye (others keep it). */
void ui_develop_set_spot_mode(APP_STATE *app, int on, int kind);
int ui_develop_spot_mode(void);
int ui_develop_spot_kind(void);
void ui_develop_select_spot(int index);
int ui_develop_selected_spot(void);
void ui_develop_set_region_mode(APP_STATE *app, int on);
int ui_develop_region_mode(void);
/* Selects a region (-1 or out of range: none); the index kept. */
int ui_develop_select_region(APP_STATE *app, int index);
int ui_develop_selected_region(void);
/* Sizes above 0 are held to 2, flows above 0 to 1; 0 or less: unchanged. */
void ui_develop_set_brush(float size, float flow);
/* 0.08 and 0.5 until set; outputs may be NULL. */
void ui_develop_brush(float *size, float *flow);
int ui_develop_set_show_mask(APP_STATE *app, int on);
int ui_develop_show_mask(void);
/* The export's watermark slots (at most 12) laid over the loupe while the
 * marks are shown; leave_own_out switches the photograph's own slots with
 * a mark's id off meanwhile. */
void ui_develop_set_export_watermarks(APP_STATE *app, const EDIT_PLUGIN_SLOT *slots, int count, int leave_own_out);
void ui_develop_show_export_marks(APP_STATE *app, int on);
int ui_develop_export_marks_shown(void);

// ---- local tools, pickers and mark handles (ui_develop_local.cpp) ----

struct EDIT_SPOT;
struct PLUGIN_MARK;

/* Lays dabs of the loupe's brush into a brush region towards (u, v), one
 * every 30 % of the brush radius: the number laid (1 for a first dab), -1
 * as soon as the region is full; 0 without a base image. */
int ui_develop_brush_stroke(EDIT_REGION *region, float u, float v, int first);
/* The spot whose centre or (heal and clone) source lies within its radius
 * of (u, v), the last in the list winning; *which 1 centre, 2 source; -1
 * for none. bw0 x bh0 the base image's size. */
int ui_develop_spot_hit(const EDIT_PARAMS *edit, float bw0, float bh0, float u, float v, int *which);
/* A new spot of kind at (u, v) with like's radius, soft edge and strength
 * when given; heal and clone copy from half a radius to the right, or to
 * the left past the edge. */
void ui_develop_new_spot(EDIT_SPOT *spot, int kind, float u, float v, const EDIT_SPOT *like);
/* The mean of the 7 x 7 block of base around (u, v) inside the image: 1
 * with mean, 0 no pixel inside, -1 more than half of them clipped (a
 * channel at 0.98 or more), -2 a mean below 0.0001. */
int ui_develop_white_sample(const PIPE_IMAGE *base, float u, float v, float mean[3]);
/* The mean linear colour of the developed reduced preview around a screen
 * point: 1, or 0 (off the image; "the colour could not be read"). */
int ui_develop_read_colour(APP_STATE *app, float x, float y, float rgb[3]);
/* Ends a plug-in colour pick: renders again and calls its done function. */
void ui_develop_end_plugin_pick(APP_STATE *app);
/* Rebuilds the mark handles when the slots, shown size or export marks
 * changed; the handle under a screen point (topmost draggable), -1 none. */
void ui_develop_refresh_handles(void);
int ui_develop_handle_at(float x, float y);
/* Screen centre of the first mark handle of the open edit's plug-in slot;
 * 0 when that slot has none on the loupe. */
int ui_develop_plugin_handle_pos(int slot, float *x, float *y);
/* Renders one slot's mark alone (at most 1600 px on the longer side) as
 * the drag preview's mark: 0, or -1. */
int ui_develop_render_slot_overlay(const EDIT_PARAMS *edit, int slot, int width, int height);
void ui_develop_drop_drag_preview(void);
/* New pixels at the next draw: a redisplay of the last render when it is
 * the reduced preview's, else a quick render. */
void ui_develop_request_redisplay(APP_STATE *app);

// ---- the title, notices and accessors ----

void ui_develop_update_title(void);
const char *ui_develop_title(void);
/* Where the open photograph's file name stands, whole, in the title: 1
 * with its byte offset and length, 0 when the title does not hold it. For
 * a line that shortens the name, not the rest, when it has no room. */
int ui_develop_title_name(size_t *at, size_t *length);
/* Shows a notice on the loupe for 1.2 s (at most 95 bytes; NULL empties
 * it); returns when it lapses. */
double ui_develop_show_notice(APP_STATE *app, const char *text);
/* The notice while it lasts, else "". */
const char *ui_develop_current_notice(void);
int ui_develop_is_open(void);
/* The open photograph's path, NULL when none is open. */
const char *ui_develop_path(void);
int ui_develop_version(void);
/* Runs a due quick render, then the view state (0, 1 or 2). */
int ui_develop_state(void);
const RAW_IMAGE *ui_develop_raw(void);
const PIPE_IMAGE *ui_develop_base_image(void);
/* The open edit, NULL when nothing is open. */
const EDIT_PARAMS *ui_develop_edit(void);
int ui_develop_last_open_kept(void);
int ui_develop_kept_count(void);
/* The output size after the edit's geometry; 1, or 0 without one. */
int ui_develop_output_size(float *w, float *h);
/* The as-shot white as temperature and tint; the converter's result, -1
 * without a photograph or pointer. */
int ui_develop_as_shot_white(float *temperature, float *tint);
int ui_develop_has_camera_matrix(void);

// ---- test hooks ----

/* The clock of the change path and the tick (NULL: al_get_time). */
void _ui_develop_set_clock(double (*now)(void));
/* The split line's position, and setting it as a drag would. */
float _ui_develop_split(void);
void _ui_develop_set_split(float position);
/* Guide i (0 the oldest): 1 with *guide filled, 0 outside the count. */
int _ui_develop_guide(int i, GUIDE_LINE *guide);
/* Builds the before bitmap afresh now; 1 when there is one. */
int _ui_develop_build_before(void);
/* Times the before bitmap was built. */
int _ui_develop_before_builds(void);
/* Whether the left button is held, as ui_develop_track_button saw it. */
int _ui_develop_button_held(void);
/* The render flags: a render job, a quick render and a redisplay due;
 * outputs may be NULL. */
void _ui_develop_pending(int *render, int *quick, int *redisplay);

/* The mark handles as last refreshed (count; handle i into *mark, 1 when
 * it exists), the dragged one (-1), and the previews rendered so far. */
int _ui_develop_handle_count(void);
int _ui_develop_handle(int i, PLUGIN_MARK *mark);
int _ui_develop_dragged_handle(void);
int _ui_develop_preview_renders(void);
/* The drag preview's mark bitmap size: 1, or 0 without one. */
int _ui_develop_preview_mark_size(int *w, int *h);

/* Objects waiting on the three retired lists (images, photographs, proofs). */
int _ui_develop_retired_count(void);
/* Objects kept for renders held inside a plug-in. */
int _ui_develop_parked_count(void);
/* The loupe's widget ids (-1 before ui_develop_init); outputs may be NULL. */
void _ui_develop_widgets(int *loupe, int *horizontal, int *vertical);
/* Render jobs out. */
int _ui_develop_renders_out(void);
/* The shown bitmap (lent). */
ALLEGRO_BITMAP *_ui_develop_shown(void);
/* Sets the view rectangle as a draw would. */
void _ui_develop_set_view(float x, float y, float w, float h);
/* Replaces the shown bitmap by a new memory bitmap of w x h and sets the
 * view state and preview scale, as a shown render would. */
void _ui_develop_set_shown(int w, int h, int view_state, float preview_scale);

#endif
