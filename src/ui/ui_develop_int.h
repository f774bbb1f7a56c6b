/* ui_develop_int: the develop view's one state record, DEVELOP_VIEW, and
 * what its files share: the kept photographs, the retired lists that keep
 * objects alive while a render job may read them, and the helpers each
 * file lends the others.
 *
 *   state, opening, closing, kept photographs, title   ui_develop.cpp
 *   renders, monitor profile, soft proof               ui_develop_render.cpp
 *   loupe geometry, scrollbars, maps, hit test         ui_develop_geometry.cpp
 *   the loupe's drawing and the display bitmap         ui_develop_draw.cpp
 *   queuing jobs and taking their results             ui_develop_jobs.cpp
 *
 * UI thread only. Only the develop view's own files include this. */
#ifndef UI_DEVELOP_INT_H
#define UI_DEVELOP_INT_H

#include <cstdint>

#include <allegro5/allegro.h>

#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "pipe/geometry.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"

struct APP_STATE;
struct JOB_RENDER_OUTPUT;
struct PROOF;
struct RAW_IMAGE;

#define DEVELOP_PATH_SIZE 4096
#define DEVELOP_TITLE_SIZE 1536 /* a file name of 255 bytes whole (escaped, up to 4 times as long), and the rest */
#define DEVELOP_NOTICE_SIZE 96
#define DEVELOP_KEPT_MAX 8          /* kept photographs at most, whatever the setting */
#define DEVELOP_RETIRED_INITIAL 64  /* retired list slots before a list grows */
#define DEVELOP_HELD_MAX 32         /* renders held inside a plug-in kept track of; more stay counted out */
#define DEVELOP_NOTICE_SECONDS 1.2
#define DEVELOP_ZOOM_MIN 0.02f
#define DEVELOP_ZOOM_MAX 16.0f
#define DEVELOP_BAR 12.0f           /* scrollbar thickness, times the UI scale */
#define DEVELOP_PREVIEW_EDGE 1280   /* the reduced preview's long edge at start */

#define DEVELOP_QUIET_SECONDS 0.25   /* a change rests this long before the job and the write */
#define DEVELOP_PLUGIN_WAIT 3.0      /* seconds a photograph waits for its picture before the loupe names the plug-in that holds it */
#define DEVELOP_PLUGIN_HELD 1.0      /* and the least a render stays inside that plug-in first */
#define DEVELOP_PLUGIN_WAIT_SIZE 160 /* bytes of that text */
#define DEVELOP_FAILURE_SIZE 256     /* bytes of why the newest render failed */
#define DEVELOP_RETRY_SECONDS 1.0    /* a failed sidecar write is tried again at most this often */
#define DEVELOP_GUIDES_MAX 4
#define DEVELOP_HANDLES_MAX 8       /* plug-in mark handles on the loupe */

/* A perspective guide: its two ends in source fractions, upright 1 when it
 * was drawn more up than across. */
typedef GUIDE_LINE DEVELOP_GUIDE;

/* Bits of pending_tools. */
#define DEVELOP_TOOL_CROP 1
#define DEVELOP_TOOL_STRAIGHTEN 2
#define DEVELOP_TOOL_GUIDES 4

/* What tells a photograph's file from another put at its path: a file
 * replaced within the same second differs in its modification time's
 * nanoseconds, and one copied there keeping its times to the nanosecond
 * in its inode or its change time. All 0: the file could not be read. */
struct DEVELOP_FILE_STAMP {
    int64_t mtime_ns; /* modification time, ns since 1970 */
    int64_t ctime_ns; /* change time, ns since 1970 */
    uint64_t device;  /* st_dev */
    uint64_t inode;   /* st_ino */
    int64_t size;     /* bytes */
};

/* A recently closed photograph kept decoded for a quick reopening. */
struct DEVELOP_KEPT {
    char path[DEVELOP_PATH_SIZE];
    DEVELOP_FILE_STAMP stamp; /* the file's when its picture was read */
    RAW_IMAGE *raw;          /* owned */
    PIPE_IMAGE *base;        /* owned */
    PIPE_IMAGE *reduced;     /* owned */
};

struct DEVELOP_VIEW {
    // ---- the open photograph ----
    int open;                          /* a photograph is open */
    char path[DEVELOP_PATH_SIZE];      /* the open file, "" none */
    int version;                       /* 0 the photograph, above 0 a virtual copy's id */
    int view_state;                    /* 0 nothing shown, 1 cached thumbnail, 2 developed */
    unsigned serial;                   /* photograph counter, +1 per opening */
    int develop_pending;               /* a develop job of this opening is out */
    int full_pending;                  /* a full-frame job of this opening is out */
    int last_open_kept;                /* the last opening came from the kept photographs */
    int followed;                      /* opened because it came under the grid's cursor, not asked for */
    DEVELOP_FILE_STAMP opened;         /* the file's stamp as the opening found it, before its picture
                                        * was read */
    RAW_IMAGE *raw;                    /* decoded photograph, owned, NULL until decoded */
    PIPE_IMAGE *base;                  /* base develop (half size for RAW files), owned */
    PIPE_IMAGE *reduced;               /* base reduced to the preview edge, owned */
    PIPE_IMAGE *full;                  /* full-frame develop, owned, only past the base's zoom */
    PIPE_IMAGE *last_render;           /* float result of the shown render while needed, owned */
    int last_render_lent;              /* an output-stage render job reads last_render */
    ALLEGRO_BITMAP *shown;             /* what the loupe shows, owned */
    float preview_scale;               /* shown-bitmap pixels per photograph pixel; 1 for a thumbnail */
    EDIT_PARAMS edit;                  /* the open version's edit */
    EDIT_PARAMS fresh;                 /* the edit it starts with, never edited (set once decoded) */
    int fresh_set;                     /* fresh holds this photograph's */
    PHOTO_META meta;                   /* its metadata */
    EDIT_HISTORY *history;             /* undo history, owned */
    int dirty;                         /* edit or metadata differ from the sidecar */
    double change_time;                /* al_get_time of the last change, seconds */
    char title[DEVELOP_TITLE_SIZE];    /* the loupe's title line */
    float title_zoom;                  /* zoom the title was built for; 0 without a decoded photograph */
    char notice[DEVELOP_NOTICE_SIZE];  /* short message on the loupe */
    char claim[DEVELOP_TITLE_SIZE];    /* the status line's word on the edit as it stands ("white balance
                                        * picked: ..."), "" none; taken back when the edit changes */
    double notice_until;               /* al_get_time when the notice lapses */
    int carry;                         /* a zoom is carried to the next opening */
    int carry_fit;                     /* its fit flag */
    float carry_zoom;                  /* screen pixels per photograph pixel */
    float carry_rel;                   /* multiple of the fitting zoom */
    float carry_cx, carry_cy;          /* view centre, fractions of the bitmap */
    int pending_tools;                 /* DEVELOP_TOOL_* bits to switch on after the next opening */
    DEVELOP_KEPT kept[DEVELOP_KEPT_MAX]; /* entry 0 the most recently closed */
    int kept_count;

    // ---- tools and display modes (switched by the tool code) ----
    int before_view;                   /* the default edit is shown */
    int crop_tool;                     /* the crop tool is on: the whole frame is rendered */
    int straighten;                    /* the straighten tool is on */
    int guides;                        /* the guides tool is on */
    int show_clipping;                 /* the clipping overlay is shown */
    ALLEGRO_BITMAP *clip_overlay;      /* owned, NULL none */
    int compare;                       /* 0 off, 1 split line, 2 side by side */
    float split;                       /* split line, fraction of the displayed width */
    int split_drag;                    /* the split line is being dragged */
    EDIT_CROP crop_before;             /* the crop when the crop tool was entered */
    float crop_aspect;                 /* width / height the crop keeps, 0 free */
    int crop_edges;                    /* edge bits of an edge drag, 0 none */
    int crop_moving;                   /* the crop is being moved */
    float crop_grab_x, crop_grab_y;    /* pointer minus the crop's top-left, output fractions */
    int crop_drawing;                  /* a new crop is being drawn */
    float crop_anchor_x, crop_anchor_y; /* its press point, output fractions */
    EDIT_CROP crop_start;              /* the crop when an edge drag began */
    int straighten_drag;               /* a straighten line is being drawn */
    float straighten_x0, straighten_y0, straighten_x1, straighten_y1; /* its screen points */
    int guide_drag;                    /* a guide is being drawn */
    float guide_x0, guide_y0, guide_x1, guide_y1; /* its screen points */
    DEVELOP_GUIDE guide[DEVELOP_GUIDES_MAX];
    int guide_count;
    int pick_white;                    /* the white-balance picker is on */
    char pick_plugin[32];              /* plug-in id of a running colour pick, "" none */
    int pick_row;                      /* the plug-in colour row picked */
    int pick_instance;                 /* which slot with that id, 0 first */
    int pick_region;                   /* a region colour pick is running */
    int picked_region;                 /* its region */
    void (*pick_done)(APP_STATE *app); /* called when the running colour pick ends */
    int spot_mode;                     /* spot editing on the loupe */
    int spot_kind;                     /* 0 spot, 1 heal, 2 clone, 3 red eye */
    int selected_spot, spot_drag;      /* -1 none */
    int region_mode;                   /* region editing on the loupe */
    int selected_region, region_drag;  /* -1 none */
    float brush_size, brush_flow;      /* 0 until set: read as 0.08 and 0.5 */
    int show_mask;                     /* the selected region's or the spots' masks are shown */
    int marks_shown;                   /* the export's marks are laid over the loupe */
    EDIT_PARAMS marks;                 /* its plug-in slots are the export's marks */
    int marks_leave_own_out;           /* the photograph's own slots with a mark's id are off */
    int marks_changes;                 /* bumped by every change of the marks */
    ALLEGRO_BITMAP *before_bitmap;     /* the before edit developed, owned, NULL none */
    uint64_t before_hash;              /* hash of the before edit it was made from */
    float cursor_x, cursor_y;          /* pointer over the loupe, x -1 when off it */

    // ---- changes and saving ----
    int button_held;                   /* the left button is down over the display */
    int synced;                        /* the change was synced to the other chosen frames */
    int save_error_said;               /* a failed write was reported since the last good one */
    double save_failed_at;             /* clock of the last failed write, 0 after a good one */
    char save_error[256];              /* the status line that reported it */
    char save_cause[200];              /* why the last write failed, in words; "" after a good one */
    int recovery_stale;                /* the edit changed since the recovery copy was written */

    // ---- renders ----
    unsigned render_serial;            /* render sequence */
    int render_wanted;                 /* the newest render job's result is awaited */
    int renders_out;                   /* render jobs queued and not yet back */
    char plugin_wait[DEVELOP_PLUGIN_WAIT_SIZE]; /* which plug-in a render waits for, "" none */
    double wait_since;                 /* develop_now when the photograph began to wait for its newest picture */
    char render_failure[DEVELOP_FAILURE_SIZE];  /* why the newest render of this opening failed, "" none */
    char open_failure[DEVELOP_FAILURE_SIZE];    /* why the last photograph could not be opened, said on the
                                                   empty loupe until another opens; "" none */
    double plugin_looked;              /* develop_now() of the last look at what renders wait for */
    int render_open_edit;              /* the newest render job applies the open edit itself */
    float render_scale;                /* pipe_develop_scale of the newest render job's image */
    int render_pending;                /* a render job is due after the quiet time */
    int quick_pending;                 /* a quick render is due at the next draw */
    int redisplay_pending;             /* the shown bitmap is to be rebuilt from the last render */
    APP_STATE *quick_owner;            /* the state handed to the due quick render, borrowed */
    double quick_ms;                   /* milliseconds of the last quick render */
    int preview_edge;                  /* reduced preview's long edge, pixels, >= 256 */
    PROOF *monitor;                    /* view transform to the monitor profile, owned, NULL sRGB */
    unsigned char *monitor_bytes;      /* the monitor profile as read, owned */
    size_t monitor_size;
    PROOF *soft_proof;                 /* soft proof (proof profile, then the monitor), owned */

    // ---- loupe geometry ----
    int loupe, hbar, vbar;             /* widget ids, -1 none */
    float ui_scale;                    /* the state's UI scale at the last layout, 1 before */
    float view_x, view_y, view_w, view_h; /* the loupe's rectangle as last drawn */
    float area_x, area_y, area_w, area_h; /* the layout's rectangle for loupe and bars */
    float zoom;                        /* screen pixels per shown-bitmap pixel */
    int fit;                           /* the zoom follows the view */
    float centre_x, centre_y;          /* bitmap point at the view's centre, bitmap pixels */
    int zoom_due;                      /* the opening's zoom waits for its first picture */
    int h_shown, v_shown;              /* scrollbars visible */
    int scroll_updating;               /* the view moves the bars itself */
    int panning;                       /* a left-button pan is under way */
    float pan_last_x, pan_last_y;
    float logged_rect[4];              /* image rectangle last written to the debug log */
    char logged_words[DEVELOP_FAILURE_SIZE]; /* the words under "Opening..." last written to the debug log */
    float logged_words_rect[4];        /* and where they were drawn */

    // ---- local tools, pickers and mark handles (ui_develop_local.cpp) ----
    float grab_u, grab_v;              /* the pointer's source fractions at a handle press */
    float grab_x0, grab_y0, grab_x1, grab_y1; /* the region's two ends then */
    int brush_sign;                    /* +1 painting, -1 erasing, 0 idle */
    double last_dab_u, last_dab_v;     /* the current stroke's last dab, source fractions */
    PLUGIN_MARK handles[DEVELOP_HANDLES_MAX];
    int handle_is_export[DEVELOP_HANDLES_MAX];
    int handle_count;
    int stamp_valid;                   /* the stamp below describes the list */
    int stamp_slots, stamp_w, stamp_h, stamp_changes;
    EDIT_PLUGIN_SLOT stamp_plugins[EDIT_MAX_PLUGINS];
    int dragged_handle;                /* -1 none */
    float drag_grab_x, drag_grab_y;    /* pointer minus the handle's top-left, output fractions */
    ALLEGRO_BITMAP *preview_photo, *preview_mark; /* a drag's preview, owned, NULL none */
    float preview_dx, preview_dy, preview_w, preview_h; /* the mark's offset from its centre and size */
    int preview_export;                /* the preview belongs to an export mark */
    int preview_renders;               /* previews rendered since start (for the tests) */
};

/* The one instance (ui_develop.cpp). */
extern DEVELOP_VIEW dv;

// ---- shared helpers ----

/* The retire rules: free at once while no render is out, else keep on the
 * retired lists until the last render has come back. Each clears *p. */
void develop_retire_image(PIPE_IMAGE **p);
void develop_retire_raw(RAW_IMAGE **p);
void develop_retire_proof(PROOF **p);
/* Frees the last render, or retires it while an output-stage render job
 * reads it (ui_develop_render.cpp). */
void develop_drop_last_render(void);
/* Frees everything on the three lists, but what a held render borrows. */
void develop_free_retired_lists(void);
/* Takes the renders that became held inside a plug-in from the job system:
 * they are counted out of renders_out, and what each borrows is kept
 * (parked) until its result comes back. */
void develop_take_held_renders(void);
/* A render result came back: 1 when it was a held render (no longer
 * counted in renders_out; what it borrowed and nobody holds goes by the
 * retire rules), 0 when it was counted. */
int develop_held_render_back(unsigned serial, unsigned render_serial);
/* Held renders of the photograph counter serial. */
int develop_held_renders_of(unsigned serial);

/* Queuing the view's jobs (ui_develop_jobs.cpp): 0 when queued, -1 when
 * refused (no pool runs). raw, image and proof are lent to the render job
 * until its result has come back; output (copied) is what it runs before
 * the display bitmap. */
int develop_submit_develop(unsigned serial, const char *path, int edge);
int develop_submit_full(unsigned serial, const char *path);
int develop_submit_render(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *image,
                          const EDIT_PARAMS *edit, const JOB_RENDER_OUTPUT *output, const PROOF *proof);
/* Makes a render job's bitmap of the last render's output stage the shown
 * one (taken; freed on failure). 0 or -1 (ui_develop_render.cpp). */
int develop_show_output(APP_STATE *app, ALLEGRO_BITMAP *bitmap, int proofed);
/* What follows a decoded photograph (lens correction, auto modes, tools),
 * the zoom restored after a new shown bitmap, and a path's file name
 * (ui_develop.cpp). */
void develop_after_decode(APP_STATE *app);
void develop_restore_zoom(APP_STATE *app);
const char *develop_file_name(const char *path);
/* The full-frame check of every tick; 1 when it did something. */
int develop_full_frame_check(APP_STATE *app);

/* The zoom that fits the shown bitmap into the view (1 without a size). */
float develop_fit_zoom(void);
/* Bitmap sizes of the shown bitmap, 0 without one. */
void develop_shown_size(float *bw, float *bh);
/* Image left, top, displayed width and height. */
void develop_image_geometry(float *left, float *top, float *w, float *h);
/* Puts text on the status line as a word on the open edit as it now
 * stands; the next change of the edit takes it off again. */
void develop_claim(APP_STATE *app, const char *text);
/* Takes the claim off the status line when it still stands there. */
void develop_drop_claim(APP_STATE *app);
/* The frame an edit of the open photograph gives, in output pixels, its
 * crop rectangle left out: 1, or 0 without a decoded photograph. */
int develop_frame_size(const EDIT_PARAMS *edit, float *fw, float *fh);
/* The held crop aspect applied to a change from the open edit to next
 * (see ui_develop_set_crop_aspect): next's crop is reshaped when the
 * frame changed, the crop did not, and it had the held shape. */
void develop_hold_crop_aspect(EDIT_PARAMS *next);
/* The video-bitmap flags for an upload, and their restoring. */
int develop_push_video_flags(void);
/* The same for the upload of the photograph's bitmap: without mipmaps
 * when a side is shorter than 16 pixels, which the driver's texture pads
 * with nothing, so that its smaller levels fade the picture (a row a
 * pixel high, minified along its length, came out at a sixteenth of its
 * colours). */
int develop_push_video_flags_for(ALLEGRO_BITMAP *bitmap);
void develop_pop_video_flags(int old);

/* Frees the before bitmap (a closed photograph's). */
void develop_drop_before_bitmap(void);
/* The export's marks are shown over the loupe and there is one at least. */
int develop_marks_on(void);

/* The clock of changes, the tick and notices (a test may replace it). */
double develop_now(void);

/* The local tools, pickers and mark handles of the loupe's mouse dispatch
 * (ui_develop_local.cpp): 1 taken, 0 not taken. */
int develop_picker_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside);
int develop_spot_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside);
int develop_region_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside);
int develop_handle_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside);
/* At draw time: ends a handle drag whose button was released elsewhere,
 * draws a drag's preview and the handles' outlines. */
void develop_draw_handles(APP_STATE *app, float s, float left, float top, float W, float H);

/* The Q_GUI context of the state, NULL for a NULL state. */
struct Q_GUI_CTX *develop_ctx(APP_STATE *app);

#endif
