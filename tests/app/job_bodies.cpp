/* The shared fixture of the job-body tests (see job_bodies.h). */
#include "job_bodies.h"

#include <allegro5/allegro_image.h>
#include <cstdio>
#include <fstream>

#include "app/task.h"
#include "cache/cache.h"

// Shared by make_picture and make_tiff and raised before use, so each call writes into a folder of
// its own and two files of the same name don't meet.
static int picture_count = 0;

std::string make_picture(const std::string &name, int width, int height)
{
    std::string path = test_make_dir("picture-" + std::to_string(++picture_count)) + "/" + name;
    ALLEGRO_BITMAP *b = al_create_bitmap(width, height);
    if (!b) return "";
    al_set_target_bitmap(b);
    // Red rises with x and green with y, while blue wraps at 256. In a picture 100 wide, the last
    // column's red is 99 * 255 / 100 = 252, so it stops just short of full.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            al_put_pixel(x, y, al_map_rgb(x * 255 / width, y * 255 / height, (x * 3 + y) % 256));
    al_set_target_bitmap(nullptr);
    bool ok = al_save_bitmap(path.c_str(), b);
    al_destroy_bitmap(b);
    return ok ? path : "";
}

std::string make_tiff(const std::string &name, int width, int height)
{
    std::string path = test_make_dir("tiff-" + std::to_string(++picture_count)) + "/" + name;
    std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                          " gradient:red-blue -depth 16 '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 && test_exists(path) ? path : "";
}

std::string shared_copy(const std::string &relative, const std::string &folder)
{
    std::string from = std::string(VELT_SHARED_DATA_DIR) + "/" + relative;
    std::string bytes = test_read_file(from);
    if (bytes.empty()) return "";
    // With no slash in relative, rfind gives npos, and adding 1 wraps it to 0, so the whole string
    // is the name.
    std::string name = relative.substr(relative.rfind('/') + 1);
    // A folder already there is reused, so several copies can lie side by side.
    std::string dir = test_exists(test_home() + "/" + folder) ? test_home() + "/" + folder : test_make_dir(folder);
    std::string path = dir + "/" + name;
    return test_write_file(path, bytes) ? path : "";
}

std::string run_text(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

void JobBodies::SetUpTestSuite()
{
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_image_addon());
}

void JobBodies::SetUp()
{
    queue = al_create_event_queue();
    ASSERT_NE(queue, nullptr);
    static int n = 0;
    // A new number for each test keeps one test from finding thumbnails another left behind.
    cache_dir = test_make_dir("thumb-cache-" + std::to_string(++n));
    ASSERT_EQ(thumb_cache_set_dir(cache_dir.c_str()), 0);
}

void JobBodies::TearDown()
{
    // The order matters: tasks are told to stop before the pools shut down, and the queue is
    // destroyed after jobs_shutdown has used it. The log capture goes last, so it still takes
    // messages from the steps above.
    task_mark_all_stopping();
    jobs_shutdown(queue);
    task_list_clear();
    al_destroy_event_queue(queue);
    _jobs_set_body(nullptr);
    _jobs_set_scan_capacity(0);
    thumb_cache_shutdown();
    log.reset();
}

void JobBodies::start(int workers, int file_workers)
{
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_EQ(jobs_init(workers, file_workers), 0);
    al_register_event_source(queue, jobs_event_source());
}

JOB_RESULT *JobBodies::next(double limit)
{
    ALLEGRO_EVENT event;
    const double deadline = al_get_time() + limit;
    while (al_get_time() < deadline) {
        jobs_refresh_pools();
        // The short wait brings the loop back to jobs_refresh_pools about every 20 ms even when no
        // event comes.
        if (!al_wait_for_event_timed(queue, &event, 0.02f)) continue;
        if (JOB_RESULT *r = jobs_result_of_event(&event)) return r;
    }
    return nullptr;
}

JOB_RESULT *JobBodies::next_of(unsigned kind, double limit)
{
    const double deadline = al_get_time() + limit;
    while (al_get_time() < deadline) {
        // Only the time left is handed on: with a limit of 60, an unwanted result after 45 seconds
        // leaves 15 for the next.
        JOB_RESULT *r = next(deadline - al_get_time());
        if (!r) return nullptr;
        if (r->kind == kind) return r;
        jobs_result_free(&r);
    }
    return nullptr;
}

LogCapture &JobBodies::capture(int level)
{
    // The reference returned holds until the next call or TearDown, as both destroy the capture.
    log = std::make_unique<LogCapture>(level);
    return *log;
}
