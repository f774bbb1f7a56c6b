/* The Merge to HDR dialog's preview round trip through the real job pools:
 * from the request (jobs_submit_hdr_preview, as the dialog queues it after
 * every change) to its result event on the UI thread's queue.
 *
 *   BM_FirstPreview   the dialog just opened: the export worker decodes and
 *                     bins every frame (and the reference in full), then
 *                     aligns, merges and tone maps; before each run an
 *                     empty request lets the worker drop what it kept, as
 *                     closing the dialog does
 *   BM_NextPreview    a slider moved: the kept frames are merged again
 *                     with another ghost threshold
 *
 * The frames: VELT_BENCH_CRW=FILE copies one RAW three times into a
 * temporary folder (bracket-1..3 with its extension); or
 * VELT_BENCH_BRACKETS=A:B:C names two to nine frames of one size. The
 * options are the dialog's defaults (lens and noise corrections of the
 * reference on, turns looked for, ghosts left out, local tone mapping).
 * Build with -DVELT_BENCH=ON, Release for real figures.
 *
 * Recorded with three copies of the shared S40 CRW (2312 x 1720), Release,
 * on a shared 8-core machine at a load average of 53: the first preview
 * 4.8 s, the next 0.67 s (medians of three runs). */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "hdr/hdr.h"
#include "q_log.h"

namespace {

ALLEGRO_EVENT_QUEUE *queue;
std::vector<std::string> frames;
unsigned request;

/* The frames the environment names; "" and why when none. */
std::string gather(std::string *folder)
{
    if (const char *list = getenv("VELT_BENCH_BRACKETS")) {
        const std::string all = list;
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) frames.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return frames.size() >= 2 && frames.size() <= HDR_MAX_FRAMES ? "" : "VELT_BENCH_BRACKETS names 2 to 9 frames";
    }
    const char *raw = getenv("VELT_BENCH_CRW");
    if (!raw) return "set VELT_BENCH_CRW=FILE or VELT_BENCH_BRACKETS=A:B:C";
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/velt-hdr-preview-XXXXXX";
    if (!mkdtemp(pattern.data())) return "no temporary folder";
    *folder = pattern;
    const char *dot = strrchr(raw, '.');
    for (int i = 1; i <= 3; i++) {
        const std::string to = pattern + "/bracket-" + std::to_string(i) + (dot ? dot : "");
        FILE *in = fopen(raw, "rb"), *out = fopen(to.c_str(), "wb");
        char block[65536];
        size_t n = 0;
        while (in && out && (n = fread(block, 1, sizeof block, in)) > 0) fwrite(block, 1, n, out);
        const int ok = in && out;
        if (in) fclose(in);
        if (out && fclose(out) != 0) return "the copy of " + std::string(raw) + " was not written";
        if (!ok) return std::string(raw) + " cannot be read";
        frames.push_back(to);
    }
    return "";
}

/* Hands waiting jobs to the workers until the preview of this request
 * comes back: 1 merged, 0 failed or not within 600 s. */
int wait_preview(unsigned want, std::string *why)
{
    const double end = al_get_time() + 600;
    while (al_get_time() < end) {
        jobs_refresh_pools();
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(queue, &event, 0.001f)) continue;
        JOB_RESULT *r = jobs_result_of_event(&event);
        if (!r) continue;
        const int mine = r->kind == JOB_HDR_PREVIEW && r->serial == want;
        const int ok = mine && r->ok && r->image2;
        if (mine && !ok) *why = hdr_merge_strerror(r->hdr_code);
        jobs_result_free(&r);
        if (mine) return ok;
    }
    *why = "no preview within 600 s";
    return 0;
}

int submit(const HDR_OPTIONS &options)
{
    std::vector<const char *> p;
    for (const std::string &f : frames) p.push_back(f.c_str());
    return jobs_submit_hdr_preview(p.data(), p.size(), &options, ++request);
}

/* An empty request: the worker lets its kept frames go. */
void release_kept(void)
{
    jobs_submit_hdr_preview(nullptr, 0, nullptr, 0);
    while (jobs_pending_kind(JOB_HDR_PREVIEW) > 0) {
        jobs_refresh_pools();
        ALLEGRO_EVENT event;
        if (al_wait_for_event_timed(queue, &event, 0.001f)) {
            JOB_RESULT *r = jobs_result_of_event(&event);
            jobs_result_free(&r);
        }
    }
}

void BM_FirstPreview(benchmark::State &state)
{
    HDR_OPTIONS options;
    hdr_options_defaults(&options);
    std::string why;
    for (auto _ : state) {
        release_kept();
        const double t0 = al_get_time();
        if (submit(options) != 0 || !wait_preview(request, &why)) {
            state.SkipWithError(why.empty() ? "the preview could not be queued" : why.c_str());
            break;
        }
        state.SetIterationTime(al_get_time() - t0);
    }
}

void BM_NextPreview(benchmark::State &state)
{
    HDR_OPTIONS options;
    hdr_options_defaults(&options);
    std::string why;
    if (submit(options) != 0 || !wait_preview(request, &why)) { /* the frames kept */
        state.SkipWithError(why.c_str());
        return;
    }
    int step = 0;
    for (auto _ : state) {
        options.ghost_stops = (step++ & 1) ? 0.6f : 1.0f;
        const double t0 = al_get_time();
        if (submit(options) != 0 || !wait_preview(request, &why)) {
            state.SkipWithError(why.empty() ? "the preview could not be queued" : why.c_str());
            break;
        }
        state.SetIterationTime(al_get_time() - t0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    al_set_app_name(VELT_APP_NAME);
    if (!al_init()) return 1;
    if (getenv("VELT_BENCH_LOG")) log_set_level(atoi(getenv("VELT_BENCH_LOG")));
    std::string folder;
    const std::string why = gather(&folder);
    if (!why.empty()) {
        fprintf(stderr, "bench_hdr_preview: %s\n", why.c_str());
        return 1;
    }
    queue = al_create_event_queue();
    if (!queue || jobs_init(2, 1) != 0) {
        fprintf(stderr, "bench_hdr_preview: the job pools did not start\n");
        return 1;
    }
    al_register_event_source(queue, jobs_event_source());
    benchmark::RegisterBenchmark("BM_FirstPreview", BM_FirstPreview)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_NextPreview", BM_NextPreview)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
    if (!folder.empty()) {
        for (const std::string &f : frames) unlink(f.c_str());
        rmdir(folder.c_str());
    }
    return 0;
}
