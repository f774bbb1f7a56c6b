/* The grid's thumbnails, made as a worker makes them (thumb_obtain) from
 * the three photographs the self tests open: the Canon G2 colour checker
 * and the Canon S40 RAWs and the Nikon D90 JPEG of the shared test data.
 * Once from the camera's embedded preview, once developed with the default
 * edit, 512 pixels, no thumbnail cache (every call makes its thumbnail).
 *
 * Each run reports the job system's own figures (jobs_thumb_timing, what
 * the Settings window's list shows as "Camera's, N ms here" and
 * "Developed, N ms here") for the thumbnails it made: "mean_ms", and
 * "per_4MP_ms", that mean scaled to a 4-megapixel photograph. The targets
 * are at most 10 ms a preview thumbnail and 320 ms a developed one per
 * 4 MP.
 *
 * The shared data is found through VELT_SHARED_DATA, else beside the
 * source tree as scripts/selftest finds it. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "app/velt_jobs.h"
#include "raw/raw_info.h"

namespace {

const char *const PHOTOS[] = {
    "raw/canon-powershot-g2-colorchecker.crw",
    "raw/canon-powershot-s40.crw",
    "jpeg/nikon-d90.jpg",
};

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string shared_data()
{
    const char *env = getenv("VELT_SHARED_DATA");
    if (env && *env) return env;
    for (const char *up : {"/../shared/data", "/../../shared/data"}) {
        const std::string candidate = std::string(VELT_SOURCE_DIR) + up;
        if (is_dir(candidate + "/raw")) return candidate;
    }
    return "";
}

void setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    al_init();
    al_init_image_addon();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
}

/* developed: 0 the embedded preview, 1 developed; range(0) the photograph. */
void BM_ThumbTiming(benchmark::State &state)
{
    setup();
    const int developed = (int)state.range(1);
    const std::string data = shared_data();
    if (data.empty()) {
        state.SkipWithError("the shared test data was not found (set VELT_SHARED_DATA)");
        return;
    }
    const std::string path = data + "/" + PHOTOS[state.range(0)];
    struct stat st;
    RAW_INFO info{};
    if (stat(path.c_str(), &st) != 0 || raw_read_info(path.c_str(), &info) != 0 || !info.width || !info.height) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    state.SetLabel(std::string(PHOTOS[state.range(0)]) + (developed ? ", developed" : ", camera's preview"));
    jobs_set_thumb_developed(developed);
    double mean0 = 0;
    const int count0 = jobs_thumb_timing(developed, &mean0);
    for (auto _ : state) {
        ALLEGRO_BITMAP *thumb = thumb_obtain(path.c_str(), 0, (int64_t)st.st_mtime, (int64_t)st.st_size, 512);
        if (!thumb) {
            state.SkipWithError("no thumbnail was made");
            return;
        }
        al_destroy_bitmap(thumb);
    }
    double mean1 = 0;
    const int count1 = jobs_thumb_timing(developed, &mean1);
    if (count1 - count0 != (int)state.iterations()) {
        state.SkipWithError("a thumbnail came from a cache, not made");
        return;
    }
    const double mean = (mean1 * count1 - mean0 * count0) / (count1 - count0);
    const double megapixels = (double)info.width * info.height / 1e6;
    state.counters["mean_ms"] = mean;
    state.counters["MP"] = megapixels;
    state.counters["per_4MP_ms"] = mean * 4.0 / megapixels;
    state.counters["target_ms"] = developed ? 320 : 10;
}
BENCHMARK(BM_ThumbTiming)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"photo", "developed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
