/* task: the task list and its scheduler (see task.h). UI thread only; the
 * cancel and progress words are shared with job workers through
 * std::atomic_ref.
 *
 * Sections: the list's record, small steps, creating and queueing, states,
 * the scheduler, finishing items, snapshots, files in use, removal and
 * order, queue access. */
#include "app/task.h"

#include <allegro5/allegro.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "q_common.h"
#include "q_list.h"
#include "q_log.h"

// Keeps an ordered list of tasks, each with a queue of items, and decides when the items start. A
// task is created, filled with items and set running; task_tick then offers queued items to the
// start callback through start_next. A started item must later be reported through task_item_done
// or task_item_withdraw, because in_flight holds back further starts until then. A task whose
// queue and flight are both empty becomes Finished by itself. Snapshots and the searches for files
// in use read the same static list record.
static const char *const KIND_NAMES[TASK_KIND_COUNT] = {
    "Export",         "Web gallery", "Contact sheet", "Building cache", "Back up",   "Move",        "Import",
    "HDR merge",      "Model download", "Camera profiles", "Auto settings", "Timelapse", "Image stack"};
// Indexed by state, so the order must follow the values from TASK_QUEUED to TASK_STOPPED.
static const char *const STATE_NAMES[] = {"Queued", "Running", "Paused", "Finished", "Stopped"};

// ---- the list's record ----

static struct {
    TASK *tasks[TASK_MAX]; /* list order */
    int count;
    int32_t next_id = 1; /* only grows, also across task_list_clear */
    int cursor;          /* rotation of the shared phase */
    TASK_START_CALLBACK start;
    void *user;
    TASK_REMOVED_HOOK removed;
    TASK_CLOCK clock;
    // The most items that exports and cache tasks may have in flight together.
    int shared_limit = 1;
    // 0 means not set, which task_tick takes as 1.
    int kind_limit[TASK_KIND_COUNT];
} list;

// ---- small steps ----

static double now(void)
{
    // A clock that was set goes first. al_get_time needs an installed Allegro system, so without
    // one the time stands at 0.0.
    if (list.clock) return list.clock();
    return al_is_system_installed() ? al_get_time() : 0.0;
}

// Relaxed order is enough for a lone number. It publishes nothing else, so a reader must not
// conclude from a new value that other fields of the task are up to date.
static void set_word(int32_t *word, int32_t value)
{
    std::atomic_ref<int32_t>(*word).store(value, std::memory_order_relaxed);
}

static int32_t get_word(int32_t *word)
{
    return std::atomic_ref<int32_t>(*word).load(std::memory_order_relaxed);
}

static void copy_text(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from ? from : "");
}

// Positions shift when tasks are moved or removed, so callers keep the id and it is looked up
// afresh here.
static int find_position(int32_t id)
{
    for (int i = 0; i < list.count; i++)
        if (list.tasks[i]->id == id) return i;
    return -1;
}

static TASK *find(int32_t id)
{
    int i = find_position(id);
    return i < 0 ? NULL : list.tasks[i];
}

// Stopped counts as done even while items are still in flight; idle_done is the stricter test.
static int is_done(const TASK *t)
{
    return t->state == TASK_FINISHED || t->state == TASK_STOPPED;
}

static int queued(const TASK *t)
{
    return (int)t->queue->item_count;
}

// For held records, which own no further memory.
static void item_free(void *ptr)
{
    free(ptr);
}

/* Frees a queued item with the path and edit it owns. */
static void queued_free(void *ptr)
{
    TASK_ITEM *item = (TASK_ITEM *)ptr;
    if (!item) return;
    free(item->path);
    free(item->edit);
    free(item);
}

// Frees the progress and cancel words too, as they lie inside the task. task_create also comes
// here when one of the two lists could not be made.
static void task_free(TASK *t)
{
    list_destroy(&t->queue);
    list_destroy(&t->held);
    free(t);
}

/* The n-th queued item's node, NULL for none. */
static LIST_NODE *queued_node(TASK *t, int n)
{
    if (!t || n < 0) return NULL;
    int i = 0;
    list_foreach(t->queue, node) {
        if (i++ == n) return node;
    }
    return NULL;
}

/* Nothing in flight and nothing queued: a task still going is Finished. */
static void finish_when_empty(TASK *t)
{
    // Paused gives way as well: a paused task whose last running item ends with an empty queue
    // becomes Finished. Stopped stays, so that a late report cannot turn it into a success.
    if (t->state != TASK_STOPPED && t->in_flight == 0 && queued(t) == 0) t->state = TASK_FINISHED;
}

// ---- creating and queueing ----

int32_t task_create(int32_t kind, const char *title)
{
    if (list.count >= TASK_MAX) {
        q_log(LOG_ERR, "task: the list is full at %d", TASK_MAX);
        return -1;
    }
    TASK *t = NULL;
    q_calloc(t, TASK, 1);
    if (!t) return -1;
    t->queue = new_generic_list(0);
    t->held = new_generic_list(0);
    if (!t->queue || !t->held) {
        task_free(t);
        return -1;
    }
    t->kind = kind;
    t->progress = -1;
    t->id = list.next_id++;
    // task_tick passes over a queued task, so items can be added at leisure before task_start.
    t->state = TASK_QUEUED;
    copy_text(t->title, sizeof t->title, title && *title ? title : task_kind_name(kind));
    // The task enters the list once it is complete, so the failures above leave no trace in it.
    list.tasks[list.count++] = t;
    q_log(LOG_DEBUG, "task %d: %s, \"%s\"", t->id, task_kind_name(kind), t->title);
    return t->id;
}

// Appends an item with its own copies of path and edit, so the caller may release both at once. A
// task already Finished or Stopped takes no more items. When a later step fails, queued_free takes
// back whatever was made so far.
int task_add_version(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t version)
{
    TASK *t = find(id);
    if (!t || !path || !*path || is_done(t)) return -1;
    /* a cut path would name another file */
    if (strlen(path) >= TASK_PATH_SIZE) return -1;
    const size_t length = strlen(path);
    TASK_ITEM *item = NULL;
    q_calloc(item, TASK_ITEM, 1);
    if (!item) return -1;
    q_calloc(item->path, char, length + 1);
    if (!item->path) {
        queued_free(item);
        return -1;
    }
    // The terminator is not copied: the allocation is one byte longer and relied on to be zeroed.
    memcpy(item->path, path, length);
    item->version = version < 0 ? 0 : version;
    if (edit) {
        q_calloc(item->edit, EDIT_PARAMS, 1);
        if (!item->edit) {
            queued_free(item);
            return -1;
        }
        *item->edit = *edit;
        item->has_edit = 1;
    }
    // The first item gets position 1. The total is raised before the push, so a failed push has to
    // lower it again.
    item->position = ++t->total;
    if (!list_push(t->queue, item, queued_free)) {
        t->total--;
        queued_free(item);
        return -1;
    }
    return 0;
}

int task_add_file(int32_t id, const char *path, const EDIT_PARAMS *edit)
{
    return task_add_version(id, path, edit, 0);
}

// Records a file the task uses without making it an item: it does not count in the total and is
// not offered to the start callback. A file held as output is passed over by task_using_file but
// still counts for task_using_folder. The record lasts as long as the task.
int task_hold(int32_t id, const char *path, int output)
{
    TASK *t = find(id);
    if (!t || !path || !*path) return -1;
    TASK_HELD *held = NULL;
    q_calloc(held, TASK_HELD, 1);
    if (!held) return -1;
    copy_text(held->path, sizeof held->path, path);
    held->output = output ? 1 : 0;
    if (!list_push(t->held, held, item_free)) {
        free(held);
        return -1;
    }
    return 0;
}

// ---- states ----

int task_start(int32_t id)
{
    TASK *t = find(id);
    if (!t || is_done(t)) return -1;
    // This also sets a paused task running again, as just the done states are refused.
    t->state = TASK_RUNNING;
    return 0;
}

// Pausing holds back new starts, since task_tick serves running tasks alone. Items in flight go on
// and may still finish the task.
static int pause_one(TASK *t)
{
    if (t->state != TASK_RUNNING || !task_kind_pauses(t->kind)) return -1;
    t->state = TASK_PAUSED;
    q_log(LOG_NOTICE, "task %d paused after %d of %d", t->id, t->done, t->total);
    return 0;
}

int task_pause(int32_t id)
{
    TASK *t = find(id);
    return t ? pause_one(t) : -1;
}

int task_resume(int32_t id)
{
    TASK *t = find(id);
    if (!t || t->state != TASK_PAUSED) return -1;
    t->state = TASK_RUNNING;
    return 0;
}

// Drops the waiting items and raises the cancel word for the running ones. in_flight is left
// alone, so running jobs must still report, and task_remove_finished keeps the task until they
// have. The total stays too: stopped after 3 of 10, it still reads 10.
int task_stop(int32_t id)
{
    TASK *t = find(id);
    if (!t || is_done(t)) return -1;
    list_empty(t->queue);
    set_word(&t->cancel, 1);
    t->state = TASK_STOPPED;
    q_log(LOG_NOTICE, "task %d stopped after %d of %d", t->id, t->done, t->total);
    return 0;
}

int task_pause_all(void)
{
    int n = 0;
    for (int i = 0; i < list.count; i++)
        if (pause_one(list.tasks[i]) == 0) n++;
    return n;
}

int task_resume_all(void)
{
    int n = 0;
    for (int i = 0; i < list.count; i++)
        if (list.tasks[i]->state == TASK_PAUSED) {
            list.tasks[i]->state = TASK_RUNNING;
            n++;
        }
    return n;
}

// States and queues are left as they are, unlike in task_stop.
void task_mark_all_stopping(void)
{
    for (int i = 0; i < list.count; i++) set_word(&list.tasks[i]->cancel, 1);
}

// ---- the scheduler ----

/* Offers the task's first queued item to the start callback: 1 when it
 * started. An item refused TASK_REFUSALS_MAX times is finished as failed,
 * so that it never blocks the items and tasks behind it. */
static int start_next(TASK *t)
{
    // The item is out of the queue from here on, so each path below must either free it or put it
    // back.
    TASK_ITEM *item = list_shift(t->queue, TASK_ITEM);
    if (!item) return 0;
    /* the word is cleared before the job can write to it, so a fast job's
     * first report is never wiped; a refused start puts it back */
    const int32_t progress = get_word(&t->progress);
    set_word(&t->progress, -1);
    // The path and edit are lent for the length of the call: after a successful start the item is
    // freed below, so the callback must copy what its job needs. Any result but 0 means refused.
    int refused = list.start(t->id, item->path, item->has_edit ? item->edit : NULL, item->position, item->version,
                             list.user);
    if (refused) {
        set_word(&t->progress, progress);
        // The count stays with the item, so refusals add up over several ticks. An item given up
        // raises done as well as failed, which lets done still reach the total.
        if (++item->refusals >= TASK_REFUSALS_MAX) {
            q_log(LOG_ERR, "task %d: %s could not be started %d times, counted as failed", t->id, item->path,
                  item->refusals);
            queued_free(item);
            t->done++;
            t->failed++;
            finish_when_empty(t);
            return 0;
        }
        // Back at the front, so the order of the queue is kept and the same item is offered next
        // time.
        if (!list_unshift(t->queue, item, queued_free)) {
            /* no node for it: it cannot wait any more */
            q_log(LOG_ERR, "task %d: %s could not be queued again, counted as failed", t->id, item->path);
            queued_free(item);
            t->done++;
            t->failed++;
            finish_when_empty(t);
        }
        return 0;
    }
    // Copied before the item is freed. With several items in flight, this and started_at describe
    // the one started last.
    copy_text(t->current, sizeof t->current, item->path);
    copy_text(t->current_denoise_model, sizeof t->current_denoise_model,
              item->has_edit ? item->edit->denoise_model : "");
    queued_free(item);
    t->in_flight++;
    t->started_at = now();
    return 1;
}

// One scheduling step, returning how many items it started. Exports and cache tasks draw on one
// shared limit, while the kinds from TASK_BACKUP on each have their own. Both phases rely on the
// numeric order of the kinds.
int task_tick(void)
{
    if (!list.start || list.count == 0) return 0;
    int busy = 0, lead = -1, started = 0;
    for (int i = 0; i < list.count; i++) {
        TASK *t = list.tasks[i];
        /* a stopped task's items still in flight are finishing (or held
         * inside a plug-in that does not return, its worker left behind):
         * they keep no other task waiting */
        if (t->kind >= TASK_EXPORT && t->kind <= TASK_CACHE && !is_done(t)) busy += t->in_flight;
        // The lead is the first running export in list order, so pausing it lets the next running
        // one take over, and task_move can change which one it is.
        if (lead < 0 && task_kind_is_export(t->kind) && t->state == TASK_RUNNING) lead = i;
    }
    /* shared phase: exports (the lead alone) and cache tasks in rotation */
    for (int pass_started = 1; pass_started;) {
        // A pass starts at most one item per task, and passes repeat until one starts nothing or
        // the limit is reached. With a limit of 3, nothing in flight, the cursor at 0 and a list
        // of one export and one cache task, the first pass starts one item of each and the second
        // another of the export.
        pass_started = 0;
        if (busy + started >= list.shared_limit) break;
        int n = list.count, c = list.cursor;
        for (int i = 0; i < n; i++) {
            if (busy + started >= list.shared_limit) break;
            // Counting on from the cursor and wrapping: with 3 tasks and c = 2 the order is 2, 0,
            // 1.
            int p = (c + i) % n;
            TASK *t = list.tasks[p];
            if (t->state != TASK_RUNNING) continue;
            if (!((task_kind_is_export(t->kind) && p == lead) || t->kind == TASK_CACHE)) continue;
            if (start_next(t)) {
                // The next pass or tick begins behind this task, so a low limit does not favour
                // the same one each time. p + 1 may equal the number of tasks; the modulo brings
                // it back to 0.
                list.cursor = p + 1;
                started++;
                pass_started++;
            }
        }
    }
    /* per-kind phase: every other kind on its own */
    for (int i = 0; i < list.count; i++) {
        TASK *t = list.tasks[i];
        if (t->state != TASK_RUNNING || t->kind < TASK_BACKUP) continue;
        // A kind beyond the table gets 0 here, raised to 1 like a limit that was not set. The loop
        // below tests the state again because start_next can finish the task when it gives up a
        // refused item.
        int limit = t->kind < TASK_KIND_COUNT ? list.kind_limit[t->kind] : 0;
        if (limit < 1) limit = 1;
        while (t->state == TASK_RUNNING && t->in_flight < limit && start_next(t)) started++;
    }
    return started;
}

// ---- finishing items ----

void task_item_done(int32_t id, int ok)
{
    TASK *t = find(id);
    if (!t) return;
    if (t->in_flight > 0) t->in_flight--;
    // While other items are still in flight, the current path and progress stay in place for them.
    if (t->in_flight == 0) {
        t->current[0] = 0;
        t->current_denoise_model[0] = 0;
        set_word(&t->progress, -1);
    }
    t->done++;
    if (!ok) t->failed++;
    // An item that ends after a stop is counted, but its time is not, as it may have been cut
    // short.
    if (t->state == TASK_STOPPED) return;
    // Measured from the latest start, not from this item's own when several are in flight. A
    // negative time, from a clock that went back, is left out of the average.
    double took = now() - t->started_at;
    if (took >= 0.0) {
        t->busy_seconds += took;
        t->timed++;
    }
    finish_when_empty(t);
}

// Takes a started item back as if it had not been added: the total falls and done stays. With 5
// items, 4 done and the fifth withdrawn, the task reads 4 of 4 and finishes.
void task_item_withdraw(int32_t id)
{
    TASK *t = find(id);
    if (!t) return;
    if (t->in_flight > 0) t->in_flight--;
    if (t->total > 0) t->total--;
    if (t->in_flight == 0) t->current[0] = 0;
    finish_when_empty(t);
}

int task_set_status(int32_t id, const char *text)
{
    TASK *t = find(id);
    if (!t) return -1;
    copy_text(t->status, sizeof t->status, text);
    return 0;
}

// ---- snapshots ----

static void fill_info(TASK *t, TASK_INFO *out)
{
    memset(out, 0, sizeof *out);
    out->id = t->id;
    out->kind = t->kind;
    copy_text(out->title, sizeof out->title, t->title);
    out->state = t->state;
    out->total = t->total;
    out->done = t->done;
    out->failed = t->failed;
    out->in_flight = t->in_flight;
    out->queued = queued(t);
    double at = now();
    if (t->in_flight > 0) {
        copy_text(out->current, sizeof out->current, t->current);
        copy_text(out->current_denoise_model, sizeof out->current_denoise_model, t->current_denoise_model);
        out->elapsed = at - t->started_at;
        out->progress = get_word(&t->progress);
    } else {
        out->elapsed = -1.0;
        out->progress = -1;
    }
    copy_text(out->status, sizeof out->status, t->status);
    // -1 stands for unknown, which holds until a first item has been timed and in any state but
    // Running and Paused.
    out->time_left = -1.0;
    if (t->timed > 0 && (t->state == TASK_RUNNING || t->state == TASK_PAUSED)) {
        int remaining = t->total - t->done;
        if (remaining < 1) remaining = 0;
        // The average time of an item times those left, the ones in flight included. With 30
        // seconds over 3 timed items and 7 left that is 70; 4 seconds into the next item it is 66.
        // An item that overruns could take it below 0, hence the floor.
        double estimate = t->busy_seconds / t->timed * remaining;
        if (t->state == TASK_RUNNING && t->in_flight > 0) estimate -= at - t->started_at;
        out->time_left = estimate > 0.0 ? estimate : 0.0;
    }
}

int task_info_at(int position, TASK_INFO *out)
{
    if (!out || position < 0 || position >= list.count) return -1;
    fill_info(list.tasks[position], out);
    return 0;
}

int task_info(int32_t id, TASK_INFO *out)
{
    TASK *t = find(id);
    if (!t || !out) return -1;
    fill_info(t, out);
    return 0;
}

int task_count(void)
{
    return list.count;
}

// Queued and paused tasks count as active too.
int task_count_active(void)
{
    int n = 0;
    for (int i = 0; i < list.count; i++)
        if (!is_done(list.tasks[i])) n++;
    return n;
}

int task_kind_is_export(int32_t kind)
{
    return kind >= TASK_EXPORT && kind <= TASK_SHEET;
}

int task_kind_pauses(int32_t kind)
{
    /* a download's one item is a transfer under way: "Paused" would show
     * while it goes on writing */
    return kind != TASK_MODEL && kind != TASK_PROFILES;
}

const char *task_kind_name(int32_t kind)
{
    // task_create accepts any kind, so one outside the table still gets a name, and a title when
    // none was given.
    return kind >= 0 && kind < TASK_KIND_COUNT ? KIND_NAMES[kind] : "Work";
}

const char *task_state_name(int32_t state)
{
    return state >= TASK_QUEUED && state <= TASK_STOPPED ? STATE_NAMES[state] : "?";
}

// The pointer leads into the task itself. It survives task_move, which swaps pointers in the list,
// but not the removal of the task. As workers share the word, it must be read and written
// atomically.
int32_t *task_progress_word(int32_t id)
{
    TASK *t = find(id);
    return t ? &t->progress : NULL;
}

int32_t *task_cancel_word(int32_t id)
{
    TASK *t = find(id);
    return t ? &t->cancel : NULL;
}

// ---- files in use ----

/* Tasks that no longer use anything: Finished, or Stopped with nothing in
 * flight. */
static int idle_done(const TASK *t)
{
    return t->state == TASK_FINISHED || (t->state == TASK_STOPPED && t->in_flight == 0);
}

// For the other kinds the item paths are not compared in find_file; their files are found through
// task_hold.
static int uses_items(int32_t kind)
{
    return kind == TASK_EXPORT || kind == TASK_CACHE || kind == TASK_BACKUP || kind == TASK_MOVE ||
           kind == TASK_IMPORT || kind == TASK_AUTO;
}

static TASK *find_file(const char *path, uint32_t kind_mask)
{
    for (int i = 0; i < list.count; i++) {
        TASK *t = list.tasks[i];
        if (idle_done(t)) continue;
        // The mask has one bit for each kind, so a kind outside 0 to 31 cannot be asked for and
        // must not reach the shift.
        if (t->kind < 0 || t->kind > 31 || !(kind_mask & (1u << t->kind))) continue;
        if (uses_items(t->kind)) {
            // Paths are compared letter by letter, so another spelling of the same file does not
            // match.
            if (t->in_flight > 0 && strcmp(t->current, path) == 0) return t;
            list_foreach(t->queue, node) {
                if (strcmp(((TASK_ITEM *)node->ptr)->path, path) == 0) return t;
            }
        }
        list_foreach(t->held, node) {
            const TASK_HELD *held = (const TASK_HELD *)node->ptr;
            if (!held->output && strcmp(held->path, path) == 0) return t;
        }
    }
    return NULL;
}

// 0 can stand for no task because ids begin at 1.
int32_t task_using_file(const char *path, uint32_t kind_mask, TASK_INFO *out)
{
    if (!path || !*path) return 0;
    TASK *t = find_file(path, kind_mask);
    if (!t) return 0;
    if (out) fill_info(t, out);
    return t->id;
}

// Goes by the order of the paths, not of the tasks: the id and snapshot belong to the first path
// found in use. in_use counts paths, so two files used by task 4 give 4 and a count of 2.
int32_t task_using_files(const char *const *paths, int count, uint32_t kind_mask, TASK_INFO *out, int *in_use)
{
    int32_t first = 0;
    int n = 0;
    for (int i = 0; paths && i < count; i++) {
        if (!paths[i] || !*paths[i]) continue;
        TASK *t = find_file(paths[i], kind_mask);
        if (!t) continue;
        n++;
        if (!first) {
            first = t->id;
            if (out) fill_info(t, out);
        }
    }
    if (in_use) *in_use = n;
    return first;
}

/* 1 when path lies in the folder text (already without trailing
 * separators). */
static int lies_in(const char *path, const char *folder, size_t len)
{
    if (strncmp(path, folder, len) != 0) return 0;
    // Equal over len letters means path has at least that many, so this read stays inside it. For
    // the folder /a/b, the path /a/b/x has a separator here and lies inside, while /a/bc has a c
    // and does not.
    char next = path[len];
    return next == 0 || next == '/' || next == '\\';
}

int32_t task_using_folder(const char *folder, TASK_INFO *out)
{
    if (!folder || !*folder) return 0;
    size_t len = strlen(folder);
    while (len > 1 && (folder[len - 1] == '/' || folder[len - 1] == '\\')) len--;
    for (int i = 0; i < list.count; i++) {
        TASK *t = list.tasks[i];
        // Cache tasks do not count as using a folder.
        if (idle_done(t) || t->kind == TASK_CACHE) continue;
        int found = 0;
        if (t->kind != TASK_MODEL && t->kind != TASK_PROFILES) {
            if (t->in_flight > 0 && lies_in(t->current, folder, len)) found = 1;
            list_foreach(t->queue, node) {
                if (!found && lies_in(((TASK_ITEM *)node->ptr)->path, folder, len)) found = 1;
            }
        }
        // Output files count here, unlike in find_file.
        list_foreach(t->held, node) {
            if (!found && lies_in(((TASK_HELD *)node->ptr)->path, folder, len)) found = 1;
        }
        if (found) {
            if (out) fill_info(t, out);
            return t->id;
        }
    }
    return 0;
}

// ---- removal and order ----

int task_remove_finished(void)
{
    int kept = 0, removed = 0;
    for (int i = 0; i < list.count; i++) {
        TASK *t = list.tasks[i];
        // A stopped task with items in flight stays, since their jobs may still use its words and
        // have yet to report.
        if (!is_done(t) || t->in_flight > 0) {
            // Closes the gaps in place: kept is at most i, so no slot is overwritten before it was
            // read.
            list.tasks[kept++] = t;
            continue;
        }
        if (list.removed) list.removed(t->id);
        task_free(t);
        removed++;
    }
    for (int i = kept; i < list.count; i++) list.tasks[i] = NULL;
    list.count = kept;
    return removed;
}

/* Running with something done or in flight: its place is fixed. */
static int under_way(const TASK *t)
{
    // A paused task is not under way, whatever it has done, so it can be moved.
    return t->state == TASK_RUNNING && (t->done > 0 || t->in_flight > 0);
}

// Swaps an export with the nearest unfinished export in the given direction, stepping over other
// kinds and done tasks, which keep their places. In the list export A, cache, export B, moving B
// up gives B, cache, A. A neighbour that is under way cannot be overtaken.
int task_move(int32_t id, int direction)
{
    int p = find_position(id);
    if (direction == 0 || p < 0) return -1;
    TASK *t = list.tasks[p];
    if (!task_kind_is_export(t->kind) || is_done(t) || under_way(t)) return -1;
    int step = direction < 0 ? -1 : 1;
    int q = p + step;
    while (q >= 0 && q < list.count && (!task_kind_is_export(list.tasks[q]->kind) || is_done(list.tasks[q])))
        q += step;
    if (q < 0 || q >= list.count) return -1;
    if (under_way(list.tasks[q])) return -1;
    list.tasks[p] = list.tasks[q];
    list.tasks[q] = t;
    return 0;
}

// ---- queue access ----

int task_queued_item(int32_t id, int n, char *path, int size, int32_t *version)
{
    LIST_NODE *node = queued_node(find(id), n);
    if (!node) return -1;
    const TASK_ITEM *item = (const TASK_ITEM *)node->ptr;
    if (path && size > 0) snprintf(path, (size_t)size, "%s", item->path);
    if (version) *version = item->version;
    return 0;
}

// n shifts when an item further ahead starts or is removed, while the position stays with its
// item. That lets a caller notice that a row has come to mean another item.
int32_t task_queued_key(int32_t id, int n)
{
    LIST_NODE *node = queued_node(find(id), n);
    return node ? ((const TASK_ITEM *)node->ptr)->position : -1;
}

int task_remove_queued(int32_t id, int n)
{
    TASK *t = find(id);
    if (!t || is_done(t)) return -1;
    LIST_NODE *node = queued_node(t, n);
    if (!node) return -1;
    queued_free(remove_list_node(t->queue, node, TASK_ITEM));
    t->total--;
    // Removing the last waiting item ends the task at once: Stopped when nothing was done,
    // Finished otherwise. Items in flight postpone this to their own report.
    if (t->in_flight == 0 && queued(t) == 0) t->state = t->done == 0 ? TASK_STOPPED : TASK_FINISHED;
    return 0;
}

int task_queued_edit(int32_t id, int n, EDIT_PARAMS *out)
{
    LIST_NODE *node = queued_node(find(id), n);
    if (!node || !out) return -1;
    const TASK_ITEM *item = (const TASK_ITEM *)node->ptr;
    // 0 means the item exists but carries no edit, and out is left untouched; 1 means out was
    // filled.
    if (!item->has_edit) return 0;
    *out = *item->edit;
    return 1;
}

// Reaches waiting items alone, as a started one has left the queue. The edit is copied, into the
// item's existing record when it has one.
int task_set_queued_edit(int32_t id, int n, const EDIT_PARAMS *edit)
{
    LIST_NODE *node = queued_node(find(id), n);
    if (!node || !edit) return -1;
    TASK_ITEM *item = (TASK_ITEM *)node->ptr;
    if (!item->edit) {
        q_calloc(item->edit, EDIT_PARAMS, 1);
        if (!item->edit) return -1;
    }
    *item->edit = *edit;
    item->has_edit = 1;
    return 0;
}

// ---- clearing ----

void task_list_clear(void)
{
    // The words are freed with their tasks right below, so jobs holding pointers to them must have
    // ended before this is called.
    for (int i = 0; i < list.count; i++) set_word(&list.tasks[i]->cancel, 1);
    for (int i = 0; i < list.count; i++) {
        if (list.removed) list.removed(list.tasks[i]->id);
        task_free(list.tasks[i]);
        list.tasks[i] = NULL;
    }
    list.count = 0;
    list.cursor = 0;
    list.start = NULL;
    list.user = NULL;
    list.removed = NULL;
    list.shared_limit = 1;
    memset(list.kind_limit, 0, sizeof list.kind_limit);
    list.clock = NULL;
}

// Also resets the callbacks, the clock and the limits, so those must be set after this call.
int task_init(void)
{
    task_list_clear();
    return 0;
}

void task_set_start_callback(TASK_START_CALLBACK callback, void *user)
{
    list.start = callback;
    list.user = user;
}

void task_set_removed_hook(TASK_REMOVED_HOOK hook)
{
    list.removed = hook;
}

void task_set_clock(TASK_CLOCK clock)
{
    list.clock = clock;
}

void task_set_shared_limit(int limit)
{
    // At 0 the shared phase could start nothing, so 1 is the least.
    list.shared_limit = limit < 1 ? 1 : limit;
}

void task_set_kind_limit(int kind, int limit)
{
    if (kind < 0 || kind >= TASK_KIND_COUNT) return;
    list.kind_limit[kind] = limit < 1 ? 1 : limit;
}
