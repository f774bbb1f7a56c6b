/* Thumbnail, index and cache jobs through the real pools: the decode size
 * a crop asks for, thumbnails from embedded previews and developed ones
 * with their timing counters and cache entries, the cache job's one or
 * two sizes, and the index job filling a catalog row (read back with
 * sqlite3) without overwriting the user's rating, or the texts it holds
 * when the sidecar cannot be read. */
#include <allegro5/allegro.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/velt_jobs_int.h"
#include "cache/cache.h"
#include "capture_files.h"
#include "catalog/catalog.h"
#include "colour_chart.h"
#include "edit/edit_params.h"
#include "image_builder.h"
#include "job_bodies.h"
#include "orient_fixture.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_disk_cache.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "wide_gamut.h"

namespace {

class ThumbJobs : public JobBodies {};

int64_t file_mtime(const std::string &path)
{
    ALLEGRO_FS_ENTRY *e = al_create_fs_entry(path.c_str());
    int64_t t = (int64_t)al_get_fs_entry_mtime(e);
    al_destroy_fs_entry(e);
    return t;
}

int64_t file_size(const std::string &path)
{
    ALLEGRO_FS_ENTRY *e = al_create_fs_entry(path.c_str());
    int64_t t = (int64_t)al_get_fs_entry_size(e);
    al_destroy_fs_entry(e);
    return t;
}

/* Cache entries: every file of the cache's own sub-folder, recursively. */
int cache_entries(const std::string &dir)
{
    std::string out = run_text("find '" + dir + "' -type f -name '*" THUMB_CACHE_SUFFIX "' | wc -l");
    return atoi(out.c_str());
}

TEST(ThumbDecode, ATightCropIsDecodedLargerUpToFourTimesTheEdge)
{
    struct Case {
        float w, h;
        int edge, decoded;
    } cases[] = {
        {0.2f, 0.5f, 256, 1024}, /* 1 / 0.2 = 5, capped at 4 */
        {0.5f, 0.8f, 256, 512},  /* 1 / 0.5 = 2 */
        {0.0f, 0.0f, 256, 256},  /* no crop */
        {0.3f, 0.0f, 256, 256},  /* a crop needs both sides */
        {1.0f, 1.0f, 300, 300},  /* the whole frame */
        {0.3f, 0.9f, 100, 333},  /* 100 / 0.3 rounded */
    };
    for (const Case &c : cases) {
        EDIT_PARAMS edit;
        memset(&edit, 0, sizeof edit);
        edit.crop.w = c.w;
        edit.crop.h = c.h;
        EXPECT_EQ(_jobs_thumb_decode_edge(&edit, c.edge), c.decoded) << c.w << " x " << c.h;
    }
}

TEST(ThumbDecode, NoThumbnailMadeGivesZeroAndAMeanOfZero)
{
    double mean = -1;
    EXPECT_EQ(jobs_thumb_timing(0, &mean), 0);
    EXPECT_EQ(mean, 0.0);
    mean = -1;
    EXPECT_EQ(jobs_thumb_timing(1, &mean), 0);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(jobs_thumb_timing(1, nullptr), 0);
}

TEST_F(ThumbJobs, WithoutDevelopingAJpegCountsAsEmbeddedAndATiffIsDevelopedUncounted)
{
    start();
    jobs_set_thumb_developed(0);
    std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "thumbs-jpeg");
    std::string tiff = make_tiff("ramp.tif", 96, 64);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(tiff.empty());

    /* the counters are the process's: the test looks at what it adds */
    const int embedded = jobs_thumb_timing(0, nullptr), developed = jobs_thumb_timing(1, nullptr);
    ASSERT_EQ(jobs_submit_thumb(7, jpeg.c_str(), 0, file_mtime(jpeg), file_size(jpeg), 160), 0);
    {
        ResultHold r(next_of(JOB_THUMB));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->tag, 7u);
        ASSERT_NE(r->bitmap, nullptr);
        const int long_side = std::max(al_get_bitmap_width(r->bitmap), al_get_bitmap_height(r->bitmap));
        EXPECT_LE(long_side, 160);
        EXPECT_GT(long_side, 120);
    }
    double mean = -1;
    EXPECT_EQ(jobs_thumb_timing(0, &mean), embedded + 1);
    EXPECT_GT(mean, 0.0);
    EXPECT_EQ(jobs_thumb_timing(1, nullptr), developed);
    ALLEGRO_BITMAP *cached = thumb_cache_load(jpeg.c_str(), file_mtime(jpeg), file_size(jpeg), 0, 160);
    EXPECT_NE(cached, nullptr) << "the embedded preview is cached under hash 0";
    if (cached) al_destroy_bitmap(cached);

    ASSERT_EQ(jobs_submit_thumb(8, tiff.c_str(), 0, file_mtime(tiff), file_size(tiff), 48), 0);
    {
        ResultHold r(next_of(JOB_THUMB));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        ASSERT_NE(r->bitmap, nullptr);
        EXPECT_EQ(al_get_bitmap_width(r->bitmap), 48);
        EXPECT_EQ(al_get_bitmap_height(r->bitmap), 32);
    }
    EXPECT_EQ(jobs_thumb_timing(0, nullptr), embedded + 1) << "a developed TIFF is not timed";
    EXPECT_EQ(jobs_thumb_timing(1, nullptr), developed);
    cached = thumb_cache_load(tiff.c_str(), file_mtime(tiff), file_size(tiff), 0, 48);
    EXPECT_NE(cached, nullptr) << "the TIFF is stored with hash 0";
    if (cached) al_destroy_bitmap(cached);

    /* a second request is served by the cache: nothing more is made */
    ASSERT_EQ(jobs_submit_thumb(9, jpeg.c_str(), 0, file_mtime(jpeg), file_size(jpeg), 160), 0);
    ResultHold again(next_of(JOB_THUMB));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ok, 1);
    EXPECT_EQ(jobs_thumb_timing(0, nullptr), embedded + 1);
}

TEST_F(ThumbJobs, DevelopedThumbnailsAreTimedAndKeptUnderTheDefaultEditsHash)
{
    start();
    jobs_set_thumb_developed(1);
    std::string png = make_picture("ramp.png", 120, 80);
    const int embedded = jobs_thumb_timing(0, nullptr), developed = jobs_thumb_timing(1, nullptr);
    ASSERT_EQ(jobs_submit_thumb(1, png.c_str(), 0, file_mtime(png), file_size(png), 60), 0);
    ResultHold r(next_of(JOB_THUMB));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 1);
    ASSERT_NE(r->bitmap, nullptr);
    EXPECT_EQ(al_get_bitmap_width(r->bitmap), 60);
    EXPECT_EQ(al_get_bitmap_height(r->bitmap), 40);
    EXPECT_EQ(jobs_thumb_timing(1, nullptr), developed + 1);
    EXPECT_EQ(jobs_thumb_timing(0, nullptr), embedded);
    ALLEGRO_BITMAP *cached =
        thumb_cache_load(png.c_str(), file_mtime(png), file_size(png), thumb_cache_default_hash(), 60);
    EXPECT_NE(cached, nullptr);
    if (cached) al_destroy_bitmap(cached);
}

/* The developed thumbnail of a finished picture without an edit shows its
 * own colours: each patch of a chart of saturated colours keeps the levels
 * the file decodes to, as the grey and the soft colours do. */
TEST_F(ThumbJobs, AFinishedPictureDevelopedForItsThumbnailKeepsItsColours)
{
    start();
    const int was = jobs_thumb_developed();
    jobs_set_thumb_developed(1);
    const std::string chart = test_make_dir("thumb-chart") + "/chart.jpg";
    ASSERT_TRUE(colour_chart_write(chart));
    PIPE_IMAGE *own = nullptr;
    RAW_IMAGE *raw = img_open(chart.c_str(), &own, nullptr);
    ASSERT_NE(raw, nullptr);
    raw_image_free(&raw);
    ASSERT_EQ(jobs_submit_thumb(3, chart.c_str(), 0, file_mtime(chart), file_size(chart), 128), 0);
    ResultHold r(next_of(JOB_THUMB));
    jobs_set_thumb_developed(was);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->ok, 1);
    ASSERT_NE(r->bitmap, nullptr);
    const int w = al_get_bitmap_width(r->bitmap), h = al_get_bitmap_height(r->bitmap);
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 64);
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(r->bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    ASSERT_NE(lr, nullptr);
    for (int i = 0; i < COLOUR_CHART_PATCHES; i++) {
        double fx, fy;
        colour_chart_centre(i, &fx, &fy);
        const uint8_t *got = (const uint8_t *)lr->data + (ptrdiff_t)(int)(fy * h) * lr->pitch + (int)(fx * w) * 4;
        const float *want = own->rgb + ((size_t)(fy * own->height) * own->width + (size_t)(fx * own->width)) * 3;
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], lround(255.0 * pipe_output_srgb_encode(want[c])), 2)
                << colour_chart_patches()[i].name << ", channel " << c;
    }
    al_unlock_bitmap(r->bitmap);
    pipe_image_free(&own);
}

/* A developed JPEG thumbnail is made from the picture decoded at a
 * fraction of its size, never the whole: the same size as developing the
 * whole picture reduced, each channel within a few levels of it, with the
 * default edit and with an edit that changes exposure and crops. */
TEST_F(ThumbJobs, AJpegIsDevelopedAsTheWholePictureReducedWouldBe)
{
    const std::string d90 = std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg";
    static EDIT_PARAMS plain, edited; /* all zero: the default edit */
    edited.exposure = 0.7f;
    edited.crop.x = 0.1f;
    edited.crop.y = 0.2f;
    edited.crop.w = 0.5f;
    edited.crop.h = 0.6f;
    struct Case {
        const EDIT_PARAMS *edit;
        int edge;
    } cases[] = {{&plain, 512}, {&plain, 160}, {&edited, 256}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.edge) + (k.edit == &edited ? ", edited" : ", default edit"));
        /* the whole picture opened, reduced to the decode edge, developed */
        const int d = _jobs_thumb_decode_edge(k.edit, k.edge);
        PIPE_IMAGE *whole = nullptr;
        RAW_IMAGE *raw = img_open_binned(d90.c_str(), (unsigned)d, &whole, nullptr, 0);
        ASSERT_NE(raw, nullptr);
        PIPE_IMAGE *reduced = pipe_image_reduce(whole, (uint32_t)d, (uint32_t)d);
        pipe_image_free(&whole);
        ASSERT_NE(reduced, nullptr);
        PIPE_IMAGE *developed = pipe_develop_edit(raw, reduced, k.edit, nullptr);
        pipe_image_free(&reduced);
        raw_image_free(&raw);
        ASSERT_NE(developed, nullptr);
        ALLEGRO_BITMAP *want = pipe_output_bitmap(developed, (uint32_t)k.edge, (uint32_t)k.edge);
        pipe_image_free(&developed);
        ASSERT_NE(want, nullptr);

        ALLEGRO_BITMAP *got = render_thumb(d90.c_str(), k.edit, k.edge);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(al_get_bitmap_width(got), al_get_bitmap_width(want));
        ASSERT_EQ(al_get_bitmap_height(got), al_get_bitmap_height(want));
        EXPECT_LE(std::max(al_get_bitmap_width(got), al_get_bitmap_height(got)), k.edge);
        ALLEGRO_LOCKED_REGION *a = al_lock_bitmap(got, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        ALLEGRO_LOCKED_REGION *b = al_lock_bitmap(want, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        ASSERT_TRUE(a && b);
        double sum = 0;
        int worst = 0;
        const int w = al_get_bitmap_width(got), h = al_get_bitmap_height(got);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w * 4; x++) {
                if (x % 4 == 3) continue;
                const int diff = std::abs((int)((uint8_t *)a->data)[(ptrdiff_t)y * a->pitch + x] -
                                          (int)((uint8_t *)b->data)[(ptrdiff_t)y * b->pitch + x]);
                sum += diff;
                worst = std::max(worst, diff);
            }
        al_unlock_bitmap(got);
        al_unlock_bitmap(want);
        EXPECT_LE(sum / ((double)w * h * 3), 0.5);
        EXPECT_LE(worst, 12);
        al_destroy_bitmap(got);
        al_destroy_bitmap(want);
    }
}

/* The mean of a bitmap's red, green and blue bytes; -1 without one. */
double mean_level(ALLEGRO_BITMAP *b)
{
    if (!b) return -1;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lr) return -1;
    const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
    double sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w * 4; x++)
            if (x % 4 != 3) sum += ((const uint8_t *)lr->data)[(ptrdiff_t)y * lr->pitch + x];
    al_unlock_bitmap(b);
    return sum / ((double)w * h * 3);
}

/* A sidecar rewritten while a thumbnail is made never files one edit's
 * picture under the other's hash: the cache then showed a photograph put
 * back to an earlier edit with the later one, for good. Another thread
 * flips the sidecar between two edits while thumbnails are made; each
 * edit's cached thumbnail must then be the one made from that edit. */
TEST_F(ThumbJobs, AnEditRewrittenWhileItsThumbnailIsMadeIsNeverFiledUnderTheOther)
{
    std::string png = make_picture("flips.png", 96, 64);
    ASSERT_FALSE(png.empty());
    EDIT_PARAMS bright, dark;
    edit_params_init(&bright);
    edit_params_init(&dark);
    bright.exposure = 1.5f;
    dark.exposure = -1.5f;
    ASSERT_EQ(sidecar_write_edit(png.c_str(), &dark), SIDECAR_OK);
    const int64_t dark_hash = thumb_cache_edit_hash(png.c_str(), 0);
    ASSERT_EQ(sidecar_write_edit(png.c_str(), &bright), SIDECAR_OK);
    const int64_t bright_hash = thumb_cache_edit_hash(png.c_str(), 0);
    ASSERT_NE(dark_hash, 0);
    ASSERT_NE(bright_hash, 0);
    ASSERT_NE(dark_hash, bright_hash);
    ALLEGRO_BITMAP *want_bright = render_thumb(png.c_str(), &bright, 48);
    ALLEGRO_BITMAP *want_dark = render_thumb(png.c_str(), &dark, 48);
    const double bright_level = mean_level(want_bright), dark_level = mean_level(want_dark);
    if (want_bright) al_destroy_bitmap(want_bright);
    if (want_dark) al_destroy_bitmap(want_dark);
    ASSERT_GT(bright_level, dark_level + 40);

    const int64_t mtime = file_mtime(png), size = file_size(png);
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (int i = 0; !stop.load(); i++) sidecar_write_edit(png.c_str(), i % 2 ? &dark : &bright);
    });
    int kept_count = 0;
    for (int i = 0; i < 24; i++) {
        ALLEGRO_BITMAP *made = thumb_obtain(png.c_str(), 0, mtime, size, 48);
        if (made) al_destroy_bitmap(made);
        /* the next one is made afresh, not loaded */
        for (const int64_t h : {dark_hash, bright_hash}) {
            ALLEGRO_BITMAP *kept = thumb_cache_load(png.c_str(), mtime, size, h, 48);
            if (!kept) continue;
            kept_count++;
            const double level = mean_level(kept), want = h == dark_hash ? dark_level : bright_level;
            al_destroy_bitmap(kept);
            EXPECT_NEAR(level, want, 3) << (h == dark_hash ? "the dark edit's" : "the bright edit's") << " thumbnail, after "
                                        << i + 1 << " made";
        }
        thumb_cache_prune(0);
    }
    stop = true;
    flipper.join();
    EXPECT_GE(kept_count, 24); /* each one made was kept */
}

TEST_F(ThumbJobs, AFileThatCannotBeReadGivesNoThumbnail)
{
    start();
    std::string bad = test_make_dir("bad-thumb") + "/broken.jpg";
    ASSERT_TRUE(test_write_file(bad, "not a picture at all"));
    ASSERT_EQ(jobs_submit_thumb(3, bad.c_str(), 0, 1, 20, 64), 0);
    ResultHold r(next_of(JOB_THUMB));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->bitmap, nullptr);
    EXPECT_EQ(cache_entries(cache_dir), 0);
}

TEST_F(ThumbJobs, ACacheJobStoresOneSizeForEqualEdgesAndTwoOtherwise)
{
    start();
    jobs_set_thumb_developed(0);
    std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "cache-jpeg");
    ASSERT_EQ(jobs_submit_cache(5, jpeg.c_str(), 200, 200), 0);
    {
        ResultHold r(next_of(JOB_CACHE));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->task, 5);
    }
    EXPECT_EQ(cache_entries(cache_dir), 1);

    ASSERT_EQ(jobs_submit_cache(5, jpeg.c_str(), 200, 64), 0);
    {
        ResultHold r(next_of(JOB_CACHE));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
    }
    EXPECT_EQ(cache_entries(cache_dir), 2);
    ALLEGRO_BITMAP *small = thumb_cache_load(jpeg.c_str(), file_mtime(jpeg), file_size(jpeg), 0, 64);
    ASSERT_NE(small, nullptr) << "the small size is reduced from the large one and cached";
    EXPECT_LE(std::max(al_get_bitmap_width(small), al_get_bitmap_height(small)), 64);
    al_destroy_bitmap(small);

    ASSERT_EQ(jobs_submit_cache(5, (test_home() + "/missing.jpg").c_str(), 200, 64), 0);
    ResultHold missing(next_of(JOB_CACHE));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->ok, 0);
}

/* A cache job while Allegro's allocations fail, as memory running out on
 * a worker makes them fail: from the first one on, then from each later
 * one in turn, up to all a job takes. The photograph's time and size are
 * read without Allegro's file entry (which, with its first allocations
 * made and a later one refused, stopped the program), and every job ends
 * with a result; with memory back the job fills the cache. */
TEST_F(ThumbJobs, ACacheJobWhoseAllegroAllocationsFailEndsWithAResult)
{
    jobs_set_thumb_developed(0);
    const std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "cache-no-memory");
    ASSERT_FALSE(jpeg.empty());
    JOB *job = (JOB *)calloc(1, sizeof(JOB));
    ASSERT_NE(job, nullptr);
    job->kind = JOB_CACHE;
    job->task = 5;
    snprintf(job->path, sizeof job->path, "%s", jpeg.c_str());
    job->edge = 96;
    job->small_edge = 48;
    auto run = [&](int64_t made) {
        thumb_cache_prune(0);
        _pipe_bitmap_fail_after(made);
        JOB_RESULT *r = run_cache(job);
        const int64_t left = _pipe_bitmap_fail_after(-1);
        EXPECT_NE(r, nullptr) << "after " << made << " allocations";
        if (r) {
            EXPECT_EQ(r->kind, (uint32_t)JOB_CACHE);
            EXPECT_STREQ(r->text, jpeg.c_str());
        }
        jobs_result_free(&r);
        return left;
    };
    const int64_t plenty = 1 << 30, used = plenty - run(plenty);
    ASSERT_GT(used, 0);
    for (int64_t made = 0; made <= used && !HasFailure(); made++) run(made);
    thumb_cache_prune(0);
    JOB_RESULT *r = run_cache(job);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ok, 1);
    EXPECT_EQ(cache_entries(cache_dir), 2);
    jobs_result_free(&r);
    free(job);
}

TEST_F(ThumbJobs, ACachePassOverCachedPhotographsReadsNoEntry)
{
    start();
    jobs_set_thumb_developed(0);
    std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "cached-pass");
    ASSERT_FALSE(jpeg.empty());
    const std::string folder = jpeg.substr(0, jpeg.rfind('/'));
    std::vector<std::string> photos = {jpeg};
    for (int i = 1; i < 3; i++) {
        photos.push_back(folder + "/copy" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(test_write_file(photos.back(), test_read_file(jpeg)));
    }
    auto pass = [&]() {
        for (const std::string &p : photos) ASSERT_EQ(jobs_submit_cache(5, p.c_str(), 200, 64), 0);
        for (size_t i = 0; i < photos.size(); i++) {
            ResultHold r(next_of(JOB_CACHE));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, 1) << r->text;
        }
    };
    pass();
    ASSERT_EQ(cache_entries(cache_dir), 6);

    /* a second start's pass over the same folder: what is cached is not
     * decoded again, its entries are not even opened */
    char in_use[THUMB_CACHE_DIR_SIZE];
    thumb_cache_dir(in_use, sizeof in_use);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    /* a decode opens its entry; renewing the access time alone opens none */
    ASSERT_GE(inotify_add_watch(watch, in_use, IN_OPEN), 0);
    const int made = jobs_thumb_timing(0, nullptr);
    pass();
    alignas(struct inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    std::string touched;
    for (ssize_t at = 0; at < got;) {
        const struct inotify_event *e = (const struct inotify_event *)(events + at);
        touched += std::string(e->len ? e->name : "(the folder)") + " opened; ";
        at += (ssize_t)sizeof *e + e->len;
    }
    EXPECT_EQ(touched, "") << "entries of the cache were opened";
    EXPECT_EQ(jobs_thumb_timing(0, nullptr), made);
    EXPECT_EQ(cache_entries(cache_dir), 6);

    /* a photograph that lacks its small entry has it made again */
    ASSERT_EQ(unlink(run_text("find '" + std::string(in_use) + "' -type f -name '*" THUMB_CACHE_SUFFIX "' -size -20k | head -n 1 | tr -d '\\n'")
                         .c_str()),
              0);
    ASSERT_EQ(cache_entries(cache_dir), 5);
    pass();
    EXPECT_EQ(cache_entries(cache_dir), 6);
    close(watch);
}

/* The catalog and a row of the file, rated as given. */
struct IndexedRow {
    CATALOG *catalog = nullptr;
    std::string db;
    int64_t id = 0;
    IndexedRow(const std::string &path, int rating)
    {
        static int n = 0;
        db = test_make_dir("catalog-" + std::to_string(++n)) + "/catalog.db";
        catalog = catalog_open(db.c_str(), nullptr);
        std::string folder = path.substr(0, path.rfind('/'));
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        catalog_folder_id(catalog, folder.c_str(), &e.folder_id);
        snprintf(e.name, sizeof e.name, "%s", path.substr(path.rfind('/') + 1).c_str());
        e.size = 1;
        catalog_put(catalog, &e);
        id = e.id;
        if (rating > 0) catalog_set_rating(catalog, id, rating);
    }
    ~IndexedRow() { catalog_close(&catalog); }
    std::string query(const std::string &sql) const
    {
        return run_text("sqlite3 -readonly '" + db + "' \"" + sql + "\"");
    }
};

TEST_F(ThumbJobs, AnIndexJobFillsTheRowFromTheFileAndKeepsTheUsersRating)
{
    start();
    std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "index-jpeg");
    IndexedRow row(jpeg, 3);
    ASSERT_NE(row.catalog, nullptr);
    ASSERT_EQ(jobs_submit_index(row.catalog, (uint64_t)row.id, jpeg.c_str()), 0);
    {
        ResultHold r(next_of(JOB_INDEX));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->tag, (uint64_t)row.id);
    }
    std::string exif = run_text("exiftool -s3 -Make -Model -ISO '" + jpeg + "'");
    std::string make = exif.substr(0, exif.find('\n'));
    EXPECT_EQ(row.query("SELECT make, indexed, rating FROM files WHERE id=" + std::to_string(row.id) + ";"),
              make + "|1|3\n");
    EXPECT_NE(row.query("SELECT model FROM files;").find("D90"), std::string::npos);

    /* a file that cannot be read leaves the row alone */
    std::string bad = test_make_dir("index-bad") + "/bad.nef";
    ASSERT_TRUE(test_write_file(bad, "xx"));
    IndexedRow other(bad, 0);
    ASSERT_EQ(jobs_submit_index(other.catalog, (uint64_t)other.id, bad.c_str()), 0);
    ResultHold r(next_of(JOB_INDEX));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(other.query("SELECT indexed FROM files;"), "0\n");
}

/* An index job that cannot read the photograph's sidecar (damaged, of a
 * newer version, over the size a sidecar may have, empty as a full disk
 * leaves it, a folder or a named pipe in its place) keeps the title,
 * caption, keywords and place the catalog holds, perhaps their last copy,
 * and still stores the camera facts, leaving the row to be read again: a
 * sidecar put back is read at the next job. A readable sidecar's texts
 * replace them, and only without a sidecar at all are the texts the
 * file's own (this JPEG has none). */
TEST_F(ThumbJobs, AnIndexJobKeepsTheCatalogsTextsWhenTheSidecarCannotBeRead)
{
    start();
    const std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "index-texts");
    ASSERT_FALSE(jpeg.empty());
    const std::string sidecar = jpeg + ".velt";
    PHOTO_META typed;
    meta_clear(&typed);
    snprintf(typed.title, sizeof typed.title, "Harbour");
    snprintf(typed.caption, sizeof typed.caption, "Boats at dawn");
    meta_keyword_add(&typed, "boat");
    meta_keyword_add(&typed, "sea");
    snprintf(typed.location, sizeof typed.location, "Molo");
    snprintf(typed.city, sizeof typed.city, "Genova");
    const std::string kept = "Harbour|Boats at dawn|boat, sea|Molo, Genova\n";
    struct Case {
        const char *what;
        std::function<void()> sidecar_state;
        const char *texts; /* title|caption|keywords|place after the job */
        const char *indexed; /* indexed and whether the camera facts are stored */
        bool put_back = false; /* the sidecar then put back as typed, and the row read again */
    };
    const Case cases[] = {
        {"a folder in its place", [&] { ASSERT_EQ(mkdir(sidecar.c_str(), 0755), 0); }, kept.c_str(), "0|1\n", true},
        {"a named pipe in its place", [&] { ASSERT_EQ(mkfifo(sidecar.c_str(), 0644), 0); }, kept.c_str(), "0|1\n",
         true},
        {"empty", [&] { ASSERT_TRUE(test_write_file(sidecar, "")); }, kept.c_str(), "0|1\n", true},
        {"cut short", [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"version\": 1, \"edit\": {")); }, kept.c_str(),
         "0|1\n"},
        {"of a newer version", [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"velt_sidecar\": 99}")); },
         kept.c_str(), "0|1\n"},
        {"larger than a sidecar may be",
         [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"velt_sidecar\": 1}" + std::string(300000, ' '))); },
         kept.c_str(), "0|1\n"},
        {"readable, with texts of its own",
         [&] {
             PHOTO_META other;
             meta_clear(&other);
             snprintf(other.title, sizeof other.title, "Quay");
             meta_keyword_add(&other, "rope");
             snprintf(other.country, sizeof other.country, "Italy");
             EDIT_PARAMS *edit = new EDIT_PARAMS();
             edit_params_init(edit);
             ASSERT_EQ(sidecar_write_all(jpeg.c_str(), edit, &other), SIDECAR_OK);
             delete edit;
         },
         "Quay||rope|Italy\n", "1|1\n"},
        {"missing", [&] { unlink(sidecar.c_str()); }, "|||\n", "1|1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(sidecar.c_str());
        rmdir(sidecar.c_str());
        IndexedRow row(jpeg, 0);
        ASSERT_NE(row.catalog, nullptr);
        ASSERT_EQ(catalog_set_metadata(row.catalog, row.id, &typed), CATALOG_OK);
        c.sidecar_state();
        ASSERT_EQ(jobs_submit_index(row.catalog, (uint64_t)row.id, jpeg.c_str()), 0);
        {
            ResultHold r(next_of(JOB_INDEX));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, 1);
        }
        EXPECT_EQ(row.query("SELECT indexed, model LIKE '%D90%' FROM files;"), c.indexed);
        EXPECT_EQ(row.query("SELECT title, caption, keywords, place FROM files;"), c.texts);
        if (!c.put_back) continue;
        unlink(sidecar.c_str());
        rmdir(sidecar.c_str());
        EDIT_PARAMS *edit = new EDIT_PARAMS();
        edit_params_init(edit);
        EXPECT_EQ(sidecar_write_all(jpeg.c_str(), edit, &typed), SIDECAR_OK);
        delete edit;
        ASSERT_EQ(run_text("sqlite3 '" + row.db + "' \"UPDATE files SET title=NULL, keywords=NULL;\""), "");
        ASSERT_EQ(jobs_submit_index(row.catalog, (uint64_t)row.id, jpeg.c_str()), 0);
        {
            ResultHold r(next_of(JOB_INDEX));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, 1);
        }
        EXPECT_EQ(row.query("SELECT indexed, model LIKE '%D90%' FROM files;"), "1|1\n") << "read once put back";
        EXPECT_EQ(row.query("SELECT title, caption, keywords, place FROM files;"), kept) << "read from the sidecar";
    }
    unlink(sidecar.c_str());
    rmdir(sidecar.c_str());
}

/* Nor does an index job that cannot read the sidecar write the file's
 * capture time over the catalog's, which may be a shift the user made (it
 * lives in the sidecar and the catalog), or an hour late as a version 9
 * catalog kept it: the row stays unread, and once the sidecar can be read
 * again the next job stores the sidecar's time, or the camera's when
 * there is no sidecar. A row with no time gets the camera's at once. Run
 * east and west of UTC: the times are the camera's clock either way. */
TEST_F(ThumbJobs, AnIndexJobKeepsTheCatalogsCaptureTimeUntilTheSidecarCanBeRead)
{
    start();
    const std::string jpeg = shared_copy("jpeg/nikon-d90.jpg", "index-times-kept");
    ASSERT_FALSE(jpeg.empty());
    const std::string sidecar = jpeg + ".velt";
    int64_t camera = 0, shifted = 0;
    ASSERT_EQ(meta_time_parse_clock("2021-06-25T10:32:57", &camera), 0);
    ASSERT_EQ(meta_time_parse_clock("2021-06-25T12:02:57", &shifted), 0);
    auto cut_short = [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"version\": 1, \"edit\": {")); };
    auto newer = [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"velt_sidecar\": 99}")); };
    auto with_shift = [&] {
        PHOTO_META meta;
        meta_clear(&meta);
        meta_set_capture_time(&meta, camera, shifted);
        std::unique_ptr<EDIT_PARAMS> edit(new EDIT_PARAMS());
        edit_params_init(edit.get());
        unlink(sidecar.c_str()); /* a damaged sidecar is never written over */
        ASSERT_EQ(sidecar_write_all(jpeg.c_str(), edit.get(), &meta), SIDECAR_OK);
    };
    auto gone = [&] { unlink(sidecar.c_str()); };
    /* steps on one row: what the catalog holds before the job (set with
     * sqlite3; NULL leaves it as the last job left it), the sidecar, and
     * the row after the job */
    struct Step {
        const char *what, *before; /* "captured, indexed" */
        std::function<void()> sidecar_state;
        const char *after; /* indexed|capture time|camera facts stored */
    };
    const Step steps[] = {
        {"a shift, its sidecar cut short", "strftime('%s', '2021-06-25 12:02:57'), 1", cut_short,
         "0|2021-06-25 12:02:57|1\n"},
        {"the shift's sidecar read again", nullptr, with_shift, "1|2021-06-25 12:02:57|1\n"},
        {"an hour late, as an upgrade leaves it", "strftime('%s', '2021-06-25 11:32:57'), 0", newer,
         "0|2021-06-25 11:32:57|1\n"},
        {"the late hour read again without a sidecar", nullptr, gone, "1|2021-06-25 10:32:57|1\n"},
        {"no time yet", "0, 0", cut_short, "0|2021-06-25 10:32:57|1\n"},
        {"no time, never read", "NULL, 0", newer, "0|2021-06-25 10:32:57|1\n"},
    };
    for (const char *zone : {"JST-9", "EST5EDT,M3.2.0,M11.1.0"}) {
        ScopedTimeZone tz(zone);
        gone();
        IndexedRow row(jpeg, 0);
        ASSERT_NE(row.catalog, nullptr);
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string(zone) + ", " + step.what);
            if (step.before) {
                const std::string sql = std::string("UPDATE files SET (captured, indexed, model)=(") + step.before +
                                        ", '');";
                ASSERT_EQ(run_text("sqlite3 '" + row.db + "' \"" + sql + "\""), "");
            }
            step.sidecar_state();
            ASSERT_EQ(jobs_submit_index(row.catalog, (uint64_t)row.id, jpeg.c_str()), 0);
            {
                ResultHold r(next_of(JOB_INDEX));
                ASSERT_TRUE(r);
                EXPECT_EQ(r->ok, 1);
            }
            EXPECT_EQ(row.query("SELECT indexed, datetime(captured, 'unixepoch'), model LIKE '%D90%' FROM files;"),
                      step.after);
        }
    }
    gone();
}

/* The index job records every kind's pixel size, also of the kinds whose
 * header the EXIF reader does not know (a WebP was recorded as 0x0). */
TEST_F(ThumbJobs, AnIndexJobRecordsThePixelSizeOfEveryKind)
{
    start();
    for (const char *name : {"size.webp", "size.bmp", "size.tga", "size.pcx", "size.png", "size.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = make_picture(name, 120, 80);
        ASSERT_FALSE(path.empty());
        IndexedRow row(path, 0);
        ASSERT_NE(row.catalog, nullptr);
        ASSERT_EQ(jobs_submit_index(row.catalog, (uint64_t)row.id, path.c_str()), 0);
        {
            ResultHold r(next_of(JOB_INDEX));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, 1);
        }
        EXPECT_EQ(row.query("SELECT width, height, indexed FROM files;"), "120|80|1\n");
    }
}

/* The capture time an index job stores is the camera's clock itself,
 * whatever the computer's time zone and however the file keeps its time
 * (a CRW's was stored nine hours late in Japan). */
TEST_F(ThumbJobs, AnIndexJobStoresTheCamerasClockInEveryTimeZone)
{
    start();
    std::string missing;
    const std::vector<CAPTURE_FILE> files = capture_files(test_make_dir("index-times"), &missing);
    ASSERT_GE(files.size(), 3u);
    for (const std::string &zone : capture_time_zones()) {
        ScopedTimeZone tz(zone);
        for (const CAPTURE_FILE &f : files) {
            SCOPED_TRACE(zone + ", " + f.path);
            IndexedRow row(f.path, 0);
            ASSERT_NE(row.catalog, nullptr);
            ASSERT_EQ(jobs_submit_index(row.catalog, (uint64_t)row.id, f.path.c_str()), 0);
            {
                ResultHold r(next_of(JOB_INDEX));
                ASSERT_TRUE(r);
                EXPECT_EQ(r->ok, 1);
            }
            EXPECT_EQ(row.query("SELECT datetime(captured, 'unixepoch') FROM files;"), f.reading + "\n");
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "checked without the CR2: " << missing;
}

/* A catalog version 9 left holds a photograph its camera took at 02:30,
 * on the night Central Europe's clocks skip from 02:00 to 03:00, at 03:30:
 * version 9 read its EXIF date through the zone there. Opened east
 * (Central Europe) or west (New York) of UTC, the row is read again by the
 * index job, as the browser asks for every row not indexed, and holds
 * 02:30: it sorts before the photograph of 03:00 and a date rule of 02:00
 * to 02:59:59 finds it alone. */
TEST_F(ThumbJobs, AVersion9CatalogsLateClockIsReadAgainToTheCamerasClock)
{
    start();
    const std::string folder = test_make_dir("late-clock");
    const std::vector<uint8_t> rgb(32 * 24 * 3, 120);
    const struct {
        const char *name, *exif, *stored;
    } photos[] = {{"spring.jpg", "2024:03:31 02:30:00", "2024-03-31T03:30:00"},
                  {"later.jpg", "2024:03:31 03:00:00", "2024-03-31T03:00:00"}};
    for (const auto &p : photos) {
        const std::string path = folder + "/" + p.name;
        ASSERT_TRUE(test_write_file(path, test_jpeg_blocks(32, 24, rgb)));
        ASSERT_TRUE(real_files_run_in(
            folder, {"exiftool", "-q", "-overwrite_original", (std::string("-DateTimeOriginal=") + p.exif).c_str(),
                     path.c_str()}));
    }
    int64_t night = 0, before_three = 0;
    ASSERT_EQ(meta_time_parse_clock("2024-03-31T02:00:00", &night), 0);
    ASSERT_EQ(meta_time_parse_clock("2024-03-31T02:59:59", &before_three), 0);
    for (const char *zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        const std::string db = test_make_dir(std::string("late-clock-") + (zone[0] == 'C' ? "berlin" : "new-york")) +
                               "/catalog.db";
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        int64_t folder_id = 0;
        ASSERT_EQ(catalog_folder_id(cat, folder.c_str(), &folder_id), CATALOG_OK);
        for (const auto &p : photos) {
            CATALOG_ENTRY e = {};
            e.folder_id = folder_id;
            snprintf(e.name, sizeof e.name, "%s", p.name);
            ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
            ASSERT_EQ(meta_time_parse_clock(p.stored, &e.captured), 0);
            ASSERT_EQ(catalog_put_metadata(cat, &e), CATALOG_OK);
        }
        catalog_close(&cat);
        ASSERT_EQ(run_text("sqlite3 '" + db + "' 'PRAGMA user_version=9;' 'PRAGMA user_version;'"), "9\n");

        cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        CATALOG_FILTER f;
        catalog_filter_init(&f);
        f.folder_id = folder_id;
        f.sort = 1;
        auto listed = [&]() {
            LIST *list = new_generic_list(0);
            EXPECT_EQ(catalog_query(cat, &f, list), CATALOG_OK);
            std::vector<CATALOG_ENTRY> rows;
            list_foreach(list, node) rows.push_back(*(const CATALOG_ENTRY *)node->ptr);
            list_destroy(&list);
            return rows;
        };
        for (const CATALOG_ENTRY &e : listed()) {
            if (e.indexed) continue;
            ASSERT_EQ(jobs_submit_index(cat, (uint64_t)e.id, e.path), 0);
            ResultHold r(next_of(JOB_INDEX));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, 1);
        }
        std::string order;
        for (const CATALOG_ENTRY &e : listed()) {
            char clock[32] = "";
            meta_time_format_clock(e.captured, clock, sizeof clock);
            order += std::string(order.empty() ? "" : ", ") + e.name + " " + clock;
        }
        EXPECT_EQ(order, "spring.jpg 2024-03-31T02:30:00, later.jpg 2024-03-31T03:00:00");
        f.captured_min = night;
        f.captured_max = before_three;
        const std::vector<CATALOG_ENTRY> found = listed();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_STREQ(found[0].name, "spring.jpg");
        catalog_close(&cat);
    }
}

TEST(IndexRating, TheFilesRatingAndLabelGoOnlyOnARowWithNeither)
{
    struct Case {
        int rating, label;         /* the row's before */
        int file_rating, file_label;
        const char *after;         /* rating|label */
    } cases[] = {
        {0, 0, 4, 2, "4|2\n"}, {0, 0, 5, 0, "5|0\n"}, {0, 0, 0, 3, "0|3\n"},
        {2, 0, 4, 1, "2|0\n"}, {0, 1, 4, 2, "0|1\n"},
    };
    std::string folder = test_make_dir("rating-folder");
    for (const Case &c : cases) {
        IndexedRow row(folder + "/a.jpg", 0);
        ASSERT_NE(row.catalog, nullptr);
        catalog_set_rating(row.catalog, row.id, c.rating);
        catalog_set_label(row.catalog, row.id, c.label);
        EXPECT_EQ(catalog_set_rating_label_if_unset(row.catalog, row.id, c.file_rating, c.file_label), 0);
        catalog_close(&row.catalog);
        EXPECT_EQ(row.query("SELECT rating, label FROM files;"), c.after)
            << c.rating << "/" << c.label << " with " << c.file_rating << "/" << c.file_label;
    }
}

} // namespace

/* A thumbnail job that brings no picture says why, in the words the status
 * line gives the grid's cell, whether the thumbnail is the embedded
 * preview or developed. */
TEST_F(ThumbJobs, AFailedThumbnailSaysWhy)
{
    start();
    const std::string folder = test_make_dir("thumbs-failing");
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_TRUE(test_write_file(folder + "/empty.jpg", ""));
    ASSERT_TRUE(test_write_file(folder + "/x.CR2", ""));
    ASSERT_TRUE(test_write_file(folder + "/cut.jpg", jpeg.substr(0, 1000)));
    /* a text under a picture's name is no picture of that kind, in its
     * reader's words */
    const std::string text = "this is our logo, typed where the picture should be\n";
    for (const char *name : {"logo.png", "logo.jpg", "logo.webp", "logo.bmp", "logo.tga", "logo.pcx", "logo.tif",
                             "logo.fits"})
        ASSERT_TRUE(test_write_file(folder + "/" + name, text));
    struct Case {
        const char *name, *said;
    } cases[] = {
        {"empty.jpg", "empty.jpg: the file is empty"},
        {"x.CR2", "x.CR2: the file is empty"},
        {"cut.jpg", "cut.jpg: the file is damaged or incomplete"},
        {"logo.png", "logo.png: not a PNG picture"},
        {"logo.jpg", "logo.jpg: not a JPEG picture"},
        {"logo.webp", "logo.webp: not a WebP picture"},
        {"logo.bmp", "logo.bmp: not a BMP picture"},
        {"logo.tga", "logo.tga: not a TGA picture"},
        {"logo.pcx", "logo.pcx: not a PCX picture"},
        {"logo.tif", "logo.tif: not a TIFF picture"},
        {"logo.fits", "logo.fits: not a FITS picture"},
    };
    for (int developed : {0, 1}) {
        jobs_set_thumb_developed(developed);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (developed ? " developed" : " embedded"));
            const std::string path = folder + "/" + c.name;
            ASSERT_EQ(jobs_submit_thumb(3, path.c_str(), 0, file_mtime(path), file_size(path), 96), 0);
            ResultHold r(next_of(JOB_THUMB));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, 0);
            EXPECT_EQ(r->bitmap, nullptr);
            EXPECT_STREQ(r->message, c.said);
        }
    }
    jobs_set_thumb_developed(0);
}

/* its own namespace: the tests of a folder are built as one unit */
namespace jobs_thumb_files {

/* The colour of a bitmap's middle as R, G, B bytes. */
std::array<int, 3> middle_of(ALLEGRO_BITMAP *b)
{
    unsigned char r, g, bl;
    al_unmap_rgb(al_get_pixel(b, al_get_bitmap_width(b) / 2, al_get_bitmap_height(b) / 2), &r, &g, &bl);
    return {r, g, bl};
}

/* orient_check of a whole bitmap. */
std::string upright_bitmap(ALLEGRO_BITMAP *b)
{
    return orient_check(
        [b](int x, int y) {
            unsigned char cr, cg, cb;
            al_unmap_rgb(al_get_pixel(b, x, y), &cr, &cg, &cb);
            return std::array<int, 3>{cr, cg, cb};
        },
        0, 0, al_get_bitmap_width(b), al_get_bitmap_height(b), true);
}

bool set_mtime(const std::string &path, time_t seconds, long nanoseconds)
{
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace jobs_thumb_files

using namespace jobs_thumb_files;

/* Thumbnails cached before photographs were turned upright, and before a
 * file's stamp joined its keys, were filed under keys that name neither.
 * A planted entry under such a key (a flat landscape of one colour) is
 * never found again, for a JPEG tagged Orientation 6, one tagged 1 and a
 * RAW, embedded or developed: a thumbnail is made and kept (the tagged
 * one upright), and found on the next request. */
TEST_F(ThumbJobs, AThumbnailCachedUnderAnOldKeyIsMadeAnew)
{
    start();
    const std::string folder = test_make_dir("old-cache");
    const std::string upright = orient_make_upright(folder);
    ASSERT_FALSE(upright.empty());
    const std::string six = folder + "/six.jpg", one = folder + "/one.jpg";
    ASSERT_TRUE(orient_make_stored(upright, six, 6));
    ASSERT_TRUE(orient_make_stored(upright, one, 1));
    const std::string raw = shared_copy("raw/canon-powershot-s40.crw", "old-cache-raw");
    ASSERT_FALSE(raw.empty());
    char dir[THUMB_CACHE_DIR_SIZE];
    thumb_cache_dir(dir, sizeof dir);
    Q_DISK_CACHE *old = q_disk_cache_open(dir);
    ASSERT_NE(old, nullptr);
    const int edge = 160;
    ALLEGRO_BITMAP *planted = al_create_bitmap(150, 100);
    ASSERT_NE(planted, nullptr);
    al_set_target_bitmap(planted);
    al_clear_to_color(al_map_rgb(37, 201, 99));
    al_set_target_bitmap(nullptr);
    /* the entry an earlier version stored for a file and an edit hash */
    auto plant = [&](const std::string &path, int64_t hash) {
        char key[4160], entry[4096];
        const int n = snprintf(key, sizeof key, "%s|%lld|%lld|%lld|%d", path.c_str(), (long long)file_mtime(path),
                               (long long)file_size(path), (long long)hash, edge);
        return q_disk_cache_path(old, key, (size_t)n, THUMB_CACHE_SUFFIX, entry, sizeof entry) &&
               al_save_bitmap(entry, planted);
    };
    auto is_planted = [](ALLEGRO_BITMAP *b) {
        if (al_get_bitmap_width(b) != 150 || al_get_bitmap_height(b) != 100) return false;
        unsigned char r, g, bl;
        al_unmap_rgb(al_get_pixel(b, 75, 50), &r, &g, &bl);
        return r == 37 && g == 201 && bl == 99;
    };
    struct Case {
        const std::string &path;
        bool upright; /* the marked portrait */
    } cases[] = {{six, true}, {one, true}, {raw, false}};
    for (int developed : {0, 1}) {
        jobs_set_thumb_developed(developed);
        const int64_t hash = developed ? thumb_cache_default_hash() : 0;
        for (const Case &c : cases) ASSERT_TRUE(plant(c.path, hash)) << c.path;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.path + (developed ? ", developed" : ", embedded"));
            ASSERT_EQ(jobs_submit_thumb(11, c.path.c_str(), 0, file_mtime(c.path), file_size(c.path), edge), 0);
            ResultHold r(next_of(JOB_THUMB));
            ASSERT_TRUE(r);
            ASSERT_NE(r->bitmap, nullptr);
            EXPECT_FALSE(is_planted(r->bitmap));
            if (c.upright) {
                EXPECT_EQ(upright_bitmap(r->bitmap), "");
            }
            /* made once: the next request finds the one made */
            const int made = jobs_thumb_timing(developed, nullptr);
            ASSERT_EQ(jobs_submit_thumb(12, c.path.c_str(), 0, file_mtime(c.path), file_size(c.path), edge), 0);
            ResultHold again(next_of(JOB_THUMB));
            ASSERT_TRUE(again);
            ASSERT_NE(again->bitmap, nullptr);
            EXPECT_FALSE(is_planted(again->bitmap));
            EXPECT_EQ(jobs_thumb_timing(developed, nullptr), made);
        }
    }
    jobs_set_thumb_developed(0);
    al_destroy_bitmap(planted);
    q_disk_cache_close(&old);
}

/* A phone's portrait, stored on its side with an EXIF Orientation, as JPEG
 * and PNG, each of the eight orientations, with no profile and with a
 * Display P3 one (whose thumbnail goes through the develop, which turns it
 * upright itself: once turned again as well, a portrait tagged 6 was
 * cached as a landscape upside down). The thumbnail the job makes and the
 * one its cache file gives back both stand upright at 100 x 150. */
TEST_F(ThumbJobs, EveryOrientationIsCachedUprightWithAndWithoutAProfile)
{
    start();
    jobs_set_thumb_developed(0);
    const std::string folder = test_make_dir("orientations");
    const std::string upright = orient_make_upright(folder);
    ASSERT_FALSE(upright.empty());
    const std::string p3 = wide_gamut_profile("Display P3");
    std::vector<std::string> stored, files;
    for (const char *ext : {".jpg", ".png"})
        ASSERT_TRUE(orient_make_every(upright, folder, "phone", ext, &stored)) << ext;
    for (const std::string &plain : stored) {
        const std::string wide = folder + "/p3-" + plain.substr(folder.size() + 1);
        ASSERT_TRUE(test_write_file(wide, test_read_file(plain)));
        ASSERT_TRUE(wide_gamut_embed(wide, p3)) << wide;
        ASSERT_EQ(img_profile_converts(wide.c_str()), 1) << wide;
        ASSERT_EQ(img_profile_converts(plain.c_str()), 0) << plain;
        files.push_back(plain);
        files.push_back(wide);
    }
    const int edge = 150;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        ASSERT_EQ(jobs_submit_thumb(21, path.c_str(), 0, file_mtime(path), file_size(path), edge), 0);
        ResultHold r(next_of(JOB_THUMB));
        ASSERT_TRUE(r);
        ASSERT_NE(r->bitmap, nullptr) << r->message;
        EXPECT_EQ(upright_bitmap(r->bitmap), "") << "the job's";
        ALLEGRO_BITMAP *cached = thumb_cache_load(path.c_str(), file_mtime(path), file_size(path), 0, edge);
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(al_get_bitmap_width(cached), 100);
        EXPECT_EQ(al_get_bitmap_height(cached), 150);
        EXPECT_EQ(upright_bitmap(cached), "") << "the cache file's";
        al_destroy_bitmap(cached);
    }
}

/* a.tif, red, replaced by a blue a.tif of its size: within the same second
 * (written over it), and with the same modification time to the
 * nanosecond (a copy that keeps the times, put in its place). The job,
 * asked with the time in whole seconds the grid knows, and the cache file
 * it leaves both give the blue picture, not the red one filed before. */
TEST_F(ThumbJobs, APhotographReplacedWithinTheSameSecondHasItsOwnThumbnail)
{
    start();
    jobs_set_thumb_developed(0);
    const std::string folder = test_make_dir("replaced");
    const std::string path = folder + "/a.tif";
    auto tiff = [](uint16_t r, uint16_t g, uint16_t b) {
        std::vector<uint16_t> samples;
        for (int i = 0; i < 8 * 8; i++) samples.insert(samples.end(), {r, g, b});
        return imgb::tiff16_rgb(8, 8, samples, "");
    };
    const struct {
        const char *what;
        bool renamed;
        time_t seconds;
        long before_ns, after_ns;
    } cases[] = {
        {"within the same second", false, 1700000000, 100, 900000000},
        {"to the nanosecond, a copy put in its place", true, 1700000500, 250, 250},
    };
    const int edge = 64;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test_write_file(path, tiff(65535, 0, 0)));
        ASSERT_TRUE(set_mtime(path, c.seconds, c.before_ns));
        const int64_t seconds = file_mtime(path), size = file_size(path);
        ASSERT_EQ(seconds, (int64_t)c.seconds);
        ASSERT_EQ(jobs_submit_thumb(31, path.c_str(), 0, seconds, size, edge), 0);
        {
            ResultHold r(next_of(JOB_THUMB));
            ASSERT_TRUE(r);
            ASSERT_NE(r->bitmap, nullptr) << r->message;
            EXPECT_EQ(middle_of(r->bitmap), (std::array<int, 3>{255, 0, 0}));
        }
        ASSERT_TRUE(test_wait_past_change_time(path));
        const std::string written = c.renamed ? folder + "/a-copy.tif" : path;
        ASSERT_TRUE(test_write_file(written, tiff(0, 0, 65535)));
        ASSERT_TRUE(set_mtime(written, c.seconds, c.after_ns));
        if (c.renamed) {
            ASSERT_EQ(rename(written.c_str(), path.c_str()), 0);
        }
        ASSERT_EQ(file_mtime(path), seconds);
        ASSERT_EQ(file_size(path), size);
        ASSERT_EQ(jobs_submit_thumb(32, path.c_str(), 0, seconds, size, edge), 0);
        {
            ResultHold r(next_of(JOB_THUMB));
            ASSERT_TRUE(r);
            ASSERT_NE(r->bitmap, nullptr) << r->message;
            EXPECT_EQ(middle_of(r->bitmap), (std::array<int, 3>{0, 0, 255})) << "the job's";
        }
        ALLEGRO_BITMAP *cached = thumb_cache_load(path.c_str(), seconds, size, 0, edge);
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(middle_of(cached), (std::array<int, 3>{0, 0, 255})) << "the cache file's";
        al_destroy_bitmap(cached);
    }
}
