/* sidecar_batch: many sidecars written at once. Each write replaces its
 * file through q_file_write_atomic, whose flush to the disk is what a
 * write waits for; run one after another, a batch of photographs waits
 * for every flush in turn, run together the file system commits many
 * flushes at once. So the writes of a batch run on a team of threads,
 * every write still flushed and renamed before it counts as done.
 *
 * Writes naming the same photograph never run at once (each loads the
 * whole sidecar and writes it back, so two at once would lose one): they
 * run one after another, in index order, on one thread.
 *
 * Any thread may call it; the caller's function runs on the team's
 * threads and the caller's own. Never writes anything itself. */
#include "sidecar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "q_parallel.h"

#define SIDECAR_BATCH_WRITERS 16 /* threads of one batch; flushes wait on the disk, not the processor */

namespace {

struct Batch {
    const char *const *photos;
    SIDECAR_BATCH_FN write;
    void *user;
    int *results;
    std::vector<int> order;          /* indices, those of one photograph side by side in index order */
    std::vector<size_t> group_start; /* where each photograph's run begins in order, and its end */
    std::atomic<size_t> next{0};     /* the next group to take */
    std::atomic<int> ok{0};
};

void run_group(Batch *b, size_t group)
{
    for (size_t i = b->group_start[group]; i < b->group_start[group + 1]; i++) {
        const int index = b->order[i];
        const int rc = b->write(index, b->user);
        if (b->results) b->results[index] = rc;
        if (rc == SIDECAR_OK) b->ok.fetch_add(1);
    }
}

void worker(uint64_t, uint64_t, void *user)
{
    Batch *b = (Batch *)user;
    const size_t groups = b->group_start.size() - 1;
    for (size_t g = b->next.fetch_add(1); g < groups; g = b->next.fetch_add(1)) run_group(b, g);
}

} // namespace

int sidecar_write_batch(const char *const *photos, int count, SIDECAR_BATCH_FN write, void *user, int *results)
{
    if (!photos || !write || count <= 0) return 0;
    Batch b;
    b.photos = photos;
    b.write = write;
    b.user = user;
    b.results = results;
    b.order.resize((size_t)count);
    for (int i = 0; i < count; i++) b.order[(size_t)i] = i;
    std::stable_sort(b.order.begin(), b.order.end(), [photos](int x, int y) {
        const char *a = photos[x] ? photos[x] : "", *c = photos[y] ? photos[y] : "";
        return strcmp(a, c) < 0;
    });
    for (size_t i = 0; i < b.order.size(); i++) {
        const char *here = photos[b.order[i]] ? photos[b.order[i]] : "";
        const char *before = i ? (photos[b.order[i - 1]] ? photos[b.order[i - 1]] : "") : NULL;
        if (!before || strcmp(here, before) != 0) b.group_start.push_back(i);
    }
    b.group_start.push_back(b.order.size());
    const size_t groups = b.group_start.size() - 1;
    const uint64_t threads = std::min<uint64_t>(SIDECAR_BATCH_WRITERS, groups);
    Q_PARALLEL_TEAM *team = threads > 1 ? q_parallel_team_new(threads) : NULL;
    if (team) {
        q_parallel_team_for(team, 0, q_parallel_team_size(team), 1, worker, &b);
        q_parallel_team_free(&team);
    } else {
        worker(0, 1, &b); /* one photograph, or no threads to be had: all on this one */
    }
    return b.ok.load();
}
