/* velt_jobs: the pools, the worker's frame around the bodies, the
 * generation and pending counters, results and their event source, and
 * the job system's start-up and shut-down (see velt_jobs.h).
 *
 * Owns the six pool handles, the event source, the counters, the stop
 * word and the settings copies the bodies read. jobs_init, jobs_shutdown,
 * jobs_refresh_pools and the queuing run on the UI thread; job_worker and
 * the bodies on pool threads. Words the workers read while the UI thread
 * writes them are atomics: the stop word is raised with release order and
 * read with acquire order, so a worker that sees it also sees the cancel
 * words raised before it.
 *
 * A job told to stop that stays inside a plug-in that does not return
 * holds the one export worker for good (no thread can be stopped safely
 * inside foreign code), so the loop's refresh leaves such a worker behind
 * and makes a new one for the work that waits; the jobs under way are
 * noted (under a mutex) so that the UI thread can tell which plug-in a
 * task or the loupe waits for.
 *
 * Sections: state, test hooks, counters and settings, results, jobs under
 * way, the worker, queuing, start-up, workers left behind, shut-down. */
#include "velt_jobs_int.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "model/model.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
#include "q_common.h"
#include "q_log.h"
#include "q_thread_pool.h"
#include "q_time.h"
#include "raw/raw.h"

// ---- state ----

#define PENDING_ALL 24 /* slot of the all-jobs counter */
#define RESERVE_WAIT_MS 20 /* between tries for a result while every one in reserve is out */

static THREAD_POOL *pools[JOBS_POOLS];
static ALLEGRO_EVENT_SOURCE source;
static std::atomic<int> started{0};
static std::atomic<int> stopping{0};
/* Held while a job is queued from a thread other than the UI thread and
 * while the stop word is raised: once it is up, no such job can still be
 * on its way to a pool that shut-down destroys. */
static std::mutex any_thread_lock;
static std::atomic<uint32_t> generation{1};
static std::atomic<int> pending[PENDING_ALL + 1];
static std::atomic<int> demosaic_view{1};
static std::atomic<int> demosaic_export{2};
static std::atomic<int> thumb_developed{0};
static std::atomic<uint64_t> next_number{1}; /* the next job's own number */
static THREAD_POOL *left_behind[JOBS_LEFT_MAX]; /* export pools whose worker was held; UI thread */
static int left_count = 0;
static THREAD_POOL *loupes_left[JOBS_LEFT_MAX]; /* loupe pools held by renders; UI thread */
static int loupe_left_count = 0;

// ---- test hooks ----

static JOB_RESULT *(*body_hook)(JOB *job) = NULL;
static int fail_pool = 0;
static void *(*result_alloc_hook)(size_t size) = NULL;
static void (*result_free_hook)(void *p) = NULL;
static double grace_seconds = 10.0;

void _jobs_set_body(JOB_RESULT *(*body)(JOB *job))
{
    body_hook = body;
}

void _jobs_fail_pool(int n)
{
    fail_pool = n;
}

void _jobs_set_result_allocator(void *(*alloc)(size_t size), void (*release)(void *p))
{
    result_alloc_hook = alloc;
    result_free_hook = release;
}

void _jobs_set_grace(double seconds)
{
    grace_seconds = seconds;
}

// ---- counters and settings ----

unsigned jobs_new_generation(void)
{
    unsigned now = generation.fetch_add(1) + 1;
    q_log(LOG_DEBUG, "jobs: generation %u", now);
    return now;
}

int jobs_generation(void)
{
    return (int)generation.load();
}

int jobs_pending(void)
{
    return pending[PENDING_ALL].load();
}

int jobs_pending_kind(unsigned kind)
{
    return kind < PENDING_ALL ? pending[kind].load() : 0;
}

int jobs_stopping(void)
{
    return stopping.load(std::memory_order_acquire);
}

void jobs_count_up(uint32_t kind)
{
    pending[PENDING_ALL].fetch_add(1);
    if (kind < PENDING_ALL) pending[kind].fetch_add(1);
}

void jobs_count_down(uint32_t kind)
{
    pending[PENDING_ALL].fetch_sub(1);
    if (kind < PENDING_ALL) pending[kind].fetch_sub(1);
}

void jobs_set_demosaic(int view, int export_demosaic)
{
    demosaic_view.store(view);
    demosaic_export.store(export_demosaic);
}

int jobs_demosaic_view(void)
{
    return demosaic_view.load();
}

int jobs_demosaic_export(void)
{
    return demosaic_export.load();
}

void jobs_set_thumb_developed(int on)
{
    thumb_developed.store(on != 0);
}

int jobs_thumb_developed(void)
{
    return thumb_developed.load();
}

THREAD_POOL *jobs_pool(int which)
{
    return which >= 0 && which < JOBS_POOLS ? pools[which] : NULL;
}

// ---- results ----

/* Results kept in reserve, in the program's own storage, for bodies whose
 * result cannot be allocated when memory runs short: every job still
 * reports, and a task or a window waiting for it hears back. One is taken
 * by raising its word and given back by jobs_result_free. */
static JOB_RESULT reserve[JOBS_RESERVE_RESULTS];
static std::atomic<int> reserve_taken[JOBS_RESERVE_RESULTS];

static JOB_RESULT *reserve_take(void)
{
    for (int i = 0; i < JOBS_RESERVE_RESULTS; i++) {
        int free_word = 0;
        if (reserve_taken[i].compare_exchange_strong(free_word, 1, std::memory_order_acquire)) {
            memset(&reserve[i], 0, sizeof reserve[i]);
            return &reserve[i];
        }
    }
    return NULL;
}

/* The place of a reserve result, -1 for one that was allocated. */
static int reserve_place(const JOB_RESULT *r)
{
    const uintptr_t p = (uintptr_t)r, first = (uintptr_t)&reserve[0];
    if (p < first || p >= first + sizeof reserve) return -1;
    return (int)((p - first) / sizeof reserve[0]);
}

int jobs_result_reserved(const JOB_RESULT *result)
{
    return result && reserve_place(result) >= 0;
}

static JOB_RESULT *result_calloc(void)
{
    JOB_RESULT *result = NULL;
    if (result_alloc_hook) {
        result = (JOB_RESULT *)result_alloc_hook(sizeof(JOB_RESULT));
        if (result) memset(result, 0, sizeof *result);
    } else {
        result = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
    }
    return result;
}

JOB_RESULT *jobs_result_alloc(const char *file, const char *func, int line)
{
    errno = 0;
    JOB_RESULT *result = result_calloc();
    if (result) return result;
    _q_log(LOG_ERR, file, func, line, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "result",
           (size_t)1, "JOB_RESULT", errno ? strerror(errno) : "malloc error", line, file);
    /* a result in reserve, or, while every one is out, one given back by
     * the UI thread or memory freed meanwhile; none once the job system
     * stops, when nobody would read it */
    for (int waited = 0;; waited++) {
        result = reserve_take();
        if (result) {
            q_log(LOG_NOTICE, "jobs: a result kept in reserve serves");
            return result;
        }
        if (stopping.load(std::memory_order_acquire)) return NULL;
        if (waited == 0) q_log(LOG_NOTICE, "jobs: every result in reserve is out, waiting for one");
        u_sleep(RESERVE_WAIT_MS * 1000u);
        result = result_calloc();
        if (result) return result;
    }
}

JOB_RESULT *_jobs_result_new(void)
{
    return JOBS_NEW_RESULT();
}

JOB_RESULT *jobs_result_of_event(const ALLEGRO_EVENT *event)
{
    if (!event || event->type != JOB_EVENT_TYPE) return NULL;
    return (JOB_RESULT *)event->user.data1;
}

void jobs_result_free(JOB_RESULT **result)
{
    if (!result || !*result) return;
    JOB_RESULT *r = *result;
    if (r->bitmap) al_destroy_bitmap(r->bitmap);
    r->bitmap = NULL;
    Free(r->archive_items);
    Free(r->auto_edits);
    jobs_free_paths(r->paths, r->path_count);
    r->paths = NULL;
    free(r->hdr_shifts);
    r->hdr_shifts = NULL;
    free(r->hdr_ghost);
    r->hdr_ghost = NULL;
    Free(r->stack_quality);
    stack_plane_free(&r->stack_plane);
    pipe_image_free(&r->image2);
    pipe_image_free(&r->image);
    raw_image_free(&r->raw);
    const int place = reserve_place(r);
    if (place >= 0) {
        memset(r, 0, sizeof *r);
        reserve_taken[place].store(0, std::memory_order_release);
    } else if (result_free_hook)
        result_free_hook(r);
    else
        free(r);
    *result = NULL;
}

// ---- jobs under way ----

#define JOBS_UNDER_WAY 256 /* jobs under way the table keeps; more are not told about */

namespace {

struct UNDER_WAY {
    uint64_t number; /* the job's own number, 0 for a free place */
    uint32_t kind;
    int32_t task;
    uint32_t serial;
    int *cancel;      /* the job's cancel word, valid while it is under way */
    const JOB *job;   /* the job itself, as its pool knows it; only its fixed fields are read here */
    double stop_wait; /* seconds it had been inside a plug-in when its stop was first seen, -1 not yet */
    int left;         /* 1 once its worker was left behind */
    int told;         /* 1 once a held render was handed to jobs_render_held_next */
    pthread_t thread; /* the worker that runs it */
};

std::mutex under_way_lock;
UNDER_WAY under_way[JOBS_UNDER_WAY];

/* Notes the job as under way: its place, or -1 when the table is full. */
int under_way_begin(const JOB *job)
{
    std::lock_guard<std::mutex> hold(under_way_lock);
    for (int i = 0; i < JOBS_UNDER_WAY; i++) {
        if (under_way[i].number) continue;
        under_way[i] = UNDER_WAY{job->own_number, job->kind, job->task, job->serial, job->cancel, job, -1.0, 0, 0,
                                 pthread_self()};
        return i;
    }
    return -1;
}

void under_way_end(int place)
{
    if (place < 0) return;
    std::lock_guard<std::mutex> hold(under_way_lock);
    under_way[place] = UNDER_WAY{};
}

/* The longest plug-in wait of at least seconds among the jobs under way
 * that match: by task (above 0), or by kind and serial. */
double plugin_waiting(int task, uint32_t kind, uint32_t serial, double seconds, char *name, size_t size)
{
    if (name && size) name[0] = '\0';
    double longest = -1.0;
    char found[64];
    std::lock_guard<std::mutex> hold(under_way_lock);
    for (const UNDER_WAY &u : under_way) {
        if (!u.number) continue;
        const int match = task > 0 ? u.task == task && u.kind != JOB_CULL : u.kind == kind && u.serial == serial;
        if (!match) continue;
        const double ran = plugin_host_waiting(u.number, seconds, found, sizeof found);
        if (ran <= longest) continue;
        longest = ran;
        if (name && size) snprintf(name, size, "%s", found);
    }
    return longest;
}

} // namespace

double jobs_plugin_waiting_task(int task, double seconds, char *name, size_t size)
{
    if (task <= 0) {
        if (name && size) name[0] = '\0';
        return -1.0;
    }
    return plugin_waiting(task, 0, 0, seconds, name, size);
}

double jobs_plugin_waiting_render(unsigned serial, double seconds, char *name, size_t size)
{
    return plugin_waiting(0, JOB_RENDER, serial, seconds, name, size);
}

double jobs_plugin_holding_loupe(double seconds, char *name, size_t size)
{
    if (name && size) name[0] = '\0';
    THREAD_POOL *loupe = pools[JOBS_LOUPE];
    if (!loupe || thread_pool_waiting_count(loupe) == 0) return -1.0;
    double longest = -1.0;
    char found[64];
    std::lock_guard<std::mutex> hold(under_way_lock);
    for (const UNDER_WAY &u : under_way) {
        if (!u.number || u.kind != JOB_RENDER || !thread_pool_has_thread(loupe, u.thread)) continue;
        const double ran = plugin_host_waiting(u.number, seconds, found, sizeof found);
        if (ran <= longest) continue;
        longest = ran;
        if (name && size) snprintf(name, size, "%s", found);
    }
    return longest;
}

int jobs_render_held_next(JOB_HELD_RENDER *held)
{
    if (!held) return 0;
    std::lock_guard<std::mutex> hold(under_way_lock);
    for (UNDER_WAY &u : under_way) {
        if (!u.number || u.told || u.kind != JOB_RENDER) continue;
        if (plugin_host_waiting(u.number, JOBS_HELD_SECONDS, held->plugin, sizeof held->plugin) < 0) continue;
        /* what the render borrows was set before it was queued and never
         * changes; the job lives while its place is taken */
        held->serial = u.job->serial;
        held->render_serial = u.job->render_serial;
        held->raw = u.job->raw;
        held->base = u.job->base;
        held->proof = u.job->proof;
        u.told = 1;
        return 1;
    }
    return 0;
}

// ---- the worker ----

static JOB_RESULT *run_kind(JOB *job)
{
    switch (job->kind) {
    case JOB_THUMB: return run_thumb(job);
    case JOB_INDEX: return run_index(job);
    case JOB_EXPORT: return run_export(job);
    case JOB_GALLERY: return run_gallery(job);
    case JOB_CACHE: return run_cache(job);
    case JOB_DEVELOP: return run_develop(job);
    case JOB_DEVELOP_FULL: return run_develop_full(job);
    case JOB_HDR: return run_hdr(job);
    case JOB_ARCHIVE: return run_archive(job);
    case JOB_RENDER: return run_render(job);
    case JOB_PROFILES: return run_profiles(job);
    case JOB_IMPORT: return run_import(job);
    case JOB_MODEL: return run_model(job);
    case JOB_MASK: return run_mask(job);
    case JOB_DENOISE_PREVIEW: return run_denoise_preview(job);
    case JOB_CULL: return run_cull(job);
    case JOB_HDR_PREVIEW: return run_hdr_preview(job);
    case JOB_AUTO: return run_auto(job);
    case JOB_SHEET: return run_sheet(job);
    case JOB_IMPORT_SCAN: return run_import_scan(job);
    case JOB_TIMELAPSE: return run_timelapse(job);
    case JOB_STACK: return run_stack(job);
    case JOB_STACK_ANALYSE: return run_stack_analyse(job);
    default: break;
    }
    q_log(LOG_ERR, "jobs: unknown kind %d", (int)job->kind);
    return NULL;
}

/* The kinds whose bodies read nothing of the settings records: queued one
 * per photograph of a folder, they are allocated without them. */
static int job_is_light(uint32_t kind)
{
    return kind == JOB_THUMB || kind == JOB_INDEX || kind == JOB_CACHE || kind == JOB_CULL;
}

size_t jobs_job_bytes(uint32_t kind)
{
    return job_is_light(kind) ? JOB_HEAD_SIZE : sizeof(JOB);
}

JOB *jobs_job_new(uint32_t kind)
{
    const size_t bytes = jobs_job_bytes(kind);
    JOB *job = (JOB *)calloc(1, bytes);
    if (!job) {
        q_log(LOG_ERR, "jobs: no memory for a job of %zu bytes", bytes);
        return NULL;
    }
    job->kind = kind;
    job->own_number = next_number.fetch_add(1);
    return job;
}

void jobs_job_free(JOB *job)
{
    if (!job) return;
    jobs_free_paths(job->paths, job->path_count);
    jobs_free_paths(job->frames, job->frame_count);
    free(job->tl_captured);
    free(job);
}

/* A job that will not run: the counts drop, nothing is sent. */
static void drop(JOB *job)
{
    jobs_count_down(job->kind);
    jobs_job_free(job);
}

void *job_worker(void *arg)
{
    JOB *job = (JOB *)arg;
    if (!job) return NULL;
    if (stopping.load(std::memory_order_acquire)) {
        drop(job);
        return NULL;
    }
    if (((job->kind == JOB_THUMB && !(job->tag & JOB_TAG_KEEP)) || job->kind == JOB_INDEX) &&
        job->generation != generation.load()) {
        drop(job);
        return NULL;
    }
    const int place = under_way_begin(job);
    plugin_host_set_caller(job->own_number);
    JOB_RESULT *result = body_hook ? body_hook(job) : run_kind(job);
    plugin_host_set_caller(0);
    under_way_end(place);
    drop(job);
    if (!result) return NULL;
    ALLEGRO_EVENT event;
    memset(&event, 0, sizeof event);
    event.user.type = JOB_EVENT_TYPE;
    event.user.data1 = (intptr_t)result;
    if (!al_emit_user_event(&source, &event, NULL)) jobs_result_free(&result);
    return NULL;
}

// ---- queuing ----

int jobs_queue(THREAD_POOL *pool, JOB *job)
{
    if (!pool || !job) return -1;
    job->generation = generation.load();
    jobs_count_up(job->kind);
    if (add_threaded_process(pool, job_worker, job, NORMAL_PROC) == 1) return 0;
    jobs_count_down(job->kind);
    return -1;
}

int jobs_queue_any_thread(int which, JOB *job)
{
    std::lock_guard<std::mutex> hold(any_thread_lock);
    if (which < 0 || which >= JOBS_POOLS || stopping.load(std::memory_order_acquire)) return -1;
    return jobs_queue(pools[which], job);
}

// ---- start-up ----

static THREAD_POOL *make_pool(int n, int threads)
{
    if (fail_pool == n) return NULL;
    return new_thread_pool((uint64_t)threads, 0);
}

static void destroy_pool(int which)
{
    if (pools[which]) destroy_threaded_pool(&pools[which], JOB_POOL_DELAY);
    pools[which] = NULL;
}

static void destroy_all_pools(void)
{
    for (int p = JOBS_POOLS - 1; p >= 0; p--) destroy_pool(p);
}

int jobs_init(int workers, int file_workers)
{
    if (pools[JOBS_WORKERS]) {
        q_log(LOG_ERR, "jobs: already started");
        return -1;
    }
    if (workers < 1) workers = 1;
    if (file_workers < 1) file_workers = 1;
    {
        std::lock_guard<std::mutex> hold(any_thread_lock);
        stopping.store(0, std::memory_order_release);
    }
    int rc = -1;
    pools[JOBS_WORKERS] = make_pool(1, workers);
    if (!pools[JOBS_WORKERS]) {
        q_log(LOG_ERR, "jobs: cannot create a pool of %d workers", workers);
        goto done;
    }
    pools[JOBS_FILES] = make_pool(2, file_workers);
    if (!pools[JOBS_FILES]) {
        q_log(LOG_ERR, "jobs: cannot create a pool of %d file workers", file_workers);
        goto done;
    }
    pools[JOBS_LOUPE] = make_pool(3, 2);
    if (!pools[JOBS_LOUPE]) {
        q_log(LOG_ERR, "jobs: cannot create the loupe's workers");
        goto done;
    }
    pools[JOBS_EXPORT] = make_pool(4, 1);
    if (!pools[JOBS_EXPORT]) {
        q_log(LOG_ERR, "jobs: cannot create the export worker");
        goto done;
    }
    pools[JOBS_COPY] = make_pool(5, 1);
    pools[JOBS_NETWORK] = make_pool(6, 1);
    if (!pools[JOBS_COPY] || !pools[JOBS_NETWORK]) {
        q_log(LOG_ERR, "jobs: cannot create the file and network workers");
        goto done;
    }
    al_init_user_event_source(&source);
    started.store(1);
    q_log(LOG_NOTICE, "jobs: %d worker(s), %d file worker(s), 1 export worker, 1 copy worker, 1 network worker",
          workers, file_workers);
    rc = 0;
done:
    fail_pool = 0;
    if (rc != 0) destroy_all_pools();
    return rc;
}

ALLEGRO_EVENT_SOURCE *jobs_event_source(void)
{
    return started.load() ? &source : NULL;
}

// ---- workers left behind ----

/* The kinds whose worker may be left behind: the export worker's jobs that
 * have a cancel word and share nothing with the next job of that worker
 * (the HDR preview keeps its frames for the next one, and the denoise
 * preview has no cancel word). */
static int may_be_left(uint32_t kind)
{
    switch (kind) {
    case JOB_EXPORT:
    case JOB_GALLERY:
    case JOB_SHEET:
    case JOB_HDR:
    case JOB_TIMELAPSE:
    case JOB_STACK:
    case JOB_STACK_ANALYSE: return 1;
    default: return 0;
    }
}

/* A job told to stop that has stayed inside one plug-in call for
 * JOBS_HELD_SECONDS since its stop was first seen here, and whose worker
 * was not left behind yet: its number (and the job as its pool knows it),
 * the plug-in's name and how long since the stop; 0 when there is none. */
static uint64_t held_job(const JOB **job, char *name, size_t size, double *seconds)
{
    std::lock_guard<std::mutex> hold(under_way_lock);
    for (UNDER_WAY &u : under_way) {
        if (!u.number || u.left || !may_be_left(u.kind) || !jobs_cancelled(u.cancel)) continue;
        const double waited = plugin_host_waiting(u.number, 0, name, size);
        if (waited < 0) continue;
        /* the stop is seen now, or the job went on into another call */
        if (u.stop_wait < 0 || waited < u.stop_wait) u.stop_wait = waited;
        if (waited - u.stop_wait < JOBS_HELD_SECONDS) continue;
        *seconds = waited - u.stop_wait;
        *job = u.job;
        return u.number;
    }
    return 0;
}

/* The export worker held by a stopped job inside a plug-in is left behind
 * and a new one takes the work that waits. */
static void leave_held_export_worker(void)
{
    THREAD_POOL *held = pools[JOBS_EXPORT];
    if (!held || stopping.load(std::memory_order_acquire)) return;
    char name[64];
    double seconds = 0;
    const JOB *job = NULL;
    const uint64_t number = held_job(&job, name, sizeof name, &seconds);
    if (!number) return;
    if (left_count >= JOBS_LEFT_MAX) {
        static int said = 0;
        if (!said++)
            q_log(LOG_ERR, "jobs: %d export workers are held by plug-ins that do not return; no other is made",
                  left_count);
        return;
    }
    THREAD_POOL *fresh = new_thread_pool(1, 0);
    if (!fresh) return;
    if (thread_pool_move_waiting(held, fresh, job) < 0) {
        /* the job came back after all: its worker goes on */
        destroy_threaded_pool(&fresh, JOB_POOL_DELAY);
        return;
    }
    left_behind[left_count++] = held;
    pools[JOBS_EXPORT] = fresh;
    {
        std::lock_guard<std::mutex> hold(under_way_lock);
        for (UNDER_WAY &u : under_way)
            if (u.number == number) u.left = 1;
    }
    q_log(LOG_WARNING,
          "jobs: the export worker is held by the plug-in %s, which has not returned for %.0f s after its task was "
          "stopped; it is left behind and a new export worker takes the work that waits",
          name, seconds);
}

/* Workers left behind whose job came back are let go. */
static void let_go_of_returned_workers(void)
{
    for (int i = 0; i < left_count;) {
        THREAD_POOL *pool = left_behind[i];
        refresh_thread_pool(pool);
        int idle = 0;
        if (sem_getvalue(&pool->nb_tasks, &idle) == 0 && idle > 0) {
            destroy_threaded_pool(&pool, JOB_POOL_DELAY);
            left_behind[i] = left_behind[--left_count];
            left_behind[left_count] = NULL;
            q_log(LOG_NOTICE, "jobs: an export worker left behind came back and is let go");
            continue;
        }
        i++;
    }
}

int jobs_workers_left_behind(void)
{
    return left_count;
}

/* A render on a worker of pool that has been inside one plug-in call for
 * at least seconds: its number (and the job as its pool knows it) and the
 * plug-in's name; 0 when there is none. */
static uint64_t held_render(THREAD_POOL *pool, double seconds, const JOB **job, char *name, size_t size)
{
    std::lock_guard<std::mutex> hold(under_way_lock);
    for (UNDER_WAY &u : under_way) {
        if (!u.number || u.kind != JOB_RENDER || !thread_pool_has_thread(pool, u.thread)) continue;
        if (plugin_host_waiting(u.number, seconds, name, size) < 0) continue;
        if (job) *job = u.job;
        return u.number;
    }
    return 0;
}

/* A render held inside a plug-in for JOBS_HELD_SECONDS on a loupe worker,
 * with work waiting behind it (the other worker busy too): the loupe's
 * workers are left behind and two new ones take that work, so that every
 * other photograph opens. A render has no stop word and may be the one
 * the loupe waits for, so nothing is left while nothing waits. */
static void leave_held_loupe_workers(void)
{
    THREAD_POOL *held = pools[JOBS_LOUPE];
    if (!held || stopping.load(std::memory_order_acquire)) return;
    /* only the UI thread queues: what waits now still waits below */
    if (thread_pool_waiting_count(held) == 0) return;
    char name[64];
    const JOB *job = NULL;
    if (!held_render(held, JOBS_HELD_SECONDS, &job, name, sizeof name)) return;
    if (loupe_left_count >= JOBS_LEFT_MAX) {
        static int said = 0;
        if (!said++)
            q_log(LOG_ERR, "jobs: %d pairs of loupe workers are held by plug-ins that do not return; no other is made",
                  loupe_left_count);
        return;
    }
    THREAD_POOL *fresh = new_thread_pool(2, 0);
    if (!fresh) return;
    const int64_t moved = thread_pool_move_waiting(held, fresh, job);
    if (moved <= 0) {
        /* the render came back after all, or a worker is free: it goes on */
        destroy_threaded_pool(&fresh, JOB_POOL_DELAY);
        return;
    }
    loupes_left[loupe_left_count++] = held;
    pools[JOBS_LOUPE] = fresh;
    q_log(LOG_WARNING,
          "jobs: the loupe's workers are held by the plug-in %s, which has not returned; they are left behind and "
          "new ones take the %lld job(s) that waited",
          name, (long long)moved);
}

/* Loupe workers left behind whose renders came back are let go. */
static void let_go_of_returned_loupes(void)
{
    for (int i = 0; i < loupe_left_count;) {
        THREAD_POOL *pool = loupes_left[i];
        refresh_thread_pool(pool);
        int idle = 0;
        if (sem_getvalue(&pool->nb_tasks, &idle) == 0 && idle > 0) {
            destroy_threaded_pool(&pool, JOB_POOL_DELAY);
            loupes_left[i] = loupes_left[--loupe_left_count];
            loupes_left[loupe_left_count] = NULL;
            q_log(LOG_NOTICE, "jobs: loupe workers left behind came back and are let go");
            continue;
        }
        i++;
    }
}

int jobs_loupes_left_behind(void)
{
    return loupe_left_count;
}

void jobs_refresh_pools(void)
{
    static const int order[] = {JOBS_WORKERS, JOBS_FILES, JOBS_EXPORT, JOBS_COPY, JOBS_NETWORK};
    for (int p : order)
        if (pools[p]) refresh_thread_pool(pools[p]);
    let_go_of_returned_workers();
    leave_held_export_worker();
    let_go_of_returned_loupes();
    leave_held_loupe_workers();
}

// ---- shut-down ----

static double clock_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* A loupe worker held by a render inside a plug-in for JOBS_HELD_SECONDS:
 * nothing stops it, so it is not waited for. */
static int loupe_held(THREAD_POOL *pool)
{
    return pool == pools[JOBS_LOUPE] && held_render(pool, JOBS_HELD_SECONDS, NULL, NULL, 0) != 0;
}

/* Waits until the pool has nothing placed, running or waiting (its idle
 * token is up), at most until deadline and while no worker of it is held
 * for good: 0 drained, -1 not. */
static int drain(THREAD_POOL *pool, double deadline)
{
    for (;;) {
        refresh_thread_pool(pool);
        int idle = 0;
        if (sem_getvalue(&pool->nb_tasks, &idle) == 0 && idle > 0) return 0;
        if (clock_seconds() >= deadline) return -1;
        if (loupe_held(pool)) {
            q_log(LOG_ERR, "closing: a loupe worker is held by a plug-in that does not return");
            return -1;
        }
        u_sleep(1000);
    }
}

/* Drains and destroys the pools in the given order: 0, or -1 when one did
 * not drain in time (it and the later ones are left alone). */
static int stop_pools(const int *which, int n, double deadline)
{
    for (int i = 0; i < n; i++) {
        THREAD_POOL *pool = pools[which[i]];
        if (!pool) continue;
        if (drain(pool, deadline) != 0) return -1;
        destroy_pool(which[i]);
    }
    return 0;
}

int jobs_shutdown(ALLEGRO_EVENT_QUEUE *queue)
{
    static const int single[] = {JOBS_EXPORT, JOBS_COPY, JOBS_NETWORK};
    static const int workers[] = {JOBS_WORKERS, JOBS_FILES};
    static const int loupe[] = {JOBS_LOUPE};
    const double deadline = clock_seconds() + grace_seconds;

    {
        std::lock_guard<std::mutex> hold(any_thread_lock);
        stopping.store(1, std::memory_order_release);
    }
    model_runtime_stop_all();
    jobs_batches_cancel_all();
    if (stop_pools(single, 3, deadline) != 0) goto hung;
    /* a worker left behind was held by a plug-in that does not return: it
     * is not waited for again, and while it holds, nothing it may use (its
     * task's batch, the plug-ins) can be freed */
    let_go_of_returned_workers();
    if (left_count > 0) {
        q_log(LOG_ERR, "closing: %d export worker(s) are still held by a plug-in that does not return", left_count);
        goto hung;
    }
    jobs_hdr_kept_release();
    jobs_batches_release_all();
    if (pools[JOBS_WORKERS] || pools[JOBS_FILES]) jobs_new_generation();
    if (stop_pools(workers, 2, deadline) != 0) goto hung;
    jobs_index_drop_all();
    /* loupe workers left behind are held by a plug-in that does not return:
     * they are not waited for, and what their renders borrow stays */
    let_go_of_returned_loupes();
    if (loupe_left_count > 0) {
        q_log(LOG_ERR, "closing: %d pair(s) of loupe workers are still held by a plug-in that does not return",
              loupe_left_count);
        goto hung;
    }
    if (stop_pools(loupe, 1, deadline) != 0) goto hung;
    if (queue) {
        ALLEGRO_EVENT event;
        while (al_get_next_event(queue, &event)) {
            if (event.type != JOB_EVENT_TYPE) continue;
            JOB_RESULT *result = jobs_result_of_event(&event);
            jobs_result_free(&result);
        }
    }
    if (started.load()) {
        al_destroy_user_event_source(&source);
        started.store(0);
    }
    q_log(LOG_NOTICE, "closing: the job pools stopped");
    return 0;
hung:
    q_log(LOG_ERR, "closing: workers did not stop");
    return -1;
}
