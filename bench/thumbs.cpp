/* Thumbnails from embedded previews through the job system: a generated
 * folder of 200 JPEGs (3000 x 2000, camera-like size) is thumbnailed at
 * 256 pixels by two workers into an empty thumbnail cache, every result
 * taken back from the event queue as the browser does.
 *
 * BM_ThumbFolder: items_per_second is thumbnails a second (the goal: at
 * least 50 on two cores); mean_ms is the mean making time of one
 * thumbnail that jobs_thumb_timing reports. Run by hand:
 *   build/bench/bench/bench_thumbs */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/velt_jobs.h"
#include "cache/cache.h"

namespace {

const int kFiles = 200;

struct Folder {
    std::string root;
    std::vector<std::string> files;
    std::vector<int64_t> sizes;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    Folder()
    {
        al_init();
        al_init_image_addon();
        char tmpl[] = "/tmp/velt-bench-thumbs-XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/photos").c_str(), 0700);
        /* four different pictures, each saved under fifty names */
        for (int p = 0; p < 4; p++) {
            ALLEGRO_BITMAP *b = al_create_bitmap(3000, 2000);
            al_set_target_bitmap(b);
            for (int y = 0; y < 2000; y++)
                for (int x = 0; x < 3000; x++)
                    al_put_pixel(x, y, al_map_rgb((x * (p + 1) / 12) % 256, (y / 8 + p * 40) % 256,
                                                  ((x ^ y) * 37 + p) % 256));
            al_set_target_bitmap(nullptr);
            for (int i = p; i < kFiles; i += 4) {
                char name[64];
                snprintf(name, sizeof name, "/photos/DSC_%04d.jpg", i);
                files.push_back(root + name);
                al_save_bitmap(files.back().c_str(), b);
            }
            al_destroy_bitmap(b);
        }
        for (const std::string &f : files) {
            struct stat st;
            sizes.push_back(stat(f.c_str(), &st) == 0 ? (int64_t)st.st_size : 0);
        }
        queue = al_create_event_queue();
        if (jobs_init(2, 1) == 0) al_register_event_source(queue, jobs_event_source());
        jobs_set_thumb_developed(0);
    }
    ~Folder()
    {
        jobs_shutdown(queue);
        al_destroy_event_queue(queue);
        thumb_cache_shutdown();
        std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root.c_str());
    }
};

void BM_ThumbFolder(benchmark::State &state)
{
    static Folder folder;
    int run = 0;
    int64_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string cache = folder.root + "/cache-" + std::to_string(++run);
        thumb_cache_set_dir(cache.c_str());
        state.ResumeTiming();
        for (int i = 0; i < kFiles; i++)
            jobs_submit_thumb((uint64_t)i, folder.files[(size_t)i].c_str(), 0, 1700000000, folder.sizes[(size_t)i],
                              256);
        int back = 0;
        while (back < kFiles) {
            jobs_refresh_pools();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(folder.queue, &event, 0.01f)) continue;
            JOB_RESULT *r = jobs_result_of_event(&event);
            if (!r) continue;
            made += r->ok;
            back++;
            jobs_result_free(&r);
        }
    }
    double mean = 0;
    jobs_thumb_timing(0, &mean);
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["mean_ms"] = mean;
    state.counters["made"] = (double)made;
}
BENCHMARK(BM_ThumbFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
