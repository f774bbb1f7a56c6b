/*
 * Exercises the disk cache through its C interface and checks the outcome in the real folder
 * behind it. The tests open a cache on a fresh folder, store data under a key and a suffix, and
 * then look at paths, file contents, listings and log text. Where age decides what is deleted,
 * set_times rewrites the file times between storing and pruning or expiring, because entries
 * stored moments apart would have no dependable order. A LogCapture has to exist before the calls
 * whose messages a test wants to see.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "q_disk_cache.h"
#include "test_support.h"

namespace {

/* The entry name of the key "abc": MurmurHash3 x64 128 with the seed word
 * QDC1 (0x51444331), word 0 then word 1, from an independent computation. */
const char *ABC_NAME = "d2f6ffc06bc1f2b13cdb31851440a04d";

/* Sets a file's access and modification times (seconds since 1970). */
void set_times(const std::string &path, int64_t atime, int64_t mtime)
{
    // utimensat takes the access time first and the modification time second. Zero nanoseconds
    // keep the order of entries a matter of whole seconds.
    struct timespec times[2] = {{(time_t)atime, 0}, {(time_t)mtime, 0}};
    // ASSERT_EQ returns from the function it stands in, which works here because the helper
    // returns void. A failure ends this helper, while the test that called it runs on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/* Stores an entry of size bytes under key and gives its path. */
std::string store(Q_DISK_CACHE *cache, const std::string &key, size_t size, const char *suffix = ".png")
{
    std::string data(size, 'x');
    // EXPECT_EQ is used because a function that returns a string cannot hold an ASSERT, whose
    // failure returns without a value.
    EXPECT_EQ(q_disk_cache_put(cache, key.data(), key.size(), suffix, data.data(), data.size()), 1);
    char path[4096];
    EXPECT_EQ(q_disk_cache_path(cache, key.data(), key.size(), suffix, path, sizeof(path)), 1);
    return path;
}

} // namespace

TEST(DiskCache, EntryNamesFollowTheKeyHash)
{
    std::string dir = test_make_dir("dc_names");
    Q_DISK_CACHE *cache = q_disk_cache_open(dir.c_str());
    ASSERT_NE(cache, nullptr);
    char path[4096];
    // A NULL suffix gives the bare 32-digit name, and a suffix is appended as it stands, dot
    // included.
    ASSERT_EQ(q_disk_cache_path(cache, "abc", 3, NULL, path, sizeof(path)), 1);
    EXPECT_EQ(std::string(path), dir + "/" + ABC_NAME);
    ASSERT_EQ(q_disk_cache_path(cache, "abc", 3, ".png", path, sizeof(path)), 1);
    EXPECT_EQ(std::string(path), dir + "/" + ABC_NAME + ".png");

    // The limit on suffixes is 63 bytes: that length still gives a path, one byte more is refused.
    std::string longest(63, 's'), too_long(64, 's');
    EXPECT_EQ(q_disk_cache_path(cache, "abc", 3, longest.c_str(), path, sizeof(path)), 1);
    EXPECT_EQ(q_disk_cache_path(cache, "abc", 3, too_long.c_str(), path, sizeof(path)), 0);
    // A separator in the suffix would make the entry name reach into another folder, so both kinds
    // of slash are refused.
    EXPECT_EQ(q_disk_cache_path(cache, "abc", 3, ".a/b", path, sizeof(path)), 0);
    EXPECT_EQ(q_disk_cache_path(cache, "abc", 3, ".a\\b", path, sizeof(path)), 0);
    /* The formatted path must fit with its NUL. */
    size_t exact = dir.size() + 1 + 32 + 1;
    // The sum is the folder, a slash, 32 hash digits and the NUL: a folder name of 20 bytes needs
    // 20 + 1 + 32 + 1 = 54. One byte less must fail instead of giving a cut path.
    EXPECT_EQ(q_disk_cache_path(cache, "abc", 3, NULL, path, exact), 1);
    EXPECT_EQ(q_disk_cache_path(cache, "abc", 3, NULL, path, exact - 1), 0);
    q_disk_cache_close(&cache);
    EXPECT_EQ(cache, nullptr);
    // The first close set the pointer to NULL, so this one shows that closing a handle that is
    // already closed does no harm.
    q_disk_cache_close(&cache);
    EXPECT_STREQ(q_disk_cache_dir(NULL), "");
}

TEST(DiskCache, OpeningNeedsAnExistingFolder)
{
    LogCapture log;
    std::string dir = test_make_dir("dc_open");
    // Trailing slashes are dropped from the stored name, so that entry paths and log messages hold
    // exactly one separator. The root below is the exception, since dropping its last slash would
    // leave an empty name.
    Q_DISK_CACHE *cache = q_disk_cache_open((dir + "///").c_str());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(std::string(q_disk_cache_dir(cache)), dir);
    q_disk_cache_close(&cache);

    Q_DISK_CACHE *root = q_disk_cache_open("///");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(q_disk_cache_dir(root), "/");
    q_disk_cache_close(&root);

    EXPECT_EQ(q_disk_cache_open(""), nullptr);
    EXPECT_TRUE(log.has_message("disk cache: unusable directory name"));
    EXPECT_EQ(q_disk_cache_open(std::string(4000, 'd').c_str()), nullptr);
    std::string file = dir + "/plain.txt";
    test_write_file(file, "x");
    EXPECT_EQ(q_disk_cache_open(file.c_str()), nullptr);
    EXPECT_TRUE(log.has_message("disk cache: " + file + " is not a directory"));
    EXPECT_EQ(q_disk_cache_open((dir + "/missing").c_str()), nullptr);
    // Opening fails for a missing folder and must not create it as a side effect.
    EXPECT_FALSE(test_exists(dir + "/missing"));
}

TEST(DiskCache, StoreReadAndRemove)
{
    std::string dir = test_make_dir("dc_store");
    Q_DISK_CACHE *cache = q_disk_cache_open(dir.c_str());
    const char *data = "0123456789A";
    ASSERT_EQ(q_disk_cache_put(cache, "abc", 3, ".bin", data, 11), 1);
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{std::string(ABC_NAME) + ".bin"}));
    EXPECT_EQ(test_read_file(dir + "/" + ABC_NAME + ".bin"), data);

    // Both outputs start with values a failing read must overwrite. The entry has 11 bytes, so a
    // cap of 10 refuses it and resets them to NULL and 0, while a cap of 11 lets it through: the
    // cap is inclusive.
    unsigned char *out = (unsigned char *)1;
    size_t length = 99;
    EXPECT_EQ(q_disk_cache_get(cache, "abc", 3, ".bin", 10, &out, &length), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(q_disk_cache_get(cache, "abc", 3, ".bin", 11, &out, &length), 1);
    EXPECT_EQ(std::string((char *)out, length), data);
    // The buffer holds one byte more than the length says, a closing NUL. The caller owns the
    // buffer and releases it with free.
    EXPECT_EQ(out[11], '\0');
    free(out);

    /* Replacing, then an empty entry. */
    ASSERT_EQ(q_disk_cache_put(cache, "abc", 3, ".bin", "new", 3), 1);
    EXPECT_EQ(test_read_file(dir + "/" + ABC_NAME + ".bin"), "new");
    // NULL data is accepted only together with length 0, which stores an empty entry; NULL with
    // length 5 is refused further down. Reading the empty entry under a cap of 0 still yields a
    // buffer, holding just the NUL.
    ASSERT_EQ(q_disk_cache_put(cache, "empty", 5, NULL, NULL, 0), 1);
    ASSERT_EQ(q_disk_cache_get(cache, "empty", 5, NULL, 0, &out, &length), 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], '\0');
    free(out);
    EXPECT_EQ(q_disk_cache_put(cache, "x", 1, NULL, NULL, 5), 0);
    EXPECT_EQ(q_disk_cache_get(cache, "never", 5, NULL, 100, &out, &length), 0);

    // Success means that the entry is absent afterwards, which is why a second removal also gives
    // 1.
    EXPECT_EQ(q_disk_cache_remove(cache, "abc", 3, ".bin"), 1);
    EXPECT_EQ(q_disk_cache_remove(cache, "abc", 3, ".bin"), 1); /* already gone */
    EXPECT_EQ(test_list_dir(dir).size(), 1u);                   /* the empty entry */
    q_disk_cache_close(&cache);
}

TEST(DiskCache, StoringNeverFollowsAPlantedLink)
{
    std::string dir = test_make_dir("dc_links");
    std::string victim = test_make_dir("dc_victim") + "/precious.txt";
    ASSERT_TRUE(test_write_file(victim, "keep me"));
    Q_DISK_CACHE *cache = q_disk_cache_open(dir.c_str());
    char path[4096];
    // The path is asked for before anything is stored, so that the links can wait at the names the
    // store might write to.
    q_disk_cache_path(cache, "k", 1, ".png", path, sizeof(path));
    /* Links at the old fixed temporary name and at the entry itself. */
    ASSERT_EQ(symlink(victim.c_str(), (std::string(path) + ".tmp").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), path), 0);
    ASSERT_EQ(q_disk_cache_put(cache, "k", 1, ".png", "data", 4), 1);
    EXPECT_EQ(test_read_file(victim), "keep me");
    struct stat st;
    // lstat looks at the name itself. stat would follow a surviving link to the victim and report
    // a regular file there too.
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test_read_file(path), "data");
    EXPECT_EQ(test_list_dir(dir).size(), 2u); /* the entry and the planted .tmp link */
    q_disk_cache_close(&cache);
}

TEST(DiskCache, ListingSeesOnlyEntryFiles)
{
    std::string dir = test_make_dir("dc_listing");
    // Five names that must be left alone, each failing for its own reason: no hash at all,
    // upper-case digits, no dot before the suffix, and then a folder and a symbolic link that do
    // carry well-formed entry names.
    test_write_file(dir + "/notes.txt", "not mine");
    test_write_file(dir + "/D2F6FFC06BC1F2B13CDB31851440A04D.png", "capitals");
    test_write_file(dir + "/d2f6ffc06bc1f2b13cdb31851440a04dpng", "no dot");
    mkdir((dir + "/0123456789abcdef0123456789abcdef").c_str(), 0700);
    symlink((dir + "/notes.txt").c_str(), (dir + "/0123456789abcdef0123456789abcdee.png").c_str());
    Q_DISK_CACHE *cache = q_disk_cache_open(dir.c_str());
    // The total starts at 7 to show that it is set to 0 when there is nothing to count.
    uint64_t total = 7;
    EXPECT_EQ(q_disk_cache_size(cache, &total), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(q_disk_cache_prune(cache, 0), 0);
    EXPECT_EQ(test_list_dir(dir).size(), 5u);

    /* An interrupted store's temporary file is an entry like any other. */
    test_write_file(dir + "/" + ABC_NAME + ".png.tmpAbC123", "12345");
    test_write_file(dir + "/" + ABC_NAME, "123");
    // The two files hold 5 and 3 bytes, hence the total of 8. Pruning to 0 then removes just these
    // two and leaves the five other names.
    EXPECT_EQ(q_disk_cache_size(cache, &total), 2);
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(q_disk_cache_prune(cache, 0), 2);
    EXPECT_EQ(test_list_dir(dir).size(), 5u);
    q_disk_cache_close(&cache);

    // The handle outlives its folder here. The listing then fails, which is reported as -1 and so
    // stays distinct from 0, nothing to remove.
    std::string gone = test_make_dir("dc_gone");
    Q_DISK_CACHE *vanished = q_disk_cache_open(gone.c_str());
    rmdir(gone.c_str());
    EXPECT_EQ(q_disk_cache_size(vanished, &total), -1);
    EXPECT_EQ(q_disk_cache_prune(vanished, 0), -1);
    EXPECT_EQ(q_disk_cache_expire(vanished, 10), -1);
    q_disk_cache_close(&vanished);
}

TEST(DiskCache, PruningRemovesTheLeastRecentlyUsedFirst)
{
    LogCapture log;
    std::string dir = test_make_dir("dc_prune");
    Q_DISK_CACHE *cache = q_disk_cache_open(dir.c_str());
    std::string a = store(cache, "a", 100), b = store(cache, "b", 100), c = store(cache, "c", 100);
    // By time the order is c (10), a (20), b (30), unlike the order of storing and of the keys, so
    // neither of those could pass for the right one.
    set_times(a, 20, 20);
    set_times(b, 30, 30);
    set_times(c, 10, 10);
    uint64_t total = 0;
    EXPECT_EQ(q_disk_cache_size(cache, &total), 3);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(q_disk_cache_prune(cache, 300), 0); /* within the budget */
    // Deletion goes on until the total fits: 300 without c is 200, still over 150, and without a
    // it is 100. The result may therefore end well below the budget.
    EXPECT_EQ(q_disk_cache_prune(cache, 150), 2);
    EXPECT_TRUE(log.has_message("disk cache: " + dir + ", removed 2 entries, 100 bytes left"));
    EXPECT_FALSE(test_exists(a));
    EXPECT_TRUE(test_exists(b));
    EXPECT_FALSE(test_exists(c));

    /* No access time (0): the write time orders the entry. */
    std::string d = store(cache, "d", 100), e = store(cache, "e", 100);
    // The order is now b (500), e (700), d (1000 by its write time). Going from 300 to 200 bytes
    // takes one entry, b; if the access time of 0 counted as it stands, d would go instead.
    set_times(b, 500, 500);
    set_times(d, 0, 1000);
    set_times(e, 700, 700);
    EXPECT_EQ(q_disk_cache_prune(cache, 200), 1);
    EXPECT_FALSE(test_exists(b));
    EXPECT_TRUE(test_exists(d));

    EXPECT_EQ(q_disk_cache_prune(cache, 0), 2);
    EXPECT_EQ(q_disk_cache_size(cache, &total), 0);
    EXPECT_EQ(q_disk_cache_prune(cache, 0), 0);
    q_disk_cache_close(&cache);
}

TEST(DiskCache, GroupPruningSharesOneBudgetAndOneOrder)
{
    LogCapture log;
    std::string dir_a = test_make_dir("dc_group_a"), dir_b = test_make_dir("dc_group_b");
    Q_DISK_CACHE *a = q_disk_cache_open(dir_a.c_str());
    Q_DISK_CACHE *b = q_disk_cache_open(dir_b.c_str());
    // The same key and suffix give the same file name in both folders, so the two entries differ
    // only by the cache they belong to.
    std::string in_a = store(a, "same key", 100), in_b = store(b, "same key", 100);
    set_times(in_a, 5, 5);
    set_times(in_b, 1, 1);
    // The NULL member is passed over when pruning but still counts in the "3 caches" of the log
    // message.
    Q_DISK_CACHE *group[3] = {a, NULL, b};
    // Together the caches hold 200 bytes. The entry in b goes because its time is 1 against 5,
    // although b stands last in the group.
    EXPECT_EQ(q_disk_cache_prune_group(group, 3, 100), 1);
    EXPECT_TRUE(log.has_message("disk cache: 3 caches, removed 1 entries, 100 bytes left"));
    EXPECT_TRUE(test_exists(in_a));
    EXPECT_FALSE(test_exists(in_b));
    EXPECT_EQ(q_disk_cache_prune_group(group, 3, 100), 0);
    // An empty group and a NULL array are errors, reported as -1, and not a pruning that found
    // nothing to do.
    EXPECT_EQ(q_disk_cache_prune_group(group, 0, 100), -1);
    EXPECT_EQ(q_disk_cache_prune_group(NULL, 2, 100), -1);
    EXPECT_EQ(q_disk_cache_prune_group(group, 3, 0), 1);
    EXPECT_FALSE(test_exists(in_a));
    q_disk_cache_close(&a);
    q_disk_cache_close(&b);
}

TEST(DiskCache, RankedPruningDeletesLowerRanksFirstThenTheOldest)
{
    std::string dir_a = test_make_dir("dc_ranked_a"), dir_b = test_make_dir("dc_ranked_b");
    Q_DISK_CACHE *a = q_disk_cache_open(dir_a.c_str());
    Q_DISK_CACHE *b = q_disk_cache_open(dir_b.c_str());
    /* rank: the size's hundreds, entries of b one lower */
    auto rank = [](int index, const Q_DISK_CACHE_ENTRY *entry, void *) -> int {
        return (int)(entry->size / 100) - index;
    };
    std::string kept_old = store(a, "kept old", 300), kept_new = store(a, "kept new", 300);
    std::string mid = store(a, "mid", 200), low_a = store(a, "low", 100), low_b = store(b, "low", 200);
    set_times(kept_old, 1, 1);
    set_times(kept_new, 9, 9);
    set_times(mid, 2, 2);
    set_times(low_a, 8, 8);
    set_times(low_b, 9, 9);
    Q_DISK_CACHE *group[2] = {a, b};
    struct Case {
        uint64_t budget;
        int removed;
        std::vector<std::string> left;
    };
    /* each budget prunes what the one before left: rank 1 first (low in a,
     * then the newer low in b, ranked 2 - 1), then rank 2 (mid), then
     * within rank 3 the older */
    const Case cases[] = {
        {1100, 0, {kept_old, kept_new, mid, low_a, low_b}},
        {1000, 1, {kept_old, kept_new, mid, low_b}},
        {900, 1, {kept_old, kept_new, mid}},
        {600, 1, {kept_old, kept_new}},
        {500, 1, {kept_new}},
    };
    // The rows build on one another and must run in this order. The sizes add up to 1100, and the
    // totals after each row are 1100, 1000, 800, 600 and 300: a budget of 900 is missed by 1000,
    // and dropping the 200 bytes of low_b gives 800.
    for (const Case &c : cases) {
        EXPECT_EQ(q_disk_cache_prune_ranked(group, 2, c.budget, rank, nullptr), c.removed) << c.budget;
        int present = 0;
        for (const std::string &p : {kept_old, kept_new, mid, low_a, low_b}) present += test_exists(p);
        // The count catches an entry that should have gone but stayed; the loop after it catches
        // the wrong one having gone.
        EXPECT_EQ(present, (int)c.left.size()) << c.budget;
        for (const std::string &p : c.left) EXPECT_TRUE(test_exists(p)) << c.budget << " " << p;
    }
    q_disk_cache_close(&a);
    q_disk_cache_close(&b);
}

TEST(DiskCache, ExpiryRemovesEntriesUnusedForTheAge)
{
    LogCapture log;
    std::string dir = test_make_dir("dc_expire");
    Q_DISK_CACHE *cache = q_disk_cache_open(dir.c_str());
    // One reading of the clock serves for the three ages. Time can have moved on a little by the
    // expiry, which makes edge 600 s old or slightly more, still on the side that is removed.
    int64_t now = (int64_t)time(NULL);
    std::string old_entry = store(cache, "old", 10), fresh = store(cache, "fresh", 10);
    std::string edge = store(cache, "edge", 10);
    set_times(old_entry, now - 1000, now - 1000);
    set_times(fresh, now, now);
    set_times(edge, now - 600, now - 600);
    // An age of zero or less switches expiry off; it does not mean that everything is old enough
    // to go.
    EXPECT_EQ(q_disk_cache_expire(cache, 0), 0);
    EXPECT_EQ(q_disk_cache_expire(cache, -5), 0);
    EXPECT_EQ(test_list_dir(dir).size(), 3u);
    EXPECT_EQ(q_disk_cache_expire(cache, 600), 2); /* unused for at least 600 s */
    EXPECT_TRUE(log.has_message("disk cache: " + dir + ", removed 2 entries unused for 600 s"));
    EXPECT_TRUE(test_exists(fresh));
    EXPECT_FALSE(test_exists(old_entry));
    EXPECT_FALSE(test_exists(edge));
    q_disk_cache_close(&cache);
}
