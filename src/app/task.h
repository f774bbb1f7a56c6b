/* task: the task list, which holds the program's batch operations (an
 * export, a web gallery, a contact sheet, building the cache, a back up, a
 * move, an import, an HDR merge, a model download, camera profiles, auto
 * settings, a timelapse, an image stack), and its scheduler. A task is a
 * queue of items (one photograph, file or whole job each) and a list of
 * files it holds; once per turn of the event loop task_tick hands the
 * items that may start to the start callback, which submits their jobs,
 * and the job-result dispatcher reports each one back through
 * task_item_done. Windows read TASK_INFO snapshots and ask whether a file
 * or folder is in use before they change it.
 *
 * Owns one static list of at most 64 tasks, named by id everywhere else.
 * UI thread only, no lock. Job workers reach two words of a task through
 * task_cancel_word (read) and task_progress_word (written); both are
 * accessed through std::atomic_ref<int32_t> on every side. A task is freed
 * only once nothing of it is in flight (or after the workers stopped). */
#ifndef APP_TASK_H
#define APP_TASK_H

#include <cstdint>

#include "edit/edit_params.h"

struct LIST;

#define TASK_EXPORT 0
#define TASK_GALLERY 1
#define TASK_SHEET 2
#define TASK_CACHE 3
#define TASK_BACKUP 4
#define TASK_MOVE 5
#define TASK_IMPORT 6
#define TASK_HDR 7
#define TASK_MODEL 8
#define TASK_PROFILES 9
#define TASK_AUTO 10
#define TASK_TIMELAPSE 11
#define TASK_STACK 12
#define TASK_KIND_COUNT 13 /* kinds 0..12; any other is "Work" */

#define TASK_QUEUED 0
#define TASK_RUNNING 1
#define TASK_PAUSED 2
#define TASK_FINISHED 3
#define TASK_STOPPED 4

#define TASK_MAX 64        /* tasks in the list */
#define TASK_PATH_SIZE 1024
#define TASK_TITLE_SIZE 128
#define TASK_STATUS_SIZE 64
#define TASK_REFUSALS_MAX 3 /* refused submits before an item counts as failed */

/* A queued item costs what it carries: a folder's worth of photographs
 * queued without an edit is a few dozen bytes and a path each, not an edit
 * record each. */
struct TASK_ITEM {
    char *path;                /* owned: the photograph or file, or the text the task's one job needs; < TASK_PATH_SIZE bytes */
    EDIT_PARAMS *edit;         /* owned copy of the edit to use, NULL when the item carries none */
    int32_t has_edit;          /* 1 when edit is set */
    int32_t version;  /* virtual copy number, 0 the photograph itself */
    int32_t position; /* the task's total right after this item was counted */
    int32_t refusals; /* submits refused so far */
};

struct TASK_HELD {
    char path[TASK_PATH_SIZE];
    int32_t output; /* 1 the task writes there, 0 it only reads */
};

struct TASK {
    int32_t id;
    int32_t kind;
    char title[TASK_TITLE_SIZE];
    int32_t state;
    LIST *queue; /* TASK_ITEM, waiting, in order */
    int32_t total;
    int32_t done;
    int32_t failed;
    int32_t in_flight;
    int32_t cancel; /* 0, or 1 once stopped or shutting down; workers read it */
    double started_at;
    double busy_seconds;
    int32_t timed;
    char current[TASK_PATH_SIZE];
    char current_denoise_model[EDIT_DENOISE_MODEL_SIZE];
    int32_t progress; /* thousandths of the current item, -1 none; workers write it */
    LIST *held;       /* TASK_HELD */
    char status[TASK_STATUS_SIZE];
};

struct TASK_INFO {
    int32_t id;
    int32_t kind;
    char title[TASK_TITLE_SIZE];
    int32_t state;
    int32_t total;
    int32_t done;
    int32_t failed;
    int32_t in_flight;
    int32_t queued;
    double time_left; /* seconds, -1 no estimate */
    char current[TASK_PATH_SIZE];
    char current_denoise_model[EDIT_DENOISE_MODEL_SIZE];
    double elapsed; /* seconds since the last start, -1 nothing in flight */
    int32_t progress;
    char status[TASK_STATUS_SIZE];
};

/* Queues the item's job: 0 when a job was queued, non-zero when not (the
 * item waits and is offered again, up to TASK_REFUSALS_MAX times). edit is
 * NULL when the item has none. */
typedef int (*TASK_START_CALLBACK)(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t position,
                                   int32_t version, void *user);
typedef void (*TASK_REMOVED_HOOK)(int32_t id);
typedef double (*TASK_CLOCK)(void);

/* Clears the list (as task_list_clear); 0. */
int task_init(void);
/* Raises every cancel word, calls the removed hook for each task, frees
 * them all and resets the callback, hook, clock and limits. Ids keep
 * growing. */
void task_list_clear(void);
void task_set_start_callback(TASK_START_CALLBACK callback, void *user);
void task_set_removed_hook(TASK_REMOVED_HOOK hook);
/* NULL: Allegro's clock when its system is installed, else 0. */
void task_set_clock(TASK_CLOCK clock);
/* Items of export, gallery, sheet and cache tasks in flight together (at
 * least 1; 1 from task_init and task_list_clear on, which the program
 * keeps). Items of a stopped task still in flight are not counted: they
 * are finishing, or held by a plug-in that does not return, and keep no
 * other task waiting. */
void task_set_shared_limit(int limit);
/* Items in flight of one task of a kind from 4 up (at least 1). */
void task_set_kind_limit(int kind, int limit);

/* A new Queued task: its id, or -1 (the list full, logged). A NULL or
 * empty title gives the kind's name. */
int32_t task_create(int32_t kind, const char *title);
/* Queues an item: 0, or -1 for a missing or done task, a NULL or empty
 * path, or a path of TASK_PATH_SIZE bytes or more. */
int task_add_version(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t version);
int task_add_file(int32_t id, const char *path, const EDIT_PARAMS *edit);
/* Notes a file the task reads (output 0) or writes (non-zero): 0 or -1. */
int task_hold(int32_t id, const char *path, int output);

int task_start(int32_t id);
/* A running task holds after the item being written; a download (a model
 * or the camera profiles: one transfer that a pause could not hold) is
 * never paused (-1, and Pause all passes it by). */
int task_pause(int32_t id);
int task_resume(int32_t id);
int task_stop(int32_t id);
int task_pause_all(void);
int task_resume_all(void);
/* Raises every task's cancel word (shut-down). */
void task_mark_all_stopping(void);

/* Once per turn of the event loop: starts the items that may start;
 * returns how many started. */
int task_tick(void);
/* One started item finished (ok 0: without success). */
void task_item_done(int32_t id, int ok);
/* Takes one started item back out of the counts (the import scan). */
void task_item_withdraw(int32_t id);
int task_set_status(int32_t id, const char *text);

int task_count(void);
int task_count_active(void);
int task_info_at(int position, TASK_INFO *out);
int task_info(int32_t id, TASK_INFO *out);
int task_kind_is_export(int32_t kind);
/* 1 when a task of kind can be paused: not a download. */
int task_kind_pauses(int32_t kind);
const char *task_kind_name(int32_t kind);
const char *task_state_name(int32_t state);
int32_t *task_progress_word(int32_t id);
int32_t *task_cancel_word(int32_t id);

/* The kind mask has bit k for each kind k to look at. The snapshot out
 * (or NULL) is filled for the task found. */
int32_t task_using_file(const char *path, uint32_t kind_mask, TASK_INFO *out);
int32_t task_using_files(const char *const *paths, int count, uint32_t kind_mask, TASK_INFO *out,
                         int *in_use);
int32_t task_using_folder(const char *folder, TASK_INFO *out);

int task_remove_finished(void);
/* Swaps an export-kind task with its active export-kind neighbour
 * (direction < 0 up, > 0 down): 0 or -1. */
int task_move(int32_t id, int direction);
int task_queued_item(int32_t id, int n, char *path, int size, int32_t *version);
/* A key of the n-th queued item that stays its own while items before it
 * start or go (its position number); -1 when there is none. */
int32_t task_queued_key(int32_t id, int n);
int task_remove_queued(int32_t id, int n);
int task_queued_edit(int32_t id, int n, EDIT_PARAMS *out);
int task_set_queued_edit(int32_t id, int n, const EDIT_PARAMS *edit);

#endif
