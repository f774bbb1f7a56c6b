/* The shared catalog under threads: one thread records a folder in
 * batches (begin, put and sync_copies per file, prune, commit) while
 * others stack rows, prune another folder and create collections. Nothing
 * may fail and no row may be lost. Also run in a ThreadSanitizer build. */
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "test_support.h"

namespace {

// Collects what goes wrong in the threads; the main thread reads it without the lock, which is
// sound only after the joins.
struct FAILURES {
    std::mutex lock;
    std::vector<std::string> what;
    void add(const std::string &text)
    {
        std::lock_guard<std::mutex> guard(lock);
        what.push_back(text);
    }
};

// Adds count files named stem0.jpg, stem1.jpg and so on, and returns their ids in that order. It
// runs before the threads start.
std::vector<int64_t> record(CATALOG *cat, int64_t folder, const std::string &stem, int count)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < count; i++) {
        CATALOG_ENTRY e = {};
        e.folder_id = folder;
        snprintf(e.name, sizeof(e.name), "%s%d.jpg", stem.c_str(), i);
        EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK);
        ids.push_back(e.id);
    }
    return ids;
}

// Counts a folder's rows, copies included, as a file and its copies share the folder.
int64_t folder_count(CATALOG *cat, int64_t folder)
{
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.folder_id = folder;
    int64_t count = -1;
    EXPECT_EQ(catalog_count(cat, &f, &count), CATALOG_OK);
    return count;
}

} // namespace

TEST(CatalogRace, BatchStacksPrunesAndCollectionsTogether)
{
    // The expected totals at the end are worked out from these numbers, so they can be changed
    // here alone, as long as each stays above zero.
    const int files = 120, rounds = 3, loops = 30, others = 40;
    std::string batch_dir = test_make_dir("race-batch");
    std::string other_dir = test_make_dir("race-other");
    std::string db = test_make_dir("race-db") + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t batch_folder = 0, other_folder = 0, stack_folder = 0;
    ASSERT_EQ(catalog_folder_id(cat, batch_dir.c_str(), &batch_folder), CATALOG_OK);
    ASSERT_EQ(catalog_folder_id(cat, other_dir.c_str(), &other_folder), CATALOG_OK);
    ASSERT_EQ(catalog_folder_id(cat, "/stacks", &stack_folder), CATALOG_OK);
    std::vector<int64_t> stack_ids = record(cat, stack_folder, "S", 12);
    record(cat, other_folder, "O", others);
    // The same names that record() gave the files. The pruner keeps each of them, so its prunes
    // must remove nothing.
    std::vector<std::string> other_names;
    for (int i = 0; i < others; i++) other_names.push_back("O" + std::to_string(i) + ".jpg");

    FAILURES failures;
    // Holds the threads back until the four exist, so that their work overlaps instead of running
    // one after the other.
    std::atomic<int> go{0};
    auto wait_go = [&] {
        while (!go) std::this_thread::yield();
    };

    std::thread batch([&] {
        wait_go();
        std::vector<std::string> names;
        for (int i = 0; i < files; i++) names.push_back("IMG_" + std::to_string(i) + ".CR2");
        std::vector<const char *> keep;
        // keep points into the strings of names, which must not change while keep is in use.
        for (const std::string &n : names) keep.push_back(n.c_str());
        // One wanted copy, version 1, for each file: 120 files make 240 rows.
        const int wanted[] = {1};
        // Later rounds put the same names again, which must update the rows and not add new ones;
        // otherwise the folder would end with more than 240.
        for (int r = 0; r < rounds; r++) {
            if (catalog_begin(cat) != CATALOG_OK) failures.add("begin");
            for (int i = 0; i < files; i++) {
                CATALOG_ENTRY e = {};
                e.folder_id = batch_folder;
                snprintf(e.name, sizeof(e.name), "%s", names[i].c_str());
                // The round number serves as a mark: after the last commit each file must have
                // size 2.
                e.size = r;
                if (catalog_put(cat, &e) != CATALOG_OK) failures.add("put " + names[i]);
                if (catalog_sync_copies(cat, e.id, wanted, 1) != CATALOG_OK)
                    failures.add("sync_copies " + names[i]);
            }
            // Prunes inside the open batch with the full list of names, so the files just put must
            // survive it.
            if (catalog_prune(cat, batch_folder, keep.data(), keep.size()) != CATALOG_OK)
                failures.add("prune of the batch");
            if (catalog_commit(cat) != CATALOG_OK) failures.add("commit");
        }
    });
    std::thread stacker([&] {
        wait_go();
        for (int i = 0; i < loops; i++) {
            // With 12 ids k runs from 0 to 9, so k + 2 stays within the vector.
            size_t k = (size_t)i % (stack_ids.size() - 2);
            // Neighbouring rounds overlap: the first stacks S0 and S1 under S2, the next S1 and S2
            // under S3. The top of one stack thus becomes a member of another, and the query at
            // the end checks that no row is left pointing at a former top.
            const int64_t ids[] = {stack_ids[k], stack_ids[k + 1]};
            if (catalog_stack(cat, ids, 2, stack_ids[k + 2]) != CATALOG_OK) failures.add("stack");
        }
    });
    std::thread pruner([&] {
        wait_go();
        std::vector<const char *> keep;
        for (const std::string &n : other_names) keep.push_back(n.c_str());
        for (int i = 0; i < loops; i++)
            if (catalog_prune(cat, other_folder, keep.data(), keep.size()) != CATALOG_OK)
                failures.add("prune of the other folder");
    });
    // Sized before the thread starts, so the addresses handed to the catalog stay put; it is read
    // only after the join.
    std::vector<int64_t> collection_ids(loops, 0);
    std::thread collector([&] {
        wait_go();
        for (int i = 0; i < loops; i++) {
            std::string name = "Set " + std::to_string(i);
            if (catalog_collection_create(cat, name.c_str(), i % 2, nullptr, &collection_ids[i]) != CATALOG_OK)
                failures.add("collection " + name);
        }
    });
    go = 1;
    // From here on the main thread works alone, and may read failures and collection_ids.
    batch.join();
    stacker.join();
    pruner.join();
    collector.join();

    EXPECT_TRUE(failures.what.empty()) << failures.what.size() << " failure(s), first: "
                                       << (failures.what.empty() ? "" : failures.what[0]);
    EXPECT_EQ(folder_count(cat, batch_folder), 2 * files) << "every file and its copy";
    EXPECT_EQ(folder_count(cat, other_folder), others);
    EXPECT_EQ(folder_count(cat, stack_folder), (int64_t)stack_ids.size());

    /* Each create got its own row's id. */
    std::vector<CATALOG_COLLECTION> list(loops + 1);
    // The list has room for one more than expected, so a surplus collection would show in the
    // result instead of being cut off.
    ASSERT_EQ(catalog_collection_list(cat, list.data(), (int)list.size()), loops);
    for (const CATALOG_COLLECTION &c : std::vector<CATALOG_COLLECTION>(list.begin(), list.begin() + loops)) {
        // Skips the four characters of "Set ", so "Set 17" gives 17, the round that made it.
        int index = std::stoi(std::string(c.name).substr(4));
        EXPECT_EQ(collection_ids[index], c.id) << c.name;
        EXPECT_EQ(c.smart, index % 2) << c.name;
    }
    catalog_close(&cat);

    /* Stacks stay flat: every member's top is its own top. */
    EXPECT_EQ(sql(db, "SELECT count(*) FROM files f WHERE stack_id!=0 AND NOT EXISTS (SELECT 1 FROM "
                      "files t WHERE t.id=f.stack_id AND t.stack_id=t.id);"),
              "0");
    // Version 0 leaves the copies out, so the result is the number of files, 120, and not of rows.
    EXPECT_EQ(sql(db, "SELECT count(*) FROM files WHERE size=" + std::to_string(rounds - 1) +
                          " AND version=0 AND name LIKE 'IMG%';"),
              std::to_string(files));
    // 240 rows of the batch, 40 of the other folder and 12 of the stacks make 292, in 3 folders.
    expect_sound_catalog(db, 2 * files + others + (int)stack_ids.size(), 3, loops, 0);
}
