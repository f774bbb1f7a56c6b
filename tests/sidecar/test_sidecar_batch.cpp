/* Many sidecars written at once: every write lands whole, the versions of
 * one photograph never overwrite each other, a write that fails says so
 * at its own index, and the temporaries crashed writers left beside the
 * sidecars of a folder are still removed when that folder is written to
 * over and over. */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "q_files.h"
#include "sidecar_test_util.h"

namespace {

struct Item {
    std::string photo;
    int version;
    float exposure;
};

struct Items {
    std::vector<Item> items;
    std::vector<const char *> photos;
    std::vector<std::unique_ptr<EDIT_PARAMS>> edits;
    void add(const std::string &photo, int version, float exposure)
    {
        items.push_back({photo, version, exposure});
        auto e = new_edit(exposure);
        e->contrast = (float)version;
        edits.push_back(std::move(e));
    }
    /* photos[] points into items: made once every item is added */
    const char *const *paths()
    {
        photos.clear();
        for (const Item &it : items) photos.push_back(it.photo.c_str());
        return photos.data();
    }
};

int write_version(int i, void *user)
{
    Items *items = (Items *)user;
    const Item &it = items->items[(size_t)i];
    return sidecar_version_write(it.photo.c_str(), it.version, items->edits[(size_t)i].get());
}

/* Sets the access and modification times of path to minutes ago. */
void age(const std::string &path, int minutes)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time(NULL) - minutes * 60;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(SidecarWriteBatch, EveryWriteLandsAndVersionsOfOnePhotographKeepEachOther)
{
    const std::string folder = test_make_dir("batch_versions");
    const std::string shared = folder + "/SHARED.CR3";
    const std::string garbled = folder + "/GARBLED.CR3";
    const std::string garbled_text = "{\"velt_sidecar\": 1, \"edit\": {";
    ASSERT_TRUE(test_write_file(garbled + ".velt", garbled_text));
    for (int v = 1; v < 8; v++) ASSERT_EQ(sidecar_version_duplicate(shared.c_str(), 0, NULL), v);

    /* forty photographs of their own, the eight versions of one spread
     * among them, its version 3 twice (the later index is written last),
     * and one sidecar that does not load */
    Items items;
    for (int i = 0; i < 40; i++) {
        items.add(folder + "/IMG_" + std::to_string(i) + ".CR3", 0, 0.01f * (float)(i + 1));
        if (i % 5 == 0) items.add(shared, i / 5, 0.5f * (float)(i / 5) - 2.0f);
    }
    items.add(shared, 3, 4.5f);
    items.add(garbled, 0, 0.5f);
    const int count = (int)items.items.size();
    std::vector<int> results((size_t)count, -1);
    const char *const *paths = items.paths();
    EXPECT_EQ(sidecar_write_batch(paths, count, write_version, &items, results.data()), count - 1);

    for (int i = 0; i < count; i++) {
        const Item &it = items.items[(size_t)i];
        SCOPED_TRACE(it.photo + " version " + std::to_string(it.version));
        EXPECT_EQ(results[(size_t)i], it.photo == garbled ? SIDECAR_ERR_FORMAT : SIDECAR_OK);
    }
    EXPECT_EQ(test_read_file(garbled + ".velt"), garbled_text) << "a sidecar that does not load is left whole";
    auto back = new_edit();
    for (int i = 0; i < 40; i++) {
        const std::string photo = folder + "/IMG_" + std::to_string(i) + ".CR3";
        ASSERT_EQ(sidecar_version_read(photo.c_str(), 0, back.get(), NULL, 0), SIDECAR_OK) << photo;
        EXPECT_FLOAT_EQ(back->exposure, 0.01f * (float)(i + 1)) << photo;
    }
    for (int v = 0; v < 8; v++) {
        ASSERT_EQ(sidecar_version_read(shared.c_str(), v, back.get(), NULL, 0), SIDECAR_OK) << v;
        EXPECT_FLOAT_EQ(back->exposure, v == 3 ? 4.5f : 0.5f * (float)v - 2.0f) << "version " << v;
        EXPECT_FLOAT_EQ(back->contrast, (float)v) << "version " << v;
    }
    /* nothing but the sidecars is left in the folder */
    for (const std::string &name : test_list_dir(folder))
        EXPECT_TRUE(name.size() > 5 && name.compare(name.size() - 5, 5, ".velt") == 0) << name;

    /* nothing to write, or no function: nothing runs */
    EXPECT_EQ(sidecar_write_batch(paths, 0, write_version, &items, NULL), 0);
    EXPECT_EQ(sidecar_write_batch(paths, count, NULL, &items, NULL), 0);
}

TEST(SidecarWriteBatch, StaleTemporariesGoEvenWhenTheFolderIsWrittenOverAndOver)
{
    const std::string folder = test_make_dir("batch_stale");
    Items items;
    std::vector<std::string> young, kept;
    for (int i = 0; i < 30; i++) {
        const std::string photo = folder + "/IMG_" + std::to_string(i) + ".CR3";
        items.add(photo, 0, 0.5f);
        const std::string dead = photo + ".velt.Dead" + std::to_string(10 + i) + ".tmp";
        ASSERT_TRUE(test_write_file(dead, "half a sidecar"));
        age(dead, 11);
        /* a writer that may still be at work */
        young.push_back(photo + ".velt.Live" + std::to_string(10 + i) + ".tmp");
        ASSERT_TRUE(test_write_file(young.back(), "half a sidecar"));
        age(young.back(), 1);
    }
    /* not the temporary of a sidecar written here */
    kept.push_back(folder + "/notes.txt.Dead00.tmp");
    ASSERT_TRUE(test_write_file(kept.back(), "kept"));
    age(kept.back(), 60);

    const int count = (int)items.items.size();
    const char *const *paths = items.paths();
    std::vector<std::string> want;
    for (const Item &it : items.items) want.push_back(it.photo.substr(folder.size() + 1) + ".velt");
    for (const std::string &p : young) want.push_back(p.substr(folder.size() + 1));
    want.push_back("notes.txt.Dead00.tmp");
    std::sort(want.begin(), want.end());
    {
        LogCapture log;
        EXPECT_EQ(sidecar_write_batch(paths, count, write_version, &items, NULL), count);
        EXPECT_EQ(test_list_dir(folder), want);
        const std::string text = log.text();
        EXPECT_TRUE(log.has_message("removed 1 temporary files a crashed writer left beside " + items.items[7].photo +
                                    ".velt"))
            << text;
    }

    /* the young ones were seen by the folder's first listing; once they
     * are stale themselves the next writes of their sidecars take them,
     * although the folder was listed moments ago */
    for (const std::string &p : young) age(p, 11);
    EXPECT_EQ(sidecar_write_batch(paths, count, write_version, &items, NULL), count);
    want.erase(std::remove_if(want.begin(), want.end(),
                              [](const std::string &n) { return n.find(".Live") != std::string::npos; }),
               want.end());
    EXPECT_EQ(test_list_dir(folder), want);
    EXPECT_EQ(test_read_file(kept.back()), "kept");
}

TEST(SidecarWriteBatch, EveryFolderOfManyHasItsStaleTemporaryRemoved)
{
    /* more folders than the listings kept at once */
    for (int i = 0; i < 70; i++) {
        SCOPED_TRACE("folder " + std::to_string(i));
        const std::string photo = test_make_dir("batch_many_" + std::to_string(i)) + "/IMG.CR3";
        const std::string dead = photo + ".velt.Dead00.tmp";
        ASSERT_TRUE(test_write_file(dead, "half"));
        age(dead, 11);
        Items items;
        items.add(photo, 0, 1.0f);
        EXPECT_EQ(sidecar_write_batch(items.paths(), 1, write_version, &items, NULL), 1);
        EXPECT_EQ(test_list_dir(photo.substr(0, photo.rfind('/'))), std::vector<std::string>{"IMG.CR3.velt"});
    }
}

} // namespace
