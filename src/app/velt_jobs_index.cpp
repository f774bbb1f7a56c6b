/* velt_jobs_index: the queue of index requests in front of the file
 * workers (see "index requests" in velt_jobs.h).
 *
 * Opening a folder asks for one index job per photograph not yet read,
 * tens of thousands at once. Each request waits here as a small record
 * (catalog, row id, generation, path) instead of a queued JOB, so asking
 * costs the UI thread a copy of the path, not a job record. A few pumps,
 * one per file worker at most, run on the file workers: each takes the
 * oldest request, makes its JOB there and runs it through job_worker (the
 * generation check, the body, the counters, the result), until the queue
 * is empty, it is held or the job system stops. A request counts as a
 * pending index job from the moment it is queued, so jobs_pending and
 * jobs_pending_kind see no difference.
 *
 * While the queue is held (start-up holds it until the first frame is on
 * the screen) requests wait and no pump starts; releasing it starts them.
 *
 * The queue, the hold and the pump count are under one mutex, which is
 * never held while a job runs; it may be taken before the pool's lock
 * (placing a pump), never after it. */
#include "velt_jobs_int.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "q_log.h"
#include "q_thread_pool.h"

namespace {

struct INDEX_REQUEST {
    CATALOG *catalog;     /* borrowed: the open catalog */
    uint64_t tag;         /* the row id */
    uint32_t generation;  /* the generation when it was asked for */
    std::string path;
};

std::mutex lock;
std::deque<INDEX_REQUEST> waiting; /* oldest first */
int held = 0;                      /* 1: no pump starts or goes on */
int pumps = 0;                     /* pumps placed on the file workers and not yet ended */
std::atomic<int> begun{0};         /* index jobs handed to job_worker so far */

/* One pump on a file worker: runs the oldest requests until none is left
 * or it must stop. */
void *pump(void *)
{
    for (;;) {
        INDEX_REQUEST r;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (waiting.empty() || held || jobs_stopping()) {
                pumps--;
                return NULL;
            }
            r = std::move(waiting.front());
            waiting.pop_front();
        }
        /* a request of a folder no longer shown costs a comparison */
        if (r.generation != (uint32_t)jobs_generation()) {
            jobs_count_down(JOB_INDEX);
            continue;
        }
        JOB *job = jobs_job_new(JOB_INDEX);
        if (!job) {
            jobs_count_down(JOB_INDEX);
            continue;
        }
        job->catalog = r.catalog;
        job->tag = r.tag;
        job->generation = r.generation;
        snprintf(job->path, sizeof job->path, "%s", r.path.c_str());
        begun.fetch_add(1);
        job_worker(job);
    }
}

/* Places as many pumps as there are file workers, or requests, whichever
 * is fewer, unless held. */
void start_pumps(void)
{
    THREAD_POOL *pool = jobs_pool(JOBS_FILES);
    if (!pool) return;
    int more = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (held || jobs_stopping()) return;
        const size_t room = waiting.size() < pool->worker_count ? waiting.size() : pool->worker_count;
        more = (int)room - pumps;
        if (more <= 0) return;
        pumps += more;
    }
    for (int i = 0; i < more; i++)
        if (add_threaded_process(pool, pump, NULL, NORMAL_PROC) != 1) {
            std::lock_guard<std::mutex> hold(lock);
            pumps--;
        }
}

} // namespace

int jobs_queue_index(CATALOG *catalog, uint64_t tag, const char *path)
{
    if (!catalog || !path || !jobs_pool(JOBS_FILES)) return -1;
    jobs_count_up(JOB_INDEX);
    try {
        std::lock_guard<std::mutex> hold(lock);
        waiting.push_back(INDEX_REQUEST{catalog, tag, (uint32_t)jobs_generation(), path});
    } catch (...) {
        jobs_count_down(JOB_INDEX);
        q_log(LOG_ERR, "jobs: no memory for the index request of %s", path);
        return -1;
    }
    start_pumps();
    return 0;
}

size_t jobs_hold_index(int hold_on)
{
    size_t count;
    {
        std::lock_guard<std::mutex> hold(lock);
        held = hold_on != 0;
        count = waiting.size();
    }
    if (!hold_on) start_pumps();
    return count;
}

int jobs_index_held(void)
{
    std::lock_guard<std::mutex> hold(lock);
    return held;
}

int jobs_index_begun(void)
{
    return begun.load();
}

void jobs_index_drop_all(void)
{
    std::deque<INDEX_REQUEST> dropped;
    {
        std::lock_guard<std::mutex> hold(lock);
        dropped.swap(waiting);
        held = 0;
        pumps = 0; /* the file workers are gone, and any pump they never ran */
    }
    for (size_t i = 0; i < dropped.size(); i++) jobs_count_down(JOB_INDEX);
}
