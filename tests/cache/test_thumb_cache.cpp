/* The thumbnail cache: entries stored and found again pixel for pixel (and
 * read by pngcheck), the key limit and the photograph's turn in the key,
 * edit hashes from sidecars and the pipeline version, damaged entries,
 * folder fallback, least-recently-used pruning alone and together with the
 * DNG cache, expiry, access times on hits, and writers and readers of one
 * entry at once. */
#include <atomic>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include "app/velt_paths.h"
#include "cache/cache.h"
#include "edit/edit_params.h"
#include "image_builder.h"
#include "orient_fixture.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "wide_gamut.h"

extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                          void (*free_hook)(const volatile void *));

namespace {

std::atomic<size_t> largest_allocation{0};

void note_allocation(const volatile void *, size_t size)
{
    size_t old = largest_allocation.load();
    while (size > old && !largest_allocation.compare_exchange_weak(old, size)) {
    }
}

void note_free(const volatile void *) {}

/* The largest single heap allocation of any thread while fn ran; 0 when
 * allocations cannot be watched (a build without the sanitizers). */
size_t largest_allocation_during(const std::function<void()> &fn)
{
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                               __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
    largest_allocation.store(0);
    fn();
    return hooked ? largest_allocation.load() : 0;
}

/* png with the data of its (first) IDAT chunk changed by change, the
 * chunk's CRC made right again. */
std::string with_idat(const std::string &png, const std::function<void(std::string *)> &change)
{
    const size_t type = png.find("IDAT");
    if (type == std::string::npos || type < 4) return png;
    const uint32_t length = (uint32_t)(uint8_t)png[type - 4] << 24 | (uint32_t)(uint8_t)png[type - 3] << 16 |
                            (uint32_t)(uint8_t)png[type - 2] << 8 | (uint32_t)(uint8_t)png[type - 1];
    std::string data = png.substr(type + 4, length);
    change(&data);
    return png.substr(0, type - 4) + imgb::png_chunk("IDAT", data) + png.substr(type + 4 + length + 4);
}

/* Exit status of a program run without a shell (-1 when it could not). */
int run_status(const std::vector<std::string> &argv)
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return -1;
    const int pid = test_spawn(argv, -1, null, -1);
    close(null);
    return pid < 0 ? 127 : test_wait_exit(pid);
}

/* A memory bitmap of a pattern no two pixels of a row share. */
ALLEGRO_BITMAP *pattern(int w, int h, int seed)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(b);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            al_put_pixel(x, y, al_map_rgb((x * 7 + seed) & 255, (y * 13 + seed) & 255, (x ^ y) & 255));
    al_unlock_bitmap(b);
    al_set_target_bitmap(old);
    return b;
}

/* Largest difference of any channel, in 8-bit steps; -1 for other sizes. */
int max_difference(ALLEGRO_BITMAP *a, ALLEGRO_BITMAP *b)
{
    if (al_get_bitmap_width(a) != al_get_bitmap_width(b) || al_get_bitmap_height(a) != al_get_bitmap_height(b))
        return -1;
    int worst = 0;
    for (int y = 0; y < al_get_bitmap_height(a); y++)
        for (int x = 0; x < al_get_bitmap_width(a); x++) {
            unsigned char p[4], q[4];
            al_unmap_rgba(al_get_pixel(a, x, y), &p[0], &p[1], &p[2], &p[3]);
            al_unmap_rgba(al_get_pixel(b, x, y), &q[0], &q[1], &q[2], &q[3]);
            for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(p[c] - q[c]));
        }
    return worst;
}

std::string default_dir()
{
    char path[4096];
    EXPECT_EQ(cache_path(path, sizeof(path), "thumbs"), 0);
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string in_use()
{
    char dir[THUMB_CACHE_DIR_SIZE];
    return thumb_cache_dir(dir, sizeof(dir));
}

/* Sets a file's access time to now - age seconds (modification time too). */
void age_file(const std::string &path, int64_t age)
{
    struct timespec t[2];
    t[0].tv_sec = time(NULL) - age;
    t[0].tv_nsec = 0;
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

int64_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

class ThumbCache : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
    }
    void SetUp() override
    {
        ASSERT_EQ(thumb_cache_set_dir(nullptr), 0);
        thumb_cache_prune(0);
        dir = in_use();
        ASSERT_EQ(dir, default_dir());
    }
    void TearDown() override { pipe_set_highlight_levels(1); }

    /* The one entry file of the folder, "" when there is not exactly one. */
    std::string only_entry()
    {
        std::vector<std::string> names = test_list_dir(dir);
        return names.size() == 1 ? dir + "/" + names[0] : "";
    }

    std::string dir;
};

} // namespace

TEST_F(ThumbCache, StoredEntryLoadsBackPixelForPixel)
{
    ALLEGRO_BITMAP *b = pattern(160, 107, 3);
    ASSERT_EQ(thumb_cache_store("/photos/IMG_1.CR2", 1700000000, 25000000, 0, 160, b), 0);
    std::string entry = only_entry();
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(run_status({"pngcheck", "-q", entry}), 0);

    /* The entry is named by the hash of "path|mtime|size|edit hash|edge",
     * so entries of earlier runs are found again. */
    Q_DISK_CACHE *probe = q_disk_cache_open(dir.c_str());
    ASSERT_NE(probe, nullptr);
    std::string key = "/photos/IMG_1.CR2|1700000000|25000000|0|160";
    char expected[4096];
    ASSERT_TRUE(q_disk_cache_path(probe, key.data(), key.size(), ".png", expected, sizeof(expected)));
    q_disk_cache_close(&probe);
    EXPECT_EQ(entry, expected);

    ALLEGRO_BITMAP *back = thumb_cache_load("/photos/IMG_1.CR2", 1700000000, 25000000, 0, 160);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(al_get_bitmap_flags(back) & ALLEGRO_MEMORY_BITMAP, ALLEGRO_MEMORY_BITMAP);
    EXPECT_EQ(max_difference(b, back), 0);
    /* the bytes of each pixel in the order R, G, B, A as its format says */
    ASSERT_EQ(al_get_bitmap_format(back), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(back, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    ASSERT_NE(r, nullptr);
    int wrong = 0;
    for (int y = 0; y < 107; y++)
        for (int x = 0; x < 160; x++) {
            const uint8_t *p = (const uint8_t *)r->data + (ptrdiff_t)y * r->pitch + x * 4;
            wrong += p[0] != ((x * 7 + 3) & 255) || p[1] != ((y * 13 + 3) & 255) || p[2] != ((x ^ y) & 255) ||
                     p[3] != 255;
        }
    al_unlock_bitmap(back);
    EXPECT_EQ(wrong, 0);
    al_destroy_bitmap(back);

    const struct {
        int64_t mtime, size, hash;
        int edge;
    } misses[] = {{1700000001, 25000000, 0, 160}, {1700000000, 25000001, 0, 160},
                  {1700000000, 25000000, 1, 160}, {1700000000, 25000000, 0, 320}};
    for (const auto &m : misses)
        EXPECT_EQ(thumb_cache_load("/photos/IMG_1.CR2", m.mtime, m.size, m.hash, m.edge), nullptr);
    EXPECT_EQ(thumb_cache_load("/photos/IMG_2.CR2", 1700000000, 25000000, 0, 160), nullptr);
    EXPECT_EQ(thumb_cache_store("/photos/IMG_1.CR2", 1, 2, 3, 4, nullptr), -1);
    EXPECT_EQ(thumb_cache_store(nullptr, 1, 2, 3, 4, b), -1);
    EXPECT_EQ(thumb_cache_load(nullptr, 1, 2, 3, 4), nullptr);
    EXPECT_EQ(thumb_cache_size(), file_size(entry));
    al_destroy_bitmap(b);
}

TEST_F(ThumbCache, KeyOverTheLimitMissesAndTouchesNothing)
{
    ALLEGRO_BITMAP *b = pattern(4, 3, 1); /* within the key's edge of 4 */
    /* The key adds "|1|2|3|4" (8 bytes) to the path. */
    std::string fits = "/" + std::string(4150, 'p');
    std::string over = fits + "q";
    ASSERT_EQ(fits.size() + 8, (size_t)THUMB_CACHE_KEY_MAX);
    EXPECT_EQ(thumb_cache_store(fits.c_str(), 1, 2, 3, 4, b), 0);
    std::vector<std::string> before = test_list_dir(dir);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(thumb_cache_store(over.c_str(), 1, 2, 3, 4, b), -1);
    EXPECT_EQ(thumb_cache_load(over.c_str(), 1, 2, 3, 4), nullptr);
    EXPECT_EQ(test_list_dir(dir), before);
    ALLEGRO_BITMAP *back = thumb_cache_load(fits.c_str(), 1, 2, 3, 4);
    EXPECT_NE(back, nullptr);
    if (back) al_destroy_bitmap(back);
    al_destroy_bitmap(b);
}

/* A photograph's turn joins its key only when it turns. The entries
 * earlier versions filed under the plain key (before the tag was read,
 * and before the file's stamp joined the key) are never found again: the
 * sideways entry of a JPEG tagged Orientation 6, and that of one tagged 1
 * as well. What is stored next is found. */
TEST_F(ThumbCache, ThePhotographsTurnJoinsItsKeyOnlyWhenItTurns)
{
    const struct {
        int flip;
        const char *key;
    } keys[] = {
        {0, "/photos/IMG_1.jpg|1700000000|52311|-77|256"},
        {6, "/photos/IMG_1.jpg|1700000000|52311|-77|256|6"},
        {5, "/photos/IMG_1.jpg|1700000000|52311|-77|256|5"},
        {3, "/photos/IMG_1.jpg|1700000000|52311|-77|256|3"},
    };
    for (const auto &k : keys) {
        char out[THUMB_CACHE_KEY_MAX + 1];
        EXPECT_EQ(thumb_cache_key("/photos/IMG_1.jpg", 1700000000, 52311, -77, 256, k.flip, out, sizeof out),
                  (int)strlen(k.key))
            << k.flip;
        EXPECT_STREQ(out, k.key) << k.flip;
    }
    /* the turn's two bytes can carry a key over the limit */
    const std::string fits = "/" + std::string(4150, 'p');
    char out[THUMB_CACHE_KEY_MAX + 1];
    EXPECT_EQ(thumb_cache_key(fits.c_str(), 1, 2, 3, 4, 0, out, sizeof out), THUMB_CACHE_KEY_MAX);
    EXPECT_EQ(thumb_cache_key(fits.c_str(), 1, 2, 3, 4, 6, out, sizeof out), 0);
    EXPECT_STREQ(out, "");

    /* entries filed under the plain key, as before turns were read */
    const std::string folder = test_make_dir("thumb-turn");
    const std::string upright = orient_make_upright(folder);
    ASSERT_FALSE(upright.empty());
    const std::string six = folder + "/six.jpg", one = folder + "/one.jpg";
    ASSERT_TRUE(orient_make_stored(upright, six, 6));
    ASSERT_TRUE(orient_make_stored(upright, one, 1));
    Q_DISK_CACHE *old = q_disk_cache_open(dir.c_str());
    ASSERT_NE(old, nullptr);
    ALLEGRO_BITMAP *sideways = pattern(40, 30, 5);
    for (const std::string &p : {six, one}) {
        char key[THUMB_CACHE_KEY_MAX + 1], entry[4096];
        const int n = snprintf(key, sizeof key, "%s|%d|%d|%d|%d", p.c_str(), 11, 22, 0, 160);
        ASSERT_TRUE(q_disk_cache_path(old, key, (size_t)n, THUMB_CACHE_SUFFIX, entry, sizeof entry));
        ASSERT_TRUE(al_save_bitmap(entry, sideways));
    }
    q_disk_cache_close(&old);
    EXPECT_EQ(thumb_cache_load(one.c_str(), 11, 22, 0, 160), nullptr) << "an entry of no stamp is not served";
    EXPECT_EQ(thumb_cache_load(six.c_str(), 11, 22, 0, 160), nullptr) << "the sideways entry is not served";
    /* the upright one made next is filed under the turned key */
    ALLEGRO_BITMAP *portrait = pattern(30, 40, 9);
    ASSERT_EQ(thumb_cache_store(six.c_str(), 11, 22, 0, 160, portrait), 0);
    ALLEGRO_BITMAP *back = thumb_cache_load(six.c_str(), 11, 22, 0, 160);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(max_difference(back, portrait), 0);
    al_destroy_bitmap(back);
    EXPECT_EQ(test_list_dir(dir).size(), 3u);
    al_destroy_bitmap(portrait);
    al_destroy_bitmap(sideways);
}

/* Thumbnails of JPEG, PNG and WebP files were once made from the file's
 * numbers without their embedded profile: an entry filed under the plain
 * key for a picture that carries a profile is never served again (nor,
 * its file's stamp missing from its key, one of a picture without), and
 * the one made next through the profile is filed under a key of its own. */
TEST_F(ThumbCache, APictureWithAProfileIsNotServedItsOldEntry)
{
    const std::string folder = test_make_dir("thumb-profile");
    const std::string wide = folder + "/p3.jpg", plain = folder + "/plain.jpg", png = folder + "/p3.png";
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(jpeg.empty());
    ASSERT_TRUE(test_write_file(wide, jpeg));
    ASSERT_TRUE(test_write_file(plain, jpeg));
    ASSERT_TRUE(test_write_file(png, imgb::png_file("", 4, 4)));
    ASSERT_TRUE(wide_gamut_embed(wide, wide_gamut_profile("Display P3")));
    ASSERT_TRUE(wide_gamut_embed(png, wide_gamut_profile("Display P3")));
    Q_DISK_CACHE *old = q_disk_cache_open(dir.c_str());
    ASSERT_NE(old, nullptr);
    ALLEGRO_BITMAP *unconverted = pattern(40, 30, 5);
    for (const std::string &p : {wide, plain, png}) {
        char key[THUMB_CACHE_KEY_MAX + 1], entry[4096];
        const int n = snprintf(key, sizeof key, "%s|%d|%d|%d|%d", p.c_str(), 11, 22, 0, 160);
        ASSERT_TRUE(q_disk_cache_path(old, key, (size_t)n, THUMB_CACHE_SUFFIX, entry, sizeof entry));
        ASSERT_TRUE(al_save_bitmap(entry, unconverted));
    }
    q_disk_cache_close(&old);
    EXPECT_EQ(thumb_cache_load(plain.c_str(), 11, 22, 0, 160), nullptr) << "an entry of no stamp is not served";
    EXPECT_EQ(thumb_cache_load(wide.c_str(), 11, 22, 0, 160), nullptr) << "the unconverted JPEG entry is not served";
    EXPECT_EQ(thumb_cache_load(png.c_str(), 11, 22, 0, 160), nullptr) << "the unconverted PNG entry is not served";
    ALLEGRO_BITMAP *converted = pattern(40, 30, 9);
    ASSERT_EQ(thumb_cache_store(wide.c_str(), 11, 22, 0, 160, converted), 0);
    ALLEGRO_BITMAP *back = thumb_cache_load(wide.c_str(), 11, 22, 0, 160);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(max_difference(back, converted), 0);
    al_destroy_bitmap(back);
    EXPECT_EQ(test_list_dir(dir).size(), 4u);
    al_destroy_bitmap(converted);
    al_destroy_bitmap(unconverted);
}

/* The file's stamp joins its keys: under the time in whole seconds and the
 * size a caller knows, a photograph replaced within the same second by
 * another of its size, or by a copy of the same times to the nanosecond
 * put in its place, misses the entry of the one before. An entry stored
 * under the stamp taken before its picture was read is not found once the
 * file has changed since; one of a path that cannot be read keeps the
 * plain key. */
TEST_F(ThumbCache, AFileReplacedWithinTheSameSecondMissesItsPredecessorsEntry)
{
    const std::string folder = test_make_dir("thumb-stamp");
    const std::string path = folder + "/a.jpg", copy = folder + "/a-copy.jpg";
    auto set_mtime = [](const std::string &p, time_t seconds, long nanoseconds) {
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
    };
    const time_t second = 1700000000;
    ASSERT_TRUE(test_write_file(path, "first"));
    ASSERT_TRUE(set_mtime(path, second, 100));
    THUMB_CACHE_STAMP before;
    ASSERT_EQ(thumb_cache_stamp(path.c_str(), &before), 1);
    EXPECT_EQ(before.known, 1);
    EXPECT_EQ(before.mtime_ns, (int64_t)second * 1000000000 + 100);
    ALLEGRO_BITMAP *red = pattern(20, 10, 1), *blue = pattern(20, 10, 2), *green = pattern(20, 10, 3);
    ASSERT_EQ(thumb_cache_store(path.c_str(), second, 5, 0, 160, red), 0);
    ALLEGRO_BITMAP *back = thumb_cache_load(path.c_str(), second, 5, 0, 160);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(max_difference(back, red), 0);
    al_destroy_bitmap(back);

    /* written over, the same second */
    ASSERT_TRUE(test_wait_past_change_time(path));
    ASSERT_TRUE(test_write_file(path, "other"));
    ASSERT_TRUE(set_mtime(path, second, 200));
    EXPECT_EQ(thumb_cache_load(path.c_str(), second, 5, 0, 160), nullptr) << "the same second";
    EXPECT_EQ(thumb_cache_has(path.c_str(), second, 5, 0, 160), 0);
    /* a thumbnail made of the file before it changed goes where nothing looks */
    ASSERT_EQ(thumb_cache_store_stamped(path.c_str(), second, 5, 0, 160, &before, red), 0);
    EXPECT_EQ(thumb_cache_load(path.c_str(), second, 5, 0, 160), nullptr) << "stored under the stamp before";
    ASSERT_EQ(thumb_cache_store(path.c_str(), second, 5, 0, 160, blue), 0);
    back = thumb_cache_load(path.c_str(), second, 5, 0, 160);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(max_difference(back, blue), 0);
    al_destroy_bitmap(back);

    /* a copy of the same times to the nanosecond put in its place */
    ASSERT_TRUE(test_wait_past_change_time(path));
    ASSERT_TRUE(test_write_file(copy, "third"));
    ASSERT_TRUE(set_mtime(copy, second, 200));
    ASSERT_EQ(rename(copy.c_str(), path.c_str()), 0);
    EXPECT_EQ(thumb_cache_load(path.c_str(), second, 5, 0, 160), nullptr) << "the same nanosecond";
    ASSERT_EQ(thumb_cache_store(path.c_str(), second, 5, 0, 160, green), 0);
    back = thumb_cache_load(path.c_str(), second, 5, 0, 160);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(max_difference(back, green), 0);
    al_destroy_bitmap(back);

    /* no file to stamp: the plain key, as the disk cache names it */
    const std::string missing = folder + "/missing.jpg";
    THUMB_CACHE_STAMP none;
    none.known = 7;
    EXPECT_EQ(thumb_cache_stamp(missing.c_str(), &none), 0);
    EXPECT_EQ(none.known, 0);
    ASSERT_EQ(thumb_cache_store(missing.c_str(), second, 5, 0, 160, red), 0);
    Q_DISK_CACHE *disk = q_disk_cache_open(dir.c_str());
    ASSERT_NE(disk, nullptr);
    char key[THUMB_CACHE_KEY_MAX + 1], entry[4096];
    const int n = thumb_cache_key(missing.c_str(), second, 5, 0, 160, 0, key, sizeof key);
    ASSERT_TRUE(q_disk_cache_path(disk, key, (size_t)n, THUMB_CACHE_SUFFIX, entry, sizeof entry));
    EXPECT_EQ(file_size(entry) > 0, true) << entry;
    q_disk_cache_close(&disk);
    al_destroy_bitmap(red);
    al_destroy_bitmap(blue);
    al_destroy_bitmap(green);
}

TEST_F(ThumbCache, EditHashFollowsTheStoredEdit)
{
    std::string photo = test_make_dir("thumb-edit") + "/IMG_5.CR2";
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 0), 0) << "no sidecar";

    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 0.5f;
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), &edit), 0);
    int64_t first = thumb_cache_edit_hash(photo.c_str(), 0);
    EXPECT_NE(first, 0);
    EXPECT_EQ(thumb_cache_file_hash(photo.c_str()), first);
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 0), first) << "stable";
    EXPECT_NE(first, thumb_cache_default_hash());

    /* Two edits that differ in one value: two entries. */
    edit.rotation = 1;
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), &edit), 0);
    int64_t second = thumb_cache_edit_hash(photo.c_str(), 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    ALLEGRO_BITMAP *b = pattern(16, 12, 9);
    ASSERT_EQ(thumb_cache_store(photo.c_str(), 10, 20, first, 256, b), 0);
    EXPECT_EQ(thumb_cache_load(photo.c_str(), 10, 20, second, 256), nullptr);
    ASSERT_EQ(thumb_cache_store(photo.c_str(), 10, 20, second, 256, b), 0);
    EXPECT_EQ(test_list_dir(dir).size(), 2u);
    al_destroy_bitmap(b);

    /* A version holding the same edit hashes alike; a missing one is 0. */
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, "Copy"), 1);
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 1), second);
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 2), 0);

    /* Back to the default edit: the embedded preview's hash. */
    edit_params_init(&edit);
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), &edit), 0);
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 0), 0);

    /* A sidecar that cannot be read. */
    ASSERT_TRUE(test_write_file(photo + ".velt", "{ not json"));
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 0), 0);
    EXPECT_EQ(thumb_cache_edit_hash(nullptr, 0), 0);
}

TEST_F(ThumbCache, NewPipelineVersionRenewsEveryDevelopedKey)
{
    std::string photo = test_make_dir("thumb-pipe") + "/IMG_6.CR2";
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.contrast = 20;
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), &edit), 0);
    int64_t edited = thumb_cache_edit_hash(photo.c_str(), 0);
    int64_t plain = thumb_cache_default_hash();
    EXPECT_NE(plain, 0);
    EXPECT_EQ(thumb_cache_default_hash(), plain);
    pipe_set_highlight_levels(0);
    EXPECT_NE(thumb_cache_edit_hash(photo.c_str(), 0), edited);
    EXPECT_NE(thumb_cache_default_hash(), plain);
    pipe_set_highlight_levels(1);
    EXPECT_EQ(thumb_cache_edit_hash(photo.c_str(), 0), edited);
}

TEST_F(ThumbCache, GarbageEntryIsRemovedOnLoad)
{
    ALLEGRO_BITMAP *b = pattern(17, 13, 2);
    ASSERT_EQ(thumb_cache_store("/p/a.jpg", 1, 2, 0, 17, b), 0);
    al_destroy_bitmap(b);
    std::string entry = only_entry();
    ASSERT_FALSE(entry.empty());
    std::string png = test_read_file(entry);
    /* Damage inside the pixels (here with its chunk's CRC left wrong) is a
     * miss all the same, and nothing of the load is left behind (the leak
     * check at exit sees it). */
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    ASSERT_GT(png.size(), idat + 40);
    std::string flipped = png;
    flipped[idat + 20] = (char)(flipped[idat + 20] ^ 0x5a);
    const std::string damaged[] = {"garbage, not a picture", png.substr(0, 8) + "garbage after the signature",
                                   png.substr(0, 40), png.substr(0, idat + 24), flipped,
                                   png.substr(0, png.size() - 12)};
    for (const std::string &bytes : damaged) {
        ASSERT_TRUE(test_write_file(entry, bytes));
        LogCapture log;
        EXPECT_EQ(thumb_cache_load("/p/a.jpg", 1, 2, 0, 17), nullptr);
        EXPECT_TRUE(log.has_message("unreadable cache entry, removing: " + entry)) << log.text();
        EXPECT_FALSE(test_exists(entry));
    }
}

/* An entry whose picture data are damaged behind chunk CRCs that are
 * right passes the whole-file check: it is a miss, removed, and each load
 * of it leaves nothing behind, where Allegro's loader kept a row and more
 * of every one. */
TEST_F(ThumbCache, AnEntryDamagedInsideItsPictureDataIsRemovedAndCostsNothing)
{
    ALLEGRO_BITMAP *b = pattern(1000, 40, 5);
    ASSERT_EQ(thumb_cache_store("/p/wide.jpg", 1, 2, 0, 1000, b), 0);
    al_destroy_bitmap(b);
    const std::string entry = only_entry();
    ASSERT_FALSE(entry.empty());
    const std::string good = test_read_file(entry);
    const struct {
        const char *what;
        std::function<void(std::string *)> change;
    } cases[] = {
        /* the first Deflate block of a reserved type */
        {"a block of no known type", [](std::string *d) { (*d)[2] = (char)0x07; }},
        {"a stream cut in half", [](std::string *d) { d->resize(d->size() / 2); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = with_idat(good, c.change);
        ASSERT_NE(damaged, good);
        ASSERT_TRUE(test_write_file(entry, damaged));
        {
            LogCapture log;
            EXPECT_EQ(thumb_cache_load("/p/wide.jpg", 1, 2, 0, 1000), nullptr);
            EXPECT_TRUE(log.has_message("unreadable cache entry, removing: " + entry)) << log.text();
            EXPECT_FALSE(test_exists(entry));
        }
        const size_t before = test_heap_in_use();
        for (int i = 0; i < 16; i++) {
            ASSERT_TRUE(test_write_file(entry, damaged));
            EXPECT_EQ(thumb_cache_load("/p/wide.jpg", 1, 2, 0, 1000), nullptr);
        }
        EXPECT_LE(test_heap_in_use(), before + 4096) << "16 loads left memory behind";
        EXPECT_FALSE(test_exists(entry));
    }
    /* the entry as it was loads again */
    ASSERT_TRUE(test_write_file(entry, good));
    ALLEGRO_BITMAP *back = thumb_cache_load("/p/wide.jpg", 1, 2, 0, 1000);
    ASSERT_NE(back, nullptr);
    al_destroy_bitmap(back);
}

/* An entry may declare any picture: one of 16000 x 16000 in less than a
 * megabyte under a key of 160 pixels is refused from its header, removed
 * and a miss, and nothing is allocated for its pixels (no allocation of
 * Allegro's as large as a bitmap of 4096 x 4096 is asked for, and, where
 * the sanitizers watch, none of the process's as large as 1 MB). One
 * pixel past the key's edge is refused the same way; at the edge it
 * loads. */
TEST_F(ThumbCache, AnEntryLargerThanItsKeysEdgeIsRefusedBeforeItsPixels)
{
    ALLEGRO_BITMAP *b = pattern(160, 100, 1);
    ASSERT_EQ(thumb_cache_store("/p/huge.jpg", 1, 2, 0, 160, b), 0);
    al_destroy_bitmap(b);
    const std::string entry = only_entry();
    ASSERT_FALSE(entry.empty());
    const std::string huge = imgb::png_of_zero_rows(16000);
    ASSERT_LT(huge.size(), 1000000u);
    ASSERT_TRUE(test_write_file(entry, huge));
    _pipe_bitmap_fail_from(64ull << 20);
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_BITMAP *loaded = nullptr;
    const size_t largest = largest_allocation_during([&] { loaded = thumb_cache_load("/p/huge.jpg", 1, 2, 0, 160); });
    _pipe_bitmap_fail_from(0);
    EXPECT_EQ(loaded, nullptr);
    if (loaded) al_destroy_bitmap(loaded);
    EXPECT_FALSE(pipe_bitmap_failed_since(mark)) << "a bitmap of the declared size was asked for";
    EXPECT_LT(largest, (size_t)1 << 20);
    EXPECT_FALSE(test_exists(entry));

    const struct {
        int w, h;
        bool loads;
    } sides[] = {{161, 100, false}, {100, 161, false}, {160, 160, true}};
    for (const auto &s : sides) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        ALLEGRO_BITMAP *p = pattern(s.w, s.h, 4);
        ASSERT_TRUE(al_save_bitmap(entry.c_str(), p));
        al_destroy_bitmap(p);
        ALLEGRO_BITMAP *got = thumb_cache_load("/p/huge.jpg", 1, 2, 0, 160);
        EXPECT_EQ(got != nullptr, s.loads);
        EXPECT_EQ(test_exists(entry), s.loads);
        if (got) {
            EXPECT_EQ(al_get_bitmap_width(got), s.w);
            al_destroy_bitmap(got);
        }
    }
}

/* Memory running out where the entry's bitmap is made (every allocation
 * of Allegro's of a bitmap's size failing): a miss that keeps the entry,
 * which loads once memory is there. */
TEST_F(ThumbCache, AnEntryWhoseBitmapCannotBeMadeIsAMissThatStays)
{
    ALLEGRO_BITMAP *b = pattern(300, 200, 6);
    ASSERT_EQ(thumb_cache_store("/p/short.jpg", 1, 2, 0, 300, b), 0);
    const std::string entry = only_entry();
    ASSERT_FALSE(entry.empty());
    _pipe_bitmap_fail_from(300 * 200 * 4);
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_BITMAP *none = thumb_cache_load("/p/short.jpg", 1, 2, 0, 300);
    _pipe_bitmap_fail_from(0);
    EXPECT_EQ(none, nullptr);
    if (none) al_destroy_bitmap(none);
    EXPECT_TRUE(pipe_bitmap_failed_since(mark));
    EXPECT_TRUE(test_exists(entry));
    ALLEGRO_BITMAP *back = thumb_cache_load("/p/short.jpg", 1, 2, 0, 300);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(max_difference(b, back), 0);
    al_destroy_bitmap(back);
    al_destroy_bitmap(b);
}

TEST_F(ThumbCache, UnusableFolderFallsBackToTheDefault)
{
    std::string file = test_make_dir("thumb-file") + "/plain-file";
    ASSERT_TRUE(test_write_file(file, "x"));
    for (const std::string &bad : {std::string("/proc/velt-thumbs/x"), file, file + "/under"}) {
        LogCapture log;
        EXPECT_EQ(thumb_cache_set_dir(bad.c_str()), 0) << bad;
        EXPECT_TRUE(log.has_message("cache directory " + bad + " cannot be used, falling back")) << log.text();
        EXPECT_TRUE(log.has_message("thumbnail cache: " + default_dir())) << log.text();
        EXPECT_EQ(in_use(), default_dir());
        /* The bad folder is forgotten: a new init does not try it again. */
        log.clear();
        EXPECT_EQ(thumb_cache_init(), 0);
        EXPECT_EQ(log.text().find("falling back"), std::string::npos) << log.text();
    }
    std::string made = test_home() + "/thumb-made/a/b";
    EXPECT_EQ(thumb_cache_set_dir(made.c_str()), 0);
    EXPECT_EQ(in_use(), made + "/veltrano-thumbnails");
    ALLEGRO_BITMAP *b = pattern(4, 4, 0);
    EXPECT_EQ(thumb_cache_store("/p/x.jpg", 1, 1, 0, 4, b), 0);
    al_destroy_bitmap(b);
    EXPECT_EQ(test_list_dir(made), std::vector<std::string>{"veltrano-thumbnails"});
    EXPECT_EQ(test_list_dir(made + "/veltrano-thumbnails").size(), 2u); /* the entry and the mark */
    EXPECT_EQ(thumb_cache_set_dir(""), 0);
    EXPECT_EQ(in_use(), default_dir());
    /* the folder made before is used again */
    EXPECT_EQ(thumb_cache_set_dir(made.c_str()), 0);
    EXPECT_EQ(in_use(), made + "/veltrano-thumbnails");
    EXPECT_EQ(thumb_cache_set_dir(""), 0);
}

TEST_F(ThumbCache, AFolderOfPhotographsLosesNoneToTheCache)
{
    /* a photograph folder chosen as the cache folder, with a file named as
     * a cache entry would be */
    const std::string photos = test_make_dir("thumb-photos");
    const std::string lookalike = photos + "/0123456789abcdef0123456789abcdef.png";
    ASSERT_TRUE(test_write_file(photos + "/IMG_0001.CR2", "raw"));
    ASSERT_TRUE(test_write_file(lookalike, "a photograph"));
    ASSERT_EQ(thumb_cache_set_dir(photos.c_str()), 0);
    EXPECT_EQ(in_use(), photos + "/veltrano-thumbnails");
    ALLEGRO_BITMAP *b = pattern(8, 8, 1);
    EXPECT_EQ(thumb_cache_store("/p/y.jpg", 1, 1, 0, 8, b), 0);
    al_destroy_bitmap(b);
    EXPECT_GE(thumb_cache_prune_with(1, nullptr), 0);
    EXPECT_GE(thumb_cache_expire(1), 0);
    EXPECT_EQ(test_read_file(lookalike), "a photograph");
    EXPECT_EQ(test_read_file(photos + "/IMG_0001.CR2"), "raw");
    EXPECT_EQ(test_list_dir(photos + "/veltrano-thumbnails"), std::vector<std::string>{".veltrano-cache"});

    /* a sub-folder of that name the program did not make is not used */
    const std::string other = test_make_dir("thumb-foreign");
    ASSERT_EQ(mkdir((other + "/veltrano-thumbnails").c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(other + "/veltrano-thumbnails/0123456789abcdef0123456789abcdef.png", "mine"));
    LogCapture log;
    EXPECT_EQ(thumb_cache_set_dir(other.c_str()), 0);
    EXPECT_TRUE(log.has_message("cache directory " + other + " cannot be used, falling back")) << log.text();
    EXPECT_EQ(in_use(), default_dir());
    EXPECT_EQ(thumb_cache_set_dir(""), 0);
}

TEST_F(ThumbCache, PruneAndExpireGoByLeastRecentUse)
{
    ALLEGRO_BITMAP *b = pattern(64, 48, 5);
    std::vector<std::string> entries;
    for (int i = 0; i < 4; i++) {
        std::vector<std::string> before = test_list_dir(dir);
        ASSERT_EQ(thumb_cache_store(("/p/" + std::to_string(i) + ".jpg").c_str(), 1, 1, 0, 64, b), 0);
        for (const std::string &n : test_list_dir(dir))
            if (std::find(before.begin(), before.end(), n) == before.end()) entries.push_back(dir + "/" + n);
    }
    al_destroy_bitmap(b);
    ASSERT_EQ(entries.size(), 4u);
    int64_t total = 0;
    for (int i = 0; i < 4; i++) {
        age_file(entries[i], 400 - 100 * i); /* entry 0 the least recently used */
        total += file_size(entries[i]);
    }
    EXPECT_EQ(thumb_cache_size(), total);

    LogCapture log;
    int64_t keep = file_size(entries[2]) + file_size(entries[3]);
    EXPECT_EQ(thumb_cache_prune((uint64_t)keep), 2);
    EXPECT_TRUE(log.has_message("thumbnail cache: removed 2 entries")) << log.text();
    EXPECT_FALSE(test_exists(entries[0]));
    EXPECT_FALSE(test_exists(entries[1]));
    EXPECT_TRUE(test_exists(entries[2]));
    EXPECT_EQ(thumb_cache_prune((uint64_t)keep), 0) << "within the budget";

    EXPECT_EQ(thumb_cache_expire(150), 1);
    EXPECT_TRUE(log.has_message("thumbnail cache: removed 1 entries older than 150 second(s)")) << log.text();
    EXPECT_FALSE(test_exists(entries[2]));
    EXPECT_TRUE(test_exists(entries[3]));

    EXPECT_EQ(thumb_cache_prune(0), 1);
    EXPECT_TRUE(test_list_dir(dir).empty());
    EXPECT_EQ(thumb_cache_size(), 0);
}

TEST_F(ThumbCache, GroupPruneWithTheDngCacheRemovesTheOldestOfBoth)
{
    std::string dng_dir = test_make_dir("thumb-dng");
    Q_DISK_CACHE *dng = q_disk_cache_open(dng_dir.c_str());
    ASSERT_NE(dng, nullptr);
    std::string blob(3000, 'd');
    ASSERT_TRUE(q_disk_cache_put(dng, "old", 3, ".dng", blob.data(), blob.size()));
    ASSERT_TRUE(q_disk_cache_put(dng, "new", 3, ".dng", blob.data(), blob.size()));
    char old_dng[4096], new_dng[4096];
    ASSERT_TRUE(q_disk_cache_path(dng, "old", 3, ".dng", old_dng, sizeof(old_dng)));
    ASSERT_TRUE(q_disk_cache_path(dng, "new", 3, ".dng", new_dng, sizeof(new_dng)));

    ALLEGRO_BITMAP *b = pattern(32, 32, 7);
    ASSERT_EQ(thumb_cache_store("/p/old.jpg", 1, 1, 0, 32, b), 0);
    std::string old_thumb = only_entry();
    ASSERT_EQ(thumb_cache_store("/p/new.jpg", 1, 1, 0, 32, b), 0);
    al_destroy_bitmap(b);
    std::string new_thumb;
    for (const std::string &n : test_list_dir(dir))
        if (dir + "/" + n != old_thumb) new_thumb = dir + "/" + n;

    /* Oldest first across both caches: thumbnail, DNG, DNG, thumbnail. */
    age_file(old_thumb, 500);
    age_file(old_dng, 400);
    age_file(new_dng, 300);
    age_file(new_thumb, 100);
    int64_t all = file_size(old_thumb) + file_size(new_thumb) + 2 * (int64_t)blob.size();
    LogCapture log;
    EXPECT_EQ(thumb_cache_prune_with((uint64_t)(all - file_size(old_thumb) - 1), dng), 2);
    EXPECT_TRUE(log.has_message("thumbnail and DNG caches: removed 2 entries")) << log.text();
    EXPECT_FALSE(test_exists(old_thumb));
    EXPECT_FALSE(test_exists(old_dng));
    EXPECT_TRUE(test_exists(new_dng));
    EXPECT_TRUE(test_exists(new_thumb));

    /* Without a thumbnail folder the group still bounds the DNG cache. */
    thumb_cache_shutdown();
    EXPECT_EQ(thumb_cache_prune_with(0, dng), -1) << "never set up";
    q_disk_cache_close(&dng);
}

TEST_F(ThumbCache, TrimDropsWhatTheOpenFolderDoesNotShowFirst)
{
    std::string dng_dir = test_make_dir("thumb-shown-dng");
    Q_DISK_CACHE *dng = q_disk_cache_open(dng_dir.c_str());
    ASSERT_NE(dng, nullptr);
    std::string blob(2000, 'd');
    ASSERT_TRUE(q_disk_cache_put(dng, "conv", 4, ".dng", blob.data(), blob.size()));
    char conv[4096];
    ASSERT_TRUE(q_disk_cache_path(dng, "conv", 4, ".dng", conv, sizeof(conv)));

    /* a grid thumbnail (long edge 64) and a preview (long edge 200) of a
     * photograph of the open folder and of one of another folder */
    const THUMB_CACHE_KEY keys[4] = {{"/open/a.jpg", 7, 9, 0, 64},
                                     {"/open/a.jpg", 7, 9, 0, 200},
                                     {"/other/b.jpg", 7, 9, 0, 64},
                                     {"/other/b.jpg", 7, 9, 0, 200}};
    std::string entry[4];
    for (int i = 0; i < 4; i++) {
        ALLEGRO_BITMAP *b = keys[i].long_edge == 64 ? pattern(64, 48, i) : pattern(150, 200, i);
        std::vector<std::string> before = test_list_dir(dir);
        ASSERT_EQ(thumb_cache_store(keys[i].path, keys[i].mtime, keys[i].size, 0, keys[i].long_edge, b), 0);
        al_destroy_bitmap(b);
        for (const std::string &n : test_list_dir(dir))
            if (std::find(before.begin(), before.end(), n) == before.end()) entry[i] = dir + "/" + n;
        ASSERT_FALSE(entry[i].empty());
    }
    /* least recently used first, plain pruning would take the open folder's
     * thumbnail and preview before anything else */
    age_file(entry[0], 600);
    age_file(entry[1], 500);
    age_file(conv, 300);
    age_file(entry[2], 400);
    age_file(entry[3], 100);

    const std::string open_thumb = entry[0], open_preview = entry[1], other_thumb = entry[2],
                      other_preview = entry[3], dng_entry = conv;
    const std::vector<std::string> all = {open_thumb, open_preview, other_thumb, other_preview, dng_entry};
    int64_t total = 0;
    for (const std::string &e : all) total += file_size(e);
    struct Case {
        int64_t budget;
        std::vector<std::string> gone; /* after this and every case before */
    };
    /* each budget is one byte short of keeping what the case before left */
    const Case cases[] = {
        {total, {}},
        {total - 1, {dng_entry}},
        {total - file_size(dng_entry) - 1, {dng_entry, other_preview}},
        {file_size(open_thumb) + file_size(open_preview), {dng_entry, other_preview, other_thumb}},
        {file_size(open_thumb) + file_size(open_preview) - 1, {dng_entry, other_preview, other_thumb, open_preview}},
    };
    for (const Case &c : cases) {
        thumb_cache_prune_shown((uint64_t)c.budget, dng, keys, 2, 64);
        for (const std::string &e : all) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), e) != c.gone.end();
            EXPECT_EQ(test_exists(e), !gone) << "budget " << c.budget << ": " << e;
        }
    }
    LogCapture log;
    EXPECT_EQ(thumb_cache_prune_shown(0, nullptr, keys, 2, 64), 1);
    EXPECT_TRUE(log.has_message("thumbnail cache: removed 1 entries")) << log.text();
    EXPECT_FALSE(test_exists(open_thumb));
    q_disk_cache_close(&dng);
}

TEST_F(ThumbCache, HitRenewsTheAccessTime)
{
    ALLEGRO_BITMAP *b = pattern(12, 12, 4);
    ASSERT_EQ(thumb_cache_store("/p/hit.jpg", 5, 6, 0, 12, b), 0);
    al_destroy_bitmap(b);
    std::string entry = only_entry();
    age_file(entry, 10 * 86400);
    ALLEGRO_BITMAP *back = thumb_cache_load("/p/hit.jpg", 5, 6, 0, 12);
    ASSERT_NE(back, nullptr);
    al_destroy_bitmap(back);
    struct stat st;
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_GE((int64_t)st.st_atime, (int64_t)time(NULL) - 60);
    EXPECT_LE((int64_t)st.st_mtime, (int64_t)time(NULL) - 86400) << "the write time is kept";
    EXPECT_EQ(thumb_cache_expire(86400), 0) << "a used entry is not expired";
}

TEST_F(ThumbCache, WritersAndReadersOfOneEntry)
{
    const int writers = 3, stores = 15, loads = 40;
    ALLEGRO_BITMAP *first = pattern(96, 64, 11);
    ASSERT_EQ(thumb_cache_store("/p/busy.jpg", 1, 2, 3, 96, first), 0);
    std::atomic<int> failed_stores{0}, missed_loads{0}, wrong_pixels{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; w++)
        threads.emplace_back([&] {
            ALLEGRO_BITMAP *own = pattern(96, 64, 11); /* the same thumbnail, made again */
            for (int i = 0; i < stores; i++)
                if (thumb_cache_store("/p/busy.jpg", 1, 2, 3, 96, own) != 0) failed_stores++;
            al_destroy_bitmap(own);
        });
    threads.emplace_back([&] {
        ALLEGRO_BITMAP *expected = pattern(96, 64, 11);
        for (int i = 0; i < loads; i++) {
            ALLEGRO_BITMAP *got = thumb_cache_load("/p/busy.jpg", 1, 2, 3, 96);
            if (!got) {
                missed_loads++;
                continue;
            }
            if (max_difference(expected, got) != 0) wrong_pixels++;
            al_destroy_bitmap(got);
        }
        al_destroy_bitmap(expected);
    });
    for (std::thread &t : threads) t.join();
    al_destroy_bitmap(first);
    EXPECT_EQ(failed_stores.load(), 0);
    EXPECT_EQ(missed_loads.load(), 0) << "a reader never meets half an entry";
    EXPECT_EQ(wrong_pixels.load(), 0);
    std::string entry = only_entry();
    ASSERT_FALSE(entry.empty()) << "no temporary file is left";
    EXPECT_EQ(run_status({"pngcheck", "-q", entry}), 0);
}

TEST_F(ThumbCache, WithoutACacheEverythingMissesQuietly)
{
    ALLEGRO_BITMAP *b = pattern(4, 4, 0);
    ASSERT_EQ(thumb_cache_store("/p/a.jpg", 1, 1, 0, 4, b), 0);
    thumb_cache_shutdown();
    EXPECT_EQ(in_use(), "");
    EXPECT_EQ(thumb_cache_load("/p/a.jpg", 1, 1, 0, 4), nullptr);
    EXPECT_EQ(thumb_cache_store("/p/a.jpg", 1, 1, 0, 4, b), -1);
    EXPECT_EQ(thumb_cache_size(), 0);
    EXPECT_EQ(thumb_cache_prune(0), -1);
    EXPECT_EQ(thumb_cache_prune_with(0, nullptr), -1);
    EXPECT_EQ(thumb_cache_expire(1), -1);
    EXPECT_EQ(test_list_dir(dir).size(), 1u) << "shutting down deletes nothing";
    al_destroy_bitmap(b);
    EXPECT_EQ(thumb_cache_init(), 0);
    ALLEGRO_BITMAP *back = thumb_cache_load("/p/a.jpg", 1, 1, 0, 4);
    EXPECT_NE(back, nullptr);
    if (back) al_destroy_bitmap(back);
}

TEST_F(ThumbCache, NoUsableFolderRunsWithoutACache)
{
    std::string file = test_make_dir("thumb-nodata") + "/a-file";
    ASSERT_TRUE(test_write_file(file, "x"));
    std::string saved = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", file.c_str(), 1); /* the per-user data folder cannot be made */
    LogCapture log;
    EXPECT_EQ(thumb_cache_set_dir(nullptr), -1);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_TRUE(log.has_message("no usable cache directory, thumbnails will be rebuilt every time"))
        << log.text();
    EXPECT_EQ(in_use(), "");
    ALLEGRO_BITMAP *b = pattern(4, 4, 0);
    EXPECT_EQ(thumb_cache_store("/p/a.jpg", 1, 1, 0, 4, b), -1);
    al_destroy_bitmap(b);
    EXPECT_EQ(thumb_cache_prune(0), -1);
}
