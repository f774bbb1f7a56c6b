/* velt_jobs: the background work of the program. Everything slow runs as a
 * JOB on one of six pools of worker threads; the worker sends the outcome
 * back as a JOB_RESULT inside an Allegro user event of type 'VELT', and the
 * UI thread hands every such event to handle_job_result, which does the
 * task accounting and offers the result to the screens in a fixed order.
 *
 * Pools: workers (thumb, cache, mask, cull, auto), file workers (index),
 * loupe workers, 2 threads (develop, develop_full, render), and one thread
 * each for export (export, gallery, hdr, denoise_preview, hdr_preview,
 * sheet, timelapse, stack, stack_analyse), copy (archive, import,
 * import_scan) and network (profiles, model).
 *
 * Ownership: a JOB belongs to its worker from submission until its body
 * ends; a JOB_RESULT belongs to the UI thread from the moment its event is
 * taken, and a taker keeps an object of it by clearing that field. Batch
 * jobs read the per-task JOB_BATCH slot their window opened and filled.
 *
 * Threads: every call below is for the UI thread, except job_worker and
 * the bodies (pool threads) and the accessors marked "any thread". */
#ifndef VELT_JOBS_H
#define VELT_JOBS_H

#include <cstddef>
#include <cstdint>

#include <allegro5/allegro.h>

#include "archive/archive.h"
#include "cull/cull.h"
#include "edit/edit_params.h"
#include "export/export.h"
#include "hdr/hdr.h"
#include "import/import.h"
#include "pipe/pipe_image.h"
#include "stack/stack.h"
#include "timelapse/timelapse.h"

struct APP_STATE;
struct CATALOG;
struct PROOF;
struct RAW_IMAGE;
struct THREAD_POOL;

/* The event type of a job result: the four characters V, E, L, T, the
 * first in the highest byte (1447382100). */
#define JOB_EVENT_TYPE ALLEGRO_GET_EVENT_TYPE('V', 'E', 'L', 'T')

// ---- job kinds ----
#define JOB_THUMB 1
#define JOB_INDEX 2
#define JOB_EXPORT 3
#define JOB_GALLERY 4
#define JOB_CACHE 5
#define JOB_DEVELOP 6
#define JOB_DEVELOP_FULL 7
#define JOB_HDR 8
#define JOB_ARCHIVE 9
#define JOB_RENDER 10
#define JOB_PROFILES 11
#define JOB_IMPORT 12
#define JOB_MODEL 13
#define JOB_MASK 14
#define JOB_DENOISE_PREVIEW 15
#define JOB_CULL 16
#define JOB_HDR_PREVIEW 17
#define JOB_AUTO 18
#define JOB_SHEET 19
#define JOB_IMPORT_SCAN 20
#define JOB_TIMELAPSE 21
#define JOB_STACK 22
#define JOB_STACK_ANALYSE 23
#define JOB_KINDS 23

#define JOB_PATH_SIZE 1024     /* a job's path: at most 1023 bytes and a NUL */
#define JOB_BATCHES 64         /* task slots of the batch table */
#define JOB_STACK_MAX 100000   /* frames of one image stack at most */
#define JOB_POOL_DELAY 100     /* microseconds between destroy passes */
#define JOB_SCAN_MAX 20000     /* files an import scan lists at most */
#define JOB_TAG_KEEP (1ull << 63) /* tag bit of a thumbnail job no new generation drops */

/* What a render job does after the develop and before the display bitmap
 * (render). Plug-in code runs here, on the loupe worker, never on the UI
 * thread, so a slow or stuck plug-in holds back its own picture only. */
struct JOB_RENDER_OUTPUT {
    int32_t stage;                              /* 1: the edit's output-stage plug-ins run on a copy */
    int32_t leave_own_out;                      /* 1: the edit's slots with a mark's id are off */
    int32_t developed;                          /* 1: base is the developed picture: no develop */
    int32_t mark_count;                         /* 0..EDIT_MAX_PLUGINS */
    EDIT_PLUGIN_SLOT marks[EDIT_MAX_PLUGINS];   /* the export's marks, run after the edit's own */
};

/* One queued unit of work. Allocated zeroed by a submitter on the UI
 * thread; owned by the pool and its worker once queued, and freed by the
 * worker (with its path lists) after the body has run.
 *
 * The small fields and every pointer come first and the settings records
 * last: a job of the browser's kinds (thumb, index, cache), which reads
 * none of the records, is allocated without them (JOB_HEAD_SIZE bytes, not
 * the whole record), so a folder's worth of them queued at once costs a
 * path each. Never copy a JOB whole; jobs_job_new says how much of it
 * there is. */
struct JOB {
    uint32_t kind;                    /* JOB_*, 1..23 */
    uint64_t own_number;              /* the job's own number, from 1, given when it is made */
    uint64_t tag;                     /* the caller's value, back in the result (thumb, index, cull) */
    uint32_t generation;              /* the job generation when it was queued */
    char path[JOB_PATH_SIZE];         /* photograph, output file or folder, source address, model id */
    int64_t mtime;                    /* the file's modification time, seconds (thumb) */
    int64_t size;                     /* the file's size, bytes (thumb) */
    uint32_t edge;                    /* pixels: thumbnail edge, larger cache edge, preview long edge */
    int32_t version;                  /* photograph version whose edit is used (thumb, export, auto) */
    int32_t small_edge;               /* the smaller cache edge, below 1 for none (cache) */
    uint32_t serial;                  /* photograph counter, HDR preview request, stack analysis number */
    CATALOG *catalog;                 /* the open catalog, borrowed (index; a move keeps its rows in step) */
    int32_t task;                     /* id of the task served, 0 none */
    int *cancel;                      /* stop word read by the body, NULL none */
    int *progress;                    /* progress word written by the body, NULL none */
    int32_t has_edit;                 /* 1 when edit holds the caller's edit */
    int32_t number;                   /* item number in its task (export, import) */
    int32_t total;                    /* the task's item count (export) */
    int32_t rating;                   /* catalog rating, -1 unknown (export) */
    char **paths;                     /* copied photograph paths, owned (sheet, gallery) */
    uint64_t path_count;
    char **frames;                    /* copied frame paths, owned (hdr, hdr_preview, stack, ...) */
    uint64_t frame_count;
    int32_t move;                     /* 1 move, 0 back up (archive) */
    const RAW_IMAGE *raw;             /* the develop view's photograph, borrowed (render) */
    const PIPE_IMAGE *base;           /* the develop view's base image, borrowed (render) */
    uint32_t render_serial;           /* the develop view's render sequence number (render) */
    int32_t no_bitmap;                /* 1: make no display bitmap (render) */
    const PROOF *proof;               /* display or soft-proof transform, borrowed, NULL none (render) */
    int32_t mask_kind;                /* which mask (mask) */
    int32_t has_hdr;                  /* 1 when hdr holds the caller's options */
    char **calib_paths[STACK_CALIB_KINDS]; /* calibration lists, borrowed from the batch (stack) */
    uint64_t calib_counts[STACK_CALIB_KINDS];
    ALLEGRO_BITMAP *sheet_title;      /* memory bitmap of the sheet's title, borrowed (sheet) */
    EXPORT_RUN *export_run;           /* what the task's photographs share, borrowed from the batch (export) */
    uint64_t archive_root;            /* bytes of the common root of the task's photographs (archive) */
    int64_t *tl_captured;             /* capture times of the frames, owned (timelapse) */
    int32_t demosaic;                 /* demosaic of the frames (timelapse) */
    float centre_x, centre_y;         /* centre of the previewed piece, fractions (denoise_preview) */
    /* ---- the settings records: absent from a job of JOB_HEAD_SIZE bytes ---- */
    EXPORT_SETTINGS export_settings;  /* export, gallery, sheet; archive: destination in folder */
    EDIT_PARAMS edit;                 /* the edit to apply (export, render, auto, denoise_preview) */
    JOB_RENDER_OUTPUT output;         /* output stage before the bitmap (render) */
    GALLERY_SETTINGS gallery;         /* web gallery settings (gallery) */
    IMPORT_SETTINGS import;           /* import settings (import, import_scan) */
    char model_source[JOB_PATH_SIZE]; /* where model files come from, "" built-in (model) */
    HDR_OPTIONS hdr;                  /* HDR options (hdr, hdr_preview) */
    STACK_OPTIONS stack;              /* stack options (stack, stack_analyse) */
    char ffmpeg[JOB_PATH_SIZE];       /* ffmpeg for video frame sources, "" default (stack, ...) */
    SHEET_SETTINGS sheet;             /* contact sheet settings (sheet) */
    char tl_ffmpeg[JOB_PATH_SIZE];    /* ffmpeg program, "" default (timelapse) */
    char tl_encoder[32];              /* ffmpeg encoder (timelapse) */
    TIMELAPSE_SETTINGS timelapse;     /* timelapse settings (timelapse) */
};

/* The bytes of a job of the browser's kinds (thumb, index, cache): the
 * fields before the settings records. */
#define JOB_HEAD_SIZE offsetof(JOB, export_settings)

/* What a job sends back. Allocated zeroed by the body on its worker;
 * owned by the UI thread from the moment its event is taken; freed with
 * everything it points to by jobs_result_free. */
struct JOB_RESULT {
    uint32_t kind;                    /* the job's kind */
    int32_t task;                     /* the job's task id */
    uint64_t tag;                     /* the job's tag (thumb, index, cull) */
    uint32_t generation;              /* the job's generation */
    int32_t ok;                       /* 1 success, 0 failure */
    ALLEGRO_BITMAP *bitmap;           /* thumbnail (thumb), display bitmap (render) */
    int64_t thumb_stamp;              /* the stored edit's hash the thumbnail shows, 0 none (thumb) */
    int32_t code;                     /* export result code, 0 success, 5 stopped */
    char text[JOB_PATH_SIZE];         /* the job's path; written file; scanned source folder */
    uint32_t serial;                  /* the job's serial */
    RAW_IMAGE *raw;                   /* the decoded photograph (develop) */
    PIPE_IMAGE *image;                /* base (develop, develop_full), developed picture (render) */
    PIPE_IMAGE *image2;               /* reduced preview (develop), second preview image */
    int32_t hdr_code;                 /* HDR merge result code, 0 merged */
    HDR_FRAME_INFO hdr_frames[HDR_MAX_FRAMES]; /* per-frame report of the merge */
    uint64_t frame_count;             /* frames (hdr, hdr_preview) */
    HDR_FRAME_INFO *hdr_shifts;       /* per-frame array of the HDR preview, owned */
    uint8_t *hdr_ghost;               /* one byte per preview pixel, what moved, owned, NULL none (hdr_preview) */
    uint64_t reference;               /* reference frame (hdr_preview) */
    float evs[HDR_MAX_FRAMES];        /* exposure value of each kept frame (hdr_preview) */
    float scale;                      /* sensor width over preview width (hdr_preview) */
    ARCHIVE_ITEM *archive_items;      /* back-up or move record, owned (archive) */
    uint64_t archive_count;
    int32_t move;                     /* the job's move (archive) */
    int32_t profiles_code;            /* camera-profile fetch result, 0 success */
    int32_t profiles_fetched, profiles_refused;
    char profiles_message[256];
    char message[256];                /* why a develop, thumbnail, mask, model, auto, denoise preview, export, gallery, sheet or stack failed */
    int32_t timelapse_code;           /* timelapse result code, 0 success */
    int32_t timelapse_previews;       /* frames taken from embedded previews */
    char timelapse_message[256];
    int32_t stack_code;               /* stack result code, 0 success, 6 stopped */
    uint64_t stack_count;             /* frames given (stack) or found (stack_analyse) */
    uint64_t stack_used;              /* frames stacked (stack) */
    int32_t stack_mode;               /* the options' mode (stack) */
    float *stack_quality;             /* stack_count grades, owned (stack_analyse) */
    uint64_t stack_reference;         /* the sharpest frame (stack_analyse) */
    STACK_PLANE *stack_plane;         /* the reference's luminance plane, owned (stack_analyse) */
    double seconds;                   /* time of the model or merge (denoise_preview, hdr_preview) */
    char device[32];                  /* where the denoise model ran, "" the processor */
    CULL_INFO cull;                   /* the photograph's cull analysis (cull) */
    uint32_t render_serial;           /* the job's render_serial (render) */
    int32_t developed;                /* 1: only the output stage ran: bitmap, no image (render) */
    int32_t proofed;                  /* 1 when the proof transform was applied to bitmap (render) */
    PIPE_HISTOGRAM histogram;         /* histogram of image (render) */
    int32_t histogram_ok;             /* 1 when histogram was filled (render) */
    uint64_t import_items, import_copied, import_skipped, import_failed;
    char import_report[JOB_PATH_SIZE]; /* destination of the imported file (import) */
    char **paths;                     /* importable files found, owned (import_scan) */
    uint64_t path_count;
    int32_t auto_version;             /* the job's version (auto) */
    EDIT_PARAMS *auto_edits;          /* two edits, given and worked out, owned (auto) */
};

/* The per-task data of a batch operation, one slot of the batch table.
 * A slot is free while task is 0. It owns its paths, calibration lists,
 * capture times, title bitmap and export run. */
struct JOB_BATCH {
    int *cancel;                      /* the task's cancel word, NULL none */
    int *progress;                    /* the task's progress word, NULL until set */
    char **paths;                     /* copied photograph or frame paths */
    uint64_t path_count;
    ALLEGRO_BITMAP *sheet_title;      /* the contact sheet's title, a memory bitmap */
    EXPORT_RUN *export_run;           /* the export's photographs and the files given them, owned */
    uint64_t archive_root;            /* bytes of the common root of the back-up's photographs */
    int64_t *tl_captured;             /* capture times of timelapse frames */
    int32_t task;                     /* the task's id, 0 when free */
    int32_t has_hdr;                  /* 1 when hdr holds the caller's options */
    int32_t move;                     /* 1 move, 0 back up */
    HDR_OPTIONS hdr;
    STACK_OPTIONS stack;
    char ffmpeg[JOB_PATH_SIZE];       /* ffmpeg of an image stack of a video, "" default */
    char **calib_paths[STACK_CALIB_KINDS];
    uint64_t calib_counts[STACK_CALIB_KINDS];
    GALLERY_SETTINGS gallery;
    SHEET_SETTINGS sheet;
    EXPORT_SETTINGS export_settings;  /* export, gallery, sheet; its demosaic serves a timelapse */
    char tl_encoder[32];
    TIMELAPSE_SETTINGS timelapse;
    char archive_dest[JOB_PATH_SIZE]; /* destination folder of a back up or move */
    char tl_ffmpeg[JOB_PATH_SIZE];
    IMPORT_SETTINGS import;           /* source first, then destination, back-up folder, pattern */
};

// ---- start-up, the loop's turn, shut-down ----

/* Creates the six pools and the event source: 0, or -1 after logging why
 * (a second call, a pool that could not be made; no pool is left). */
int jobs_init(int workers, int file_workers);
/* The event source of results once started, else NULL. */
ALLEGRO_EVENT_SOURCE *jobs_event_source(void);
/* Once per turn of the event loop: hands waiting jobs to idle threads.
 * The export worker held by a job told to stop (its cancel word raised)
 * inside a plug-in call that has not returned JOBS_HELD_SECONDS after the
 * stop was seen here is left behind: a new export worker takes its place and the work that waits
 * (a thread inside a plug-in cannot be stopped safely; it goes on holding
 * its job's memory and its task, and is never waited for again but at
 * shut-down). A worker left behind whose job came back is let go. */
void jobs_refresh_pools(void);
#define JOBS_HELD_SECONDS 5.0 /* seconds a stopped job stays inside a plug-in before its worker is left */
#define JOBS_LEFT_MAX 8       /* export workers left behind at most; then the next waits as before */
/* The plug-in a job has been inside for at least seconds without
 * returning: for the jobs of task (any kind but cull), or for the loupe's
 * render jobs of the photograph counter serial. Its name goes into name
 * (may be NULL); the seconds it has run, -1 when there is none. */
double jobs_plugin_waiting_task(int task, double seconds, char *name, size_t size);
double jobs_plugin_waiting_render(unsigned serial, double seconds, char *name, size_t size);
/* Export workers left behind and not yet let go. */
int jobs_workers_left_behind(void);

/* A render held inside a plug-in: on the loupe's workers, a render that
 * has been inside one plug-in call for JOBS_HELD_SECONDS is held. When work
 * waits behind it (every loupe worker busy), jobs_refresh_pools leaves the
 * loupe's two workers behind and makes two new ones that take that work (at
 * most JOBS_LEFT_MAX times; then it waits as before); at shut-down a held
 * loupe worker is not waited for. What a held render borrows must outlive
 * it: the develop view takes each held render once from
 * jobs_render_held_next and keeps what it names until the render's result
 * comes back. */
struct JOB_HELD_RENDER {
    unsigned serial;          /* its photograph counter */
    unsigned render_serial;   /* its render sequence number */
    const RAW_IMAGE *raw;     /* what it borrows, as it was queued */
    const PIPE_IMAGE *base;
    const PROOF *proof;       /* NULL none */
    char plugin[64];          /* the plug-in it waits for */
};
/* The next render that became held and was not handed out yet: 1 with it
 * in *held, 0 when there is none. */
int jobs_render_held_next(JOB_HELD_RENDER *held);
/* The plug-in that holds the loupe's work: when jobs wait for a loupe
 * worker, the longest wait of at least seconds of a render on one of the
 * loupe's workers inside a plug-in (its name into name, may be NULL); -1
 * when nothing waits or no render has waited that long. */
double jobs_plugin_holding_loupe(double seconds, char *name, size_t size);
/* Pairs of loupe workers left behind and not yet let go. */
int jobs_loupes_left_behind(void);
/* Stops everything: queued jobs are dropped, running ones see the stop
 * word and the cancel words, every pool is drained and destroyed, the
 * results still in queue (may be NULL) are freed and the source is
 * destroyed. 0; -1 when the pools did not drain within the grace period
 * ("closing: workers did not stop"): the pools are then left running and
 * the caller must end the process with _exit. */
int jobs_shutdown(ALLEGRO_EVENT_QUEUE *queue);

// ---- generation, counters, settings (any thread unless said) ----

/* UI thread: a new generation, which drops queued thumb and index jobs. */
unsigned jobs_new_generation(void);
int jobs_generation(void);
/* Jobs queued or running, all kinds / of one kind (0 above 23). */
int jobs_pending(void);
int jobs_pending_kind(unsigned kind);
/* 1 from the start of jobs_shutdown on: bodies stop early. */
int jobs_stopping(void);
/* UI thread: the demosaic of full-frame jobs and of export batches. */
void jobs_set_demosaic(int view, int export_demosaic);
int jobs_demosaic_view(void);
/* UI thread: whether thumbnails are developed instead of taken from the
 * embedded preview. */
void jobs_set_thumb_developed(int on);

// ---- index requests ----

/* An index request (jobs_submit_index) waits in a queue in front of the
 * file workers, oldest first, and counts as a pending index job from the
 * moment it is queued. Held (UI thread): requests still queue, but no
 * file worker starts on one until the hold is lifted; start-up holds them
 * until the first frame is on the screen. Returns the requests waiting. */
size_t jobs_hold_index(int hold);
/* 1 while index requests are held. */
int jobs_index_held(void);
/* Index jobs begun since the program started. Any thread. */
int jobs_index_begun(void);

// ---- results ----

/* The result a 'VELT' event carries; NULL for any other or a NULL event. */
JOB_RESULT *jobs_result_of_event(const ALLEGRO_EVENT *event);
/* Frees a result with everything it points to and clears *result; NULL or
 * a pointer to NULL does nothing. */
void jobs_result_free(JOB_RESULT **result);
/* What every pool runs for each job (pool threads). */
void *job_worker(void *job);

// ---- the dispatcher ----

/* Start-up hands the application state to the dispatcher once. */
void jobs_dispatch_set_state(APP_STATE *app);
/* The dispatcher for every 'VELT' event: task accounting, then the takers
 * in their order; the result is freed by the taker or here. */
void handle_job_result(APP_STATE *app, const ALLEGRO_EVENT *event);

// ---- batches ----

/* Opens the task's slot with a copy of the export settings: 0, or -1
 * (task not positive, no settings, no export pool, a slot already there,
 * the table full). */
int jobs_export_open(int task, const EXPORT_SETTINGS *export_settings, int *cancel);
/* The same with default export settings. */
int jobs_batch_open(int task, int *cancel);
void jobs_batch_set_progress(int task, int *progress);
/* The slot of a task, NULL when it has none. */
const JOB_BATCH *jobs_batch_of(int task);
/* Fill a task's slot; 0 or -1. jobs_sheet_prepare takes the title (a
 * memory bitmap) in every case: without a slot, or with one already
 * filled, it destroys it. */
int jobs_sheet_prepare(int task, const char *const *paths, size_t count, const SHEET_SETTINGS *sheet,
                       ALLEGRO_BITMAP *title);
int jobs_gallery_prepare(int task, const char *const *paths, size_t count, const GALLERY_SETTINGS *gallery);
/* The photographs of an export task, all of them, before its first is
 * exported: no photograph's file is written over by another's export and
 * no two of them write one file. 0, or -1 (no slot, one already given, no
 * memory). */
int jobs_export_prepare(int task, const char *const *paths, size_t count);
/* 1 when the export task's photographs were given (jobs_export_prepare). */
int jobs_export_prepared(int task);
int jobs_stack_prepare(int task, const char *const *paths, size_t count, const STACK_OPTIONS *options,
                       const char *ffmpeg, const STACK_CALIB_FILES *calibration);
int jobs_hdr_prepare(int task, const char *const *paths, size_t count, const HDR_OPTIONS *options);
int jobs_archive_prepare(int task, const char *const *paths, size_t count, const char *destination, int move);
int jobs_import_prepare(int task, const IMPORT_SETTINGS *import);
/* The frames of a timelapse with their capture times (milliseconds, 0
 * unknown), its settings, ffmpeg ("" or NULL the default) and encoder. */
int jobs_timelapse_prepare(int task, const char *const *paths, const int64_t *captured, size_t count,
                           const TIMELAPSE_SETTINGS *settings, const char *ffmpeg, const char *encoder);
/* Releases the task's slot and everything it owns; also the task list's
 * removed hook. */
void jobs_export_close(int task);

// ---- submitters: 0 when queued, -1 otherwise (nothing left allocated) ----

int jobs_submit_thumb(uint64_t tag, const char *path, int version, int64_t mtime, int64_t size, int edge);
int jobs_submit_index(CATALOG *catalog, uint64_t tag, const char *path);
int jobs_submit_cache(int task, const char *path, int edge_a, int edge_b);
int jobs_submit_develop(unsigned serial, const char *path, int edge);
int jobs_submit_develop_full(unsigned serial, const char *path);
/* raw, base and proof are borrowed: they must stay alive and unchanged
 * until the render's result has come back. */
int jobs_submit_render(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                       const EDIT_PARAMS *edit, int no_bitmap, const PROOF *proof);
/* The same with an output stage (NULL: none) run before the bitmap; with
 * output->developed, base is the picture already developed and only the
 * output stage and the bitmap are made (the result has no image). */
int jobs_submit_render_output(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                              const EDIT_PARAMS *edit, const JOB_RENDER_OUTPUT *output, const PROOF *proof);
/* Whether a newer render of the same photograph has been asked for since:
 * a queued render that is superseded when its worker takes it up comes back
 * at once, not ok and without an image (nobody would show it). */
int jobs_render_superseded(unsigned serial, unsigned render_serial);
/* The mask job of the photograph for mask_kind (0 subject, 1 sky). Any
 * thread (the mask module's requester asks while a render runs); refused
 * once the job system is stopping. */
int jobs_submit_mask(const char *path, int mask_kind);
int jobs_submit_cull(int run, uint64_t tag, const char *path);
int jobs_submit_auto(int task, const char *path, int version, const EDIT_PARAMS *edit);
int jobs_submit_denoise_preview(const char *path, const EDIT_PARAMS *edit, float centre_x, float centre_y);
int jobs_submit_hdr_preview(const char *const *paths, size_t count, const HDR_OPTIONS *options, unsigned request);
/* The newest HDR preview request number. */
unsigned jobs_hdr_preview_request(void);
int jobs_submit_stack_analyse(const char *const *paths, size_t count, const STACK_OPTIONS *options,
                              const char *ffmpeg, unsigned serial, int *cancel, int *progress);
int jobs_submit_model(int task, int *cancel, const char *model_id, const char *source);
int jobs_submit_profiles(int task, int *cancel, const char *source);
int jobs_export_submit(int task, const char *path, const EDIT_PARAMS *edit, int number, int total, int rating,
                       int version);
int jobs_gallery_submit(int task, const char *folder);
int jobs_sheet_submit(int task, const char *output);
int jobs_stack_submit(int task);
int jobs_hdr_submit(int task);
int jobs_archive_submit(int task, const char *path, CATALOG *catalog);
int jobs_import_scan(int task);
int jobs_import_submit(int task, const char *path, int number);
int jobs_timelapse_submit(int task, const char *output);

// ---- the task list's start callback ----

/* Queues the job of one item of task id by the task's kind (user is the
 * APP_STATE): the submitter's result, -1 without a state, for a task that
 * is not there or of a kind that has no job. UI thread. */
int start_task_item(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t position, int32_t version,
                    void *user);

// ---- thumbnails (pool threads unless said) ----

/* A thumbnail of at most edge by edge pixels developed with edit from a
 * binned decode (larger for a tight crop); NULL on failure or an edge
 * below 1. */
ALLEGRO_BITMAP *render_thumb(const char *path, const EDIT_PARAMS *edit, int edge);
/* The cached or newly made (and then cached) thumbnail of a version, NULL
 * when none can be had. */
ALLEGRO_BITMAP *thumb_obtain(const char *path, int version, int64_t mtime, int64_t size, int edge);
/* The edit hash a version's thumbnails are cached under (the stored edit's,
 * else the default edit's when thumbnails are developed, else 0; -1,
 * logged, when there is no memory to read the edit into, which no entry
 * is filed under). Reads the sidecar; any thread. */
int64_t jobs_thumb_hash(const char *path, int version);
/* Thumbnails made so far from embedded previews (developed 0) or developed,
 * capped at INT_MAX; *mean_ms (may be NULL) their mean making time, 0 when
 * none. Any thread. */
int jobs_thumb_timing(int developed, double *mean_ms);

// ---- test hooks ----

/* Runs body (NULL: the kinds' own bodies) for every job instead of its
 * kind's body; the body returns a result made by _jobs_result_new, or
 * NULL to send nothing. Set while no pool runs. */
void _jobs_set_body(JOB_RESULT *(*body)(JOB *job));
/* Makes the n-th pool that jobs_init creates fail (1 workers ... 6
 * network), 0 none; for one jobs_init only. */
void _jobs_fail_pool(int n);
/* Allocates and frees results through these (NULL: calloc and free).
 * Set while no pool runs. */
void _jobs_set_result_allocator(void *(*alloc)(size_t size), void (*release)(void *p));
/* A zeroed result from the current allocator, or one kept in reserve
 * when it fails. Any thread. */
JOB_RESULT *_jobs_result_new(void);
/* 1 when result is one of the results kept in reserve. */
int jobs_result_reserved(const JOB_RESULT *result);
/* Seconds jobs_shutdown waits for the pools to drain (default 10). */
void _jobs_set_grace(double seconds);
/* The decode size of a thumbnail of edge with the edit's crop. */
int _jobs_thumb_decode_edge(const EDIT_PARAMS *edit, int edge);
/* The denoise preview's piece of an image: its corner and size. */
void _jobs_denoise_piece(uint32_t width, uint32_t height, float centre_x, float centre_y, uint32_t *x, uint32_t *y,
                         uint32_t *pw, uint32_t *ph);
/* RAW frames decoded by HDR previews so far, and frames kept now. */
int _jobs_hdr_decodes(void);
int _jobs_hdr_kept_count(void);
/* Files an import scan lists at most (0: JOB_SCAN_MAX). Set while no
 * pool runs. */
void _jobs_set_scan_capacity(size_t capacity);

#endif
