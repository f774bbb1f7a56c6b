/* The on-disk frame cache: rows written in order and read back by any
 * range, its private folder and file modes, refusals (rows that do not
 * follow, paths too long to keep whole, frames never written), a file cut
 * short, and freeing files that were deleted behind its back. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stack/stack_int.h"
#include "test_support.h"

namespace {

// Each value tells its own place: row 5, column 3 holds 5003. Rows stay below 20 where they are
// compared and are under 1000 values wide, so nothing wraps in 16 bits and a read at the wrong
// offset cannot pass.
std::vector<uint16_t> rows_of(uint32_t first, uint32_t count, uint64_t row_values)
{
    std::vector<uint16_t> v(count * row_values);
    for (uint32_t r = 0; r < count; r++)
        for (uint64_t x = 0; x < row_values; x++) v[r * row_values + x] = (uint16_t)((first + r) * 1000 + x);
    return v;
}

// Builds the file name the way the cache does: frame 1 is the prefix followed by -000001.bin. The
// prefix is part of the cache, so call this before the cache is freed.
std::string frame_file(const STACK_CACHE *c, size_t frame)
{
    char name[32];
    snprintf(name, sizeof(name), "-%06zu.bin", frame);
    return std::string(c->prefix) + name;
}

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file
// type, and a path that is missing gives 0.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StackCache, RowsWrittenInTwoCallsReadBackByAnyRange)
{
    const std::string work = test_make_dir("cache-rows");
    const uint64_t W = 7;
    STACK_CACHE *c = stack_cache_new(work.c_str(), 3, 20, W);
    ASSERT_NE(c, nullptr);
    /* Its own folder in the work folder, for this user alone. */
    std::vector<std::string> names = test_list_dir(work);
    // Only the folder exists so far. A frame's file is made by its first accepted write.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(work + "/" + names[0], std::string(c->folder));
    EXPECT_EQ(names[0].compare(0, 6, "stack-"), 0);
    EXPECT_EQ(mode_of(c->folder), 0700u);
    // rfind with position 0 can only match at the start, so this tests that the prefix begins with
    // the folder.
    EXPECT_EQ(std::string(c->prefix).rfind(std::string(c->folder) + "/stack-", 0), 0u) << c->prefix;

    std::vector<uint16_t> a = rows_of(0, 10, W), b = rows_of(10, 10, W);
    // Only frame 1 of the three is written, so the free below also has to pass over frames without
    // a file.
    ASSERT_EQ(stack_cache_write(c, 1, 0, 10, a.data()), 0);
    ASSERT_EQ(stack_cache_write(c, 1, 10, 10, b.data()), 0);
    const std::string file = frame_file(c, 1);
    // 20 rows of 7 values at 2 bytes are 280 bytes: the file holds the rows and no header.
    EXPECT_EQ(test_read_file(file).size(), 20 * W * 2);
    EXPECT_EQ(mode_of(file), 0600u);

    std::vector<uint16_t> got(10 * W, 0);
    // Rows 5 to 14 cross the seam between the two writes at row 10.
    ASSERT_EQ(stack_cache_read(c, 1, 5, 10, got.data()), 0);
    EXPECT_EQ(got, rows_of(5, 10, W));

    /* A frame never written: -1 without a message. */
    LogCapture log;
    EXPECT_EQ(stack_cache_read(c, 0, 0, 1, got.data()), -1);
    EXPECT_EQ(log.text(), "");

    stack_cache_free(&c);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(test_list_dir(work).empty()) << "files and folder removed";
}

TEST(StackCache, WritesThatDoNotContinueTheRowsAreRefused)
{
    const std::string work = test_make_dir("cache-order");
    const uint64_t W = 4;
    STACK_CACHE *c = stack_cache_new(work.c_str(), 2, 30, W);
    ASSERT_NE(c, nullptr);
    std::vector<uint16_t> rows = rows_of(0, 10, W);
    LogCapture log;
    EXPECT_EQ(stack_cache_write(c, 0, 10, 10, rows.data()), -1) << "a frame starts at row 0";
    EXPECT_TRUE(log.has_message("stack cache: frame 0 goes on at row 0, not at row 10")) << log.text();
    // The refusal comes before the file is created, so no empty file stays behind.
    EXPECT_FALSE(test_exists(frame_file(c, 0)));

    // From here on the one row accepted next is 10. The three writes below start after it, at the
    // beginning and before it.
    ASSERT_EQ(stack_cache_write(c, 0, 0, 10, rows.data()), 0);
    log.clear();
    EXPECT_EQ(stack_cache_write(c, 0, 15, 5, rows.data()), -1) << "a gap";
    EXPECT_EQ(stack_cache_write(c, 0, 0, 10, rows.data()), -1) << "rows written again";
    EXPECT_EQ(stack_cache_write(c, 0, 5, 10, rows.data()), -1) << "an overlap";
    EXPECT_TRUE(log.has_message("stack cache: frame 0 goes on at row 10, not at row 5")) << log.text();
    // Still 10 rows of 4 values, 80 bytes: a refused write neither adds to the file nor cuts it.
    EXPECT_EQ(test_read_file(frame_file(c, 0)).size(), 10 * W * 2) << "the file is as it was";

    /* Bad arguments: -1 without a message. */
    log.clear();
    // The cache has 2 frames of 30 rows: frame 2 is out of range, 0 rows is no write and 31 rows
    // are one too many. The buffer holds just 10 rows, so the last must be refused before any data
    // is read from it.
    EXPECT_EQ(stack_cache_write(c, 2, 0, 1, rows.data()), -1);
    EXPECT_EQ(stack_cache_write(c, 1, 0, 0, rows.data()), -1);
    EXPECT_EQ(stack_cache_write(c, 1, 0, 31, rows.data()), -1);
    EXPECT_EQ(stack_cache_write(c, 1, 0, 1, nullptr), -1);
    EXPECT_EQ(stack_cache_write(nullptr, 1, 0, 1, rows.data()), -1);
    // Rows 25 to 30 end at 31, past the frame's 30 rows.
    EXPECT_EQ(stack_cache_read(c, 0, 25, 6, rows.data()), -1);
    EXPECT_EQ(stack_cache_read(c, 0, 0, 1, nullptr), -1);
    EXPECT_EQ(log.text(), "");
    stack_cache_free(&c);
}

TEST(StackCache, AFileCutShortIsReportedOnRead)
{
    const std::string work = test_make_dir("cache-cut");
    STACK_CACHE *c = stack_cache_new(work.c_str(), 1, 20, 5);
    ASSERT_NE(c, nullptr);
    std::vector<uint16_t> rows = rows_of(0, 20, 5);
    ASSERT_EQ(stack_cache_write(c, 0, 0, 20, rows.data()), 0);
    const std::string file = frame_file(c, 0);
    // Leaves 12 of the 20 rows. Rows 0 to 9 are still whole, while the second read, rows 5 to 14,
    // runs into the cut at row 12.
    ASSERT_EQ(truncate(file.c_str(), 12 * 5 * 2), 0);
    std::vector<uint16_t> got(10 * 5);
    ASSERT_EQ(stack_cache_read(c, 0, 0, 10, got.data()), 0) << "rows before the cut still read";
    LogCapture log;
    // Unlike a frame never written, which fails silently, missing rows of a written frame get a
    // message.
    EXPECT_EQ(stack_cache_read(c, 0, 5, 10, got.data()), -1);
    EXPECT_TRUE(log.has_message("stack cache: " + file + " is shorter than it should be")) << log.text();
    stack_cache_free(&c);
}

TEST(StackCache, FreeingAfterTheFilesWentWarnsOncePerFile)
{
    const std::string work = test_make_dir("cache-gone");
    STACK_CACHE *c = stack_cache_new(work.c_str(), 3, 2, 2);
    ASSERT_NE(c, nullptr);
    std::vector<uint16_t> rows = rows_of(0, 2, 2);
    for (size_t f = 0; f < 3; f++) ASSERT_EQ(stack_cache_write(c, f, 0, 2, rows.data()), 0);
    const std::string f0 = frame_file(c, 0), f2 = frame_file(c, 2);
    // Frame 1 keeps its file, so the free meets a missing file both before and after one it can
    // remove.
    ASSERT_EQ(unlink(f0.c_str()), 0);
    ASSERT_EQ(unlink(f2.c_str()), 0);
    LogCapture log;
    stack_cache_free(&c);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(log.has_message("stack cache: " + f0 + " could not be removed")) << log.text();
    EXPECT_TRUE(log.has_message("stack cache: " + f2 + " could not be removed")) << log.text();
    EXPECT_EQ(log.text().find("000001.bin could not"), std::string::npos);
    // A file that is already gone stops neither the removal of the others nor that of the folder.
    EXPECT_TRUE(test_list_dir(work).empty());
    stack_cache_free(&c); /* a NULL pointer: nothing */
    stack_cache_free(nullptr);
}

TEST(StackCache, NothingInItsFolderIsFollowedOrRemoved)
{
    /* Someone who could write into the cache's folder plants a link where
     * frame 0's file goes: the write refuses it, the target keeps its
     * bytes, and the free leaves the planted link alone. */
    const std::string work = test_make_dir("cache-planted");
    // Beside the work folder, not in it, so clearing up the cache has no reason to touch it.
    const std::string victim = work + "-victim";
    ASSERT_TRUE(test_write_file(victim, "keep me"));
    STACK_CACHE *c = stack_cache_new(work.c_str(), 1, 2, 2);
    ASSERT_NE(c, nullptr);
    // Both names are copied out, as they are needed after the cache and its strings are freed.
    const std::string file = frame_file(c, 0), folder = c->folder;
    ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
    std::vector<uint16_t> rows = rows_of(0, 2, 2);
    LogCapture log;
    EXPECT_EQ(stack_cache_write(c, 0, 0, 2, rows.data()), -1);
    EXPECT_TRUE(log.has_message("stack cache: cannot write " + file)) << log.text();
    EXPECT_EQ(test_read_file(victim), "keep me");
    stack_cache_free(&c);
    // The planted link keeps the folder from being empty, so the folder stays as well and is the
    // one named in the message.
    EXPECT_TRUE(log.has_message("stack cache: " + folder + " could not be removed")) << log.text();
    struct stat st;
    // lstat asks about the link itself, whatever became of its target.
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << "not ours: left in place";
    // The link goes first, because rmdir removes only an empty folder.
    unlink(file.c_str());
    rmdir(folder.c_str());
}

TEST(StackCache, RefusalsOnCreationAdvanceTheCounter)
{
    const std::string work = test_make_dir("cache-new");
    // The counter is the number after the last dash of the prefix.
    auto counter_of = [](const STACK_CACHE *c) {
        std::string p = c->prefix;
        return std::stoul(p.substr(p.rfind('-') + 1));
    };
    STACK_CACHE *a = stack_cache_new(work.c_str(), 1, 1, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(stack_cache_new(work.c_str(), 0, 1, 1), nullptr);
    EXPECT_EQ(stack_cache_new(work.c_str(), 1, 0, 1), nullptr);
    EXPECT_EQ(stack_cache_new(work.c_str(), 1, 1, 0), nullptr);
    EXPECT_EQ(stack_cache_new(nullptr, 1, 1, 1), nullptr);
    STACK_CACHE *b = stack_cache_new(work.c_str(), 1, 1, 1);
    ASSERT_NE(b, nullptr);
    // The four refused calls each use up a number: if a has n, they take n + 1 to n + 4 and b gets
    // n + 5.
    EXPECT_EQ(counter_of(b), counter_of(a) + 5);
    EXPECT_NE(std::string(a->folder), std::string(b->folder));
    stack_cache_free(&a);
    stack_cache_free(&b);

    /* A work folder whose path would be cut is refused whole: nothing is
     * made under a shortened name. */
    std::string deep = work;
    // Stops within 30 characters of the limit or past it, which leaves too little for the folder
    // and file names the cache appends. The levels are made one by one, since mkdir creates only
    // the last part of a path.
    while (deep.size() < STACK_CACHE_PATH - 30) {
        deep += "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    LogCapture log;
    EXPECT_EQ(stack_cache_new(deep.c_str(), 1, 1, 1), nullptr);
    EXPECT_TRUE(log.has_message("stack cache: the work folder's path is too long: " + deep)) << log.text();
    EXPECT_TRUE(test_list_dir(deep).empty());
    // The cache makes its own folder but not the work folder above it, so a missing one is
    // refused.
    EXPECT_EQ(stack_cache_new((work + "/missing").c_str(), 1, 1, 1), nullptr);
}

} // namespace
