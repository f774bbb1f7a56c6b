/*
 * Tests the file helpers against real folders: atomic writes, bounded reads, comparisons of
 * content and identity, verified copies, folder scans and the removal of leftovers. The usual
 * course is to prepare files, links and times, make one call, and compare the whole folder
 * listing, so that a forgotten temporary file shows as well as a wrong result. The sweeps for
 * leftovers remember what they have listed for the life of the process, so tests reset that memory
 * first. Tests that need a full or a case-folding file system are skipped where one cannot be set
 * up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "case_folding.h"
#include "q_common.h"
#include "q_files.h"
#include "small_disk.h"
#include "test_support.h"

namespace {

// Sets the access and modification times alike. With flags of 0 a symbolic link is followed, so
// the time of its target would change, not that of the link.
void set_mtime(const std::string &path, time_t when)
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Runs q_scan_dir on a new list and gives the paths in list order, relative to dir. The cut
// removes dir and one separator, so dir must come without a trailing slash. The result code goes
// to rc when a caller asks for it.
std::vector<std::string> scan(const std::string &dir, int recursive, int *rc = nullptr)
{
    LIST *list = new_generic_list(0);
    int r = q_scan_dir(dir.c_str(), list, recursive);
    if (rc) *rc = r;
    std::vector<std::string> names;
    list_foreach(list, node)
    {
        // The path is copied into a string here because the list is destroyed before the names are
        // returned.
        std::string path = ((Q_FILE_INFO *)node->ptr)->path;
        names.push_back(path.substr(dir.size() + 1));
    }
    list_destroy(&list);
    return names;
}

// Makes bytes in which misplaced data shows. The factor 131 is odd, so the low byte runs through
// 256 different values, and i >> 8 shifts the next run by one: byte 0 is 0, byte 1 is 131 and byte
// 256 is 1, not 0 again.
std::string pattern_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 131 + (i >> 8));
    return s;
}

} // namespace

// ---- atomic writes ----

TEST(FileWriteAtomic, WritesExactBytesAndLeavesNoTemporaryFile)
{
    LogCapture log;
    std::string dir = test_make_dir("atomic");
    std::string target = dir + "/photo.jpg.velt";
    ASSERT_TRUE(test_write_file(target, "old content that is longer"));
    std::string bytes = pattern_bytes(70000);
    ASSERT_EQ(q_file_write_atomic(target.c_str(), bytes.data(), bytes.size(), 0644), 1);
    EXPECT_EQ(test_read_file(target), bytes);
    EXPECT_EQ(test_list_dir(dir), std::vector<std::string>{"photo.jpg.velt"});
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The permission bits must be those passed in, although the target is replaced by a newly
    // created file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // NULL with length 0 is a valid request for an empty file. The old 70000 bytes must be gone,
    // not partly overwritten.
    ASSERT_EQ(q_file_write_atomic(target.c_str(), NULL, 0, 0644), 1);
    EXPECT_EQ(test_read_file(target), "");
    EXPECT_EQ(test_list_dir(dir), std::vector<std::string>{"photo.jpg.velt"});
    EXPECT_EQ(log.text(), "");
}

/* Every name a folder entry may hold can be written: the temporary file
 * keeps as much of the name as leaves room for its ".XXXXXX.tmp" (never
 * cutting a character), and a dead writer's temporary of such a name is
 * found and removed by that cut name alone. */
TEST(FileWriteAtomic, NamesUpToTheLongestAllowedAreWritten)
{
    std::string dir = test_make_dir("atomic-long");
    const std::string euro = "\xe2\x82\xac";
    // The ending of the temporary name takes 11 bytes and a folder entry may have 255, which
    // leaves 244 for the target's name. So 244 fits uncut, 245 is the first to be cut, and 255 is
    // the longest. In the last name, 243 + 3 + 9 = 255 bytes, a cut at 244 would split the euro
    // sign, so it falls back to 243.
    const std::string names[] = {std::string(244, 'a'), std::string(245, 'b'), std::string(255, 'c'),
                                 std::string(243, 'd') + euro + std::string(9, 'd')};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        const std::string target = dir + "/" + name, bytes = pattern_bytes(5000 + name.size());
        ASSERT_EQ(q_file_write_atomic(target.c_str(), bytes.data(), bytes.size(), 0644), 1);
        EXPECT_EQ(test_read_file(target), bytes);
    }
    std::vector<std::string> want(std::begin(names), std::end(names));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test_list_dir(dir), want);

    /* temporaries a killed writer of the 255-byte and the euro name left */
    const std::string stale_c = std::string(244, 'c') + ".AbC123.tmp";
    const std::string stale_d = std::string(243, 'd') + ".XyZ987.tmp"; /* the euro sign does not fit whole */
    const std::string other = std::string(243, 'b') + ".AbC123.tmp";  /* of a shorter name, not b's */
    for (const std::string &name : {stale_c, stale_d, other}) {
        ASSERT_TRUE(test_write_file(dir + "/" + name, "partial"));
        // An hour old, far beyond the 600 s used below, so that age cannot be what keeps a file.
        set_mtime(dir + "/" + name, time(NULL) - 3600);
    }
    // The writes above worked in this same folder, so the memory of swept folders is cleared
    // before the sweeps are tested. The three calls below share the folder without another reset,
    // and the second must still find its own leftover.
    _q_file_forget_swept_folders();
    EXPECT_EQ(q_file_remove_stale_temporaries((dir + "/" + names[2]).c_str(), 600), 1);
    EXPECT_EQ(q_file_remove_stale_temporaries((dir + "/" + names[3]).c_str(), 600), 1);
    EXPECT_EQ(q_file_remove_stale_temporaries((dir + "/" + names[1]).c_str(), 600), 0);
    want.push_back(other);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test_list_dir(dir), want);
}

TEST(FileWriteAtomic, RefusalsAndMissingFolder)
{
    LogCapture log;
    std::string dir = test_make_dir("atomic-missing");
    // A length without data is refused before any file is made, unlike NULL with length 0.
    EXPECT_EQ(q_file_write_atomic((dir + "/x").c_str(), NULL, 5, 0644), 0);
    EXPECT_TRUE(log.has_message("q_file_write_atomic: NULL data with len 5"));
    std::string target = dir + "/no/such/folder/a.velt";
    // Missing folders on the way to the target are not created; the write fails and the log gives
    // the pattern of the temporary name it tried.
    EXPECT_EQ(q_file_write_atomic(target.c_str(), "x", 1, 0644), 0);
    EXPECT_TRUE(log.has_message("q_file_write_atomic: cannot create " + target +
                                ".XXXXXX.tmp: No such file or directory"))
        << log.text();
    EXPECT_EQ(q_file_write_atomic(NULL, "x", 1, 0644), 0);
}

TEST(FileWriteAtomic, FailedWriteLeavesTheOldFileWhole)
{
    std::string dir = test_make_dir("atomic-fail");
    std::string target = dir + "/settings.json";
    ASSERT_TRUE(test_write_file(target, "{\"velt_settings\":1}"));
    /* In a child limited to 4 KiB per file, a 64 KiB write fails part way. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills a process that writes past its file size limit. Ignored, it
        // lets the write call fail with an error, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        // The limit holds for the whole process and its hard value cannot be raised again without
        // privilege, hence the child: the test program itself stays unlimited.
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string big(65536, 'n');
        // _exit leaves without running the exit handlers and buffered output copied from the
        // parent. The expected failure of the write becomes exit status 0.
        _exit(q_file_write_atomic(target.c_str(), big.data(), big.size(), 0644) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, so this is checked before
    // WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report failure";
    EXPECT_EQ(test_read_file(target), "{\"velt_settings\":1}");
    EXPECT_EQ(test_list_dir(dir), std::vector<std::string>{"settings.json"});
}

TEST(FileWriteAtomic, PlantedLinkIsNotFollowedAndConcurrentWritersStayWhole)
{
    std::string dir = test_make_dir("atomic-race");
    std::string target = dir + "/a.velt";
    std::string victim = dir + "/victim";
    ASSERT_TRUE(test_write_file(victim, "precious"));
    // The link lies at a fixed name next to the target. Writers that used that name would write
    // through it into the victim; it must still be there at the end.
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);

    std::string one(50000, '1'), two(30000, '2');
    std::vector<int> fails(2, 0);
    // Each thread counts its failures in a slot of its own, so no lock is needed, and the sum is
    // read after both joins.
    auto writer = [&](const std::string &bytes, int idx) {
        for (int i = 0; i < 40; i++)
            if (!q_file_write_atomic(target.c_str(), bytes.data(), bytes.size(), 0644)) fails[idx]++;
    };
    // std::thread copies its arguments, so std::cref passes the large strings by reference. They
    // outlive the threads because both are joined in this scope.
    std::thread a(writer, std::cref(one), 0), b(writer, std::cref(two), 1);
    a.join();
    b.join();
    EXPECT_EQ(fails[0] + fails[1], 0);
    std::string result = test_read_file(target);
    // Either writer may come last. The contents differ in length and in every byte, so a mixture
    // of the two could equal neither.
    EXPECT_TRUE(result == one || result == two);
    EXPECT_EQ(test_read_file(victim), "precious");
    std::vector<std::string> expect = {"a.velt", "a.velt.tmp", "victim"};
    EXPECT_EQ(test_list_dir(dir), expect);
}

TEST(FileWriteAtomic, AFailureHandsBackItsCauseAndLeavesTheOldFileAlone)
{
    LogCapture log;
    SmallDisk disk("atomic-full", 256);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string target = disk.path() + "/a.velt";
    ASSERT_TRUE(test_write_file(target, "kept"));
    ASSERT_TRUE(disk.fill());
    const std::string bytes = pattern_bytes(9000);
    // Cleared first, so that a value left by an earlier call cannot pass for the cause of this
    // failure.
    errno = 0;
    EXPECT_EQ(q_file_write_atomic(target.c_str(), bytes.data(), bytes.size(), 0644), 0);
    // The cause has to survive the cleanup: removing the temporary file after the failed write
    // must not leave another value in errno.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(test_read_file(target), "kept");
    std::vector<std::string> left = test_list_dir(disk.path());
    EXPECT_EQ(std::count(left.begin(), left.end(), "a.velt"), 1);
    EXPECT_EQ(left.size(), 3u) << "the file and the two fillers, no temporary";

    // Room is made before the disk turns read-only, so that the next failure can only come from
    // the read-only state and not from lack of space.
    ASSERT_TRUE(disk.make_room());
    ASSERT_TRUE(disk.set_read_only(true));
    errno = 0;
    EXPECT_EQ(q_file_write_atomic(target.c_str(), "x", 1, 0644), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(test_read_file(target), "kept");
    // Writable again, so that the missing folder is the one cause left for the last case.
    ASSERT_TRUE(disk.set_read_only(false));

    errno = 0;
    EXPECT_EQ(q_file_write_atomic((disk.path() + "/no/such/a.velt").c_str(), "x", 1, 0644), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileErrorText, CausesInTheUsersWords)
{
    // Codes that mean the same to a user share a text, such as ENOSPC and EDQUOT. The last two
    // rows cover the fallback, for a real code without a text of its own and for a negative
    // number.
    const struct {
        int err;
        const char *text;
    } cases[] = {
        {ENOSPC, "the disk is full"},
        {EDQUOT, "the disk is full"},
        {EACCES, "permission denied"},
        {EPERM, "permission denied"},
        {EROFS, "read-only file system"},
        {ENOENT, "the folder or file is not there"},
        {EIO, "the disk could not be read or written"},
        {EBADF, "an unexpected error"},
        {-4, "an unexpected error"},
    };
    for (const auto &c : cases) EXPECT_STREQ(q_file_error_text(c.err), c.text) << c.err;
}

// ---- bounded reads and comparisons ----

TEST(FileReadBounded, CapIsInclusiveAndBufferEndsInNul)
{
    LogCapture log;
    std::string dir = test_make_dir("bounded");
    std::string path = dir + "/f";
    ASSERT_TRUE(test_write_file(path, "0123456789"));
    unsigned char *buf = NULL;
    size_t len = 99;
    // The cap equals the file size and is allowed, while 9 for the same ten bytes is refused
    // below. Building the string from the bare pointer relies on the closing NUL.
    ASSERT_EQ(q_file_read_bounded(path.c_str(), 10, &buf, &len), 1);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(std::string((char *)buf), "0123456789");
    free(buf);

    // buf still holds the address just freed. The refusal must set it to NULL, or a caller that
    // frees it after a failure would free it twice.
    EXPECT_EQ(q_file_read_bounded(path.c_str(), 9, &buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(log.has_message("q_file_read_bounded: " + path + " is 10 bytes, over the 9 cap"));

    std::string empty = dir + "/empty";
    ASSERT_TRUE(test_write_file(empty, ""));
    // An empty file passes a cap of 0 and still gives a buffer that has to be freed.
    ASSERT_EQ(q_file_read_bounded(empty.c_str(), 0, &buf, &len), 1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 0);
    free(buf);

    // The length is optional: a caller may pass NULL for it.
    EXPECT_EQ(q_file_read_bounded((dir + "/none").c_str(), 10, &buf, NULL), 0);
    EXPECT_TRUE(log.has_message("q_file_read_bounded: cannot open " + dir +
                                "/none: No such file or directory"));
}

TEST(FileSameContent, ComparesLengthAndBytesAcrossBlocks)
{
    std::string dir = test_make_dir("same");
    std::string big = pattern_bytes(Q_FILE_BLOCK + 1000);
    std::string changed = big;
    // The difference lies five bytes into the second block, so a comparison that stopped after the
    // first would call the files equal. Flipping one bit is certain to change the byte.
    changed[Q_FILE_BLOCK + 5] ^= 1;
    struct Case {
        std::string a, b;
        int same;
    } cases[] = {
        {"", "", 1},
        {big, big, 1},
        {big, big.substr(0, big.size() - 1), 0},
        {big, changed, 0},
        {"abc", "abd", 0},
    };
    for (const Case &c : cases) {
        test_write_file(dir + "/a", c.a);
        test_write_file(dir + "/b", c.b);
        EXPECT_EQ(q_file_same_content((dir + "/a").c_str(), (dir + "/b").c_str()), c.same)
            << c.a.size() << " vs " << c.b.size();
    }
    // A file that cannot be read is not equal to anything, so the answer is 0 and not an error
    // code of its own.
    EXPECT_EQ(q_file_same_content((dir + "/a").c_str(), (dir + "/missing").c_str()), 0);
}

TEST(FileSameFile, NamesThatReachOneFileAreTheSame)
{
    std::string dir = test_make_dir("samefile");
    ASSERT_EQ(mkdir((dir + "/b").c_str(), 0755), 0);
    test_write_file(dir + "/x.jpg", "photo");
    test_write_file(dir + "/copy.jpg", "photo");
    ASSERT_EQ(symlink((dir + "/x.jpg").c_str(), (dir + "/file-link.jpg").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/b/folder-link").c_str()), 0);
    // A hard link has no target to resolve: the two names are equals, and what they share is the
    // inode.
    ASSERT_EQ(link((dir + "/x.jpg").c_str(), (dir + "/b/hard.jpg").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/dangling.jpg").c_str()), 0);
    struct Case {
        const char *b;
        int same;
    } cases[] = {
        {"/x.jpg", 1},              /* the name itself */
        {"/./b/../x.jpg", 1},       /* another spelling of it */
        {"/file-link.jpg", 1},      /* a link to the file */
        {"/b/folder-link/x.jpg", 1}, /* through a link to its folder */
        {"/b/hard.jpg", 1},         /* a second name of its inode */
        {"/copy.jpg", 0},           /* equal bytes, another file */
        {"/X.JPG", 0},              /* another case: absent on this file system */
        {"/missing.jpg", 0},
        {"/dangling.jpg", 0},
        {"/b", 0},
    };
    // Both orders are tried because the answer must not depend on which name comes first, also
    // when one of them is missing, dangling or a folder.
    for (const Case &c : cases) {
        EXPECT_EQ(q_file_same_file((dir + "/x.jpg").c_str(), (dir + c.b).c_str()), c.same) << c.b;
        EXPECT_EQ(q_file_same_file((dir + c.b).c_str(), (dir + "/x.jpg").c_str()), c.same) << c.b;
    }

    const std::string photo = dir + "/x.jpg", sidecar = dir + "/x.jpg.velt", other = dir + "/copy.jpg";
    test_write_file(sidecar, "{}");
    // The NULL and the empty name match nothing but keep their places, so the photo is reported as
    // 3 and the sidecar as 4.
    const char *sources[] = {nullptr, "", other.c_str(), photo.c_str(), sidecar.c_str()};
    int which = 7;
    EXPECT_EQ(q_file_same_as_any((dir + "/b/folder-link/x.jpg.velt").c_str(), sources, 5, &which), 1);
    EXPECT_EQ(which, 4);
    EXPECT_EQ(q_file_same_as_any((dir + "/file-link.jpg").c_str(), sources, 5, &which), 1);
    EXPECT_EQ(which, 3);
    EXPECT_EQ(q_file_same_as_any((dir + "/new.jpg").c_str(), sources, 5, &which), 0);
    // Without a match the index is set to -1 instead of keeping the 3 from the call before.
    EXPECT_EQ(which, -1);
    // The count of 2 ends the search after the NULL and the empty name, so the photo at index 3 is
    // not reached.
    EXPECT_EQ(q_file_same_as_any(photo.c_str(), sources, 2, &which), 0);
}

TEST(FileSameFile, SpellingsACaseFoldingFileSystemTakesForOneNameAreTheSame)
{
    /* two files whose names differ only in case where case is kept */
    const std::string kept = test_make_dir("case-kept");
    test_write_file(kept + "/x.jpg", "photo");
    test_write_file(kept + "/X.jpg", "photo");
    EXPECT_EQ(q_file_same_file((kept + "/x.jpg").c_str(), (kept + "/X.jpg").c_str()), 0);

    CaseFoldingFolder folding("case-folding");
    // An empty path means that no case-folding folder could be set up here, and the rest of the
    // test would have nothing to show.
    if (folding.path().empty()) GTEST_SKIP() << folding.why();
    const std::string dir = folding.path();
    ASSERT_EQ(mkdir((dir + "/Photos").c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(dir + "/Photos/X.jpg", "photo"));
    ASSERT_TRUE(test_write_file(dir + "/Photos/other.jpg", "photo"));
    ASSERT_TRUE(test_write_file(dir + "/Photos/X.jpg.velt", "{}"));
    const std::string outside = test_make_dir("case-link");
    // The link itself lives outside the folding folder, so the name has to be resolved through it
    // before the case of the last part can be ignored.
    ASSERT_EQ(symlink((dir + "/Photos").c_str(), (outside + "/folder-link").c_str()), 0);
    const std::string photo = dir + "/Photos/X.jpg";
    struct Case {
        std::string b;
        int same;
    } cases[] = {
        {dir + "/Photos/x.jpg", 1},             /* another case of the name */
        {dir + "/Photos/X.JPG", 1},             /* of the extension */
        {dir + "/photos/x.JPG", 1},             /* of the folder and the name */
        {outside + "/folder-link/x.JPG", 1},    /* through a link to the folder */
        {dir + "/Photos/other.jpg", 0},         /* another file */
        {dir + "/Photos/OTHER.jpg", 0},
        {dir + "/Photos/x.jpeg", 0},            /* not there */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(q_file_same_file(photo.c_str(), c.b.c_str()), c.same) << c.b;
        EXPECT_EQ(q_file_same_file(c.b.c_str(), photo.c_str()), c.same) << c.b;
    }
    const std::string sidecar = photo + ".velt";
    const char *sources[] = {photo.c_str(), sidecar.c_str()};
    int which = -1;
    // The sidecar differs from the photo by its ending alone, so index 1 shows that the whole name
    // is compared. The next call goes on past the sidecar's name and must match neither.
    EXPECT_EQ(q_file_same_as_any((dir + "/Photos/x.JPG.VELT").c_str(), sources, 2, &which), 1);
    EXPECT_EQ(which, 1);
    EXPECT_EQ(q_file_same_as_any((dir + "/Photos/x.jpg.velt.jpg").c_str(), sources, 2, &which), 0);
}

// ---- verified copies ----

TEST(FileCopyVerified, CopiesWholeBlocksAndEmptyFiles)
{
    std::string dir = test_make_dir("copy");
    // The sizes stand for the turns a block loop can take: no data, less than a block, exactly one
    // block with nothing after it, and two full blocks with a tail of 17 bytes.
    struct Case {
        size_t size;
    } cases[] = {{0}, {1}, {Q_FILE_BLOCK}, {Q_FILE_BLOCK * 2 + 17}};
    for (const Case &c : cases) {
        std::string src = dir + "/src" + std::to_string(c.size);
        std::string dst = dir + "/dst" + std::to_string(c.size);
        std::string bytes = pattern_bytes(c.size);
        ASSERT_TRUE(test_write_file(src, bytes));
        // Starts at a value none of the small cases yields, so that the 0 for an empty file is
        // known to have been written.
        uint64_t copied = 12345;
        ASSERT_EQ(q_file_copy_verified(src.c_str(), dst.c_str(), &copied), 1) << c.size;
        EXPECT_EQ(copied, c.size);
        EXPECT_EQ(test_read_file(dst), bytes);
        EXPECT_FALSE(test_exists(dst + ".part"));
    }
}

TEST(FileCopyVerified, NeverReplacesAndCleansUpOnFailure)
{
    LogCapture log;
    std::string dir = test_make_dir("copy-refuse");
    std::string src = dir + "/a.cr2", dst = dir + "/b.cr2";
    test_write_file(src, "source");
    test_write_file(dst, "existing");
    uint64_t copied = 7;
    EXPECT_EQ(q_file_copy_verified(src.c_str(), dst.c_str(), &copied), 0);
    // A refused copy reports 0 bytes, not the 7 that was there before the call.
    EXPECT_EQ(copied, 0u);
    EXPECT_TRUE(log.has_message("q_file_copy_verified: " + dst + " exists, not replaced"));
    EXPECT_EQ(test_read_file(src), "source");
    EXPECT_EQ(test_read_file(dst), "existing");

    std::string missing = dir + "/missing.cr2", out = dir + "/c.cr2";
    // The byte count is optional, as the NULL shows. A source that cannot be opened must leave
    // neither a target nor a part file.
    EXPECT_EQ(q_file_copy_verified(missing.c_str(), out.c_str(), NULL), 0);
    EXPECT_TRUE(log.has_message("q_file_copy_verified: cannot open " + missing +
                                ": No such file or directory"));
    EXPECT_FALSE(test_exists(out));
    EXPECT_FALSE(test_exists(out + ".part"));

    /* A file left under the old fixed part name is neither used nor
     * removed. */
    test_write_file(out + ".part", "stale stale stale");
    EXPECT_EQ(q_file_copy_verified(src.c_str(), out.c_str(), &copied), 1);
    EXPECT_EQ(test_read_file(out), "source");
    EXPECT_EQ(copied, 6u);
    EXPECT_EQ(test_read_file(out + ".part"), "stale stale stale");
}

TEST(FileCopyVerified, PlantedLinksAreNeverFollowed)
{
    /* Links under the names a copy might write through: the fixed part
     * and new names, pointing at a file that must not change. */
    std::string dir = test_make_dir("copy-links");
    std::string src = dir + "/x.cr2", victim = dir + "/victim", out = dir + "/out.cr2";
    ASSERT_TRUE(test_write_file(src, "photograph"));
    ASSERT_TRUE(test_write_file(victim, "precious"));
    ASSERT_EQ(symlink(victim.c_str(), (out + ".part").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (out + ".new").c_str()), 0);
    EXPECT_EQ(q_file_copy_verified(src.c_str(), out.c_str(), NULL), 1);
    EXPECT_EQ(test_read_file(out), "photograph");
    EXPECT_EQ(test_read_file(victim), "precious");

    /* A link at the target itself is refused by the copy and replaced, not
     * followed, by the replacing copy. */
    std::string linked = dir + "/linked.cr2";
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    // The link counts as something that exists, so the copy refuses it just as it refuses a
    // regular file.
    EXPECT_EQ(q_file_copy_verified(src.c_str(), linked.c_str(), NULL), 0);
    EXPECT_EQ(q_file_replace_verified(src.c_str(), linked.c_str(), NULL), 1);
    struct stat st;
    // lstat shows what stands at the name itself: a regular file now, where a followed link would
    // have left the link in place.
    ASSERT_EQ(lstat(linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test_read_file(linked), "photograph");
    EXPECT_EQ(test_read_file(victim), "precious");
    // The two planted links are still listed and nothing else was added, so the copies worked
    // under other names and cleared them away.
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{"linked.cr2", "out.cr2", "out.cr2.new", "out.cr2.part",
                                                             "victim", "x.cr2"}));
}

TEST(FileCopyVerified, CopiesToOneTargetAtOnce)
{
    /* Eight threads copy eight different files to one target: one wins
     * with its whole file, the others fail and leave nothing behind. */
    std::string dir = test_make_dir("copy-race");
    const int N = 8;
    std::vector<std::string> sources;
    for (int i = 0; i < N; i++) {
        sources.push_back(dir + "/src" + std::to_string(i));
        // The files differ in letter and in length, from one block up to one block plus 7000
        // bytes, so the target can be traced to a single source and a mixture would match none.
        ASSERT_TRUE(test_write_file(sources[i], std::string(Q_FILE_BLOCK + 1000 * i, (char)('a' + i))));
    }
    std::string out = dir + "/target";
    // Each thread writes its own element, and the array is read only after the joins, so no lock
    // is needed.
    int results[N];
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop changes it while the threads already run; the
    // rest is shared by reference.
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] { results[i] = q_file_copy_verified(sources[i].c_str(), out.c_str(), NULL); });
    for (std::thread &t : threads) t.join();
    int winners = 0, winner = -1;
    for (int i = 0; i < N; i++)
        if (results[i]) winners++, winner = i;
    ASSERT_EQ(winners, 1);
    EXPECT_EQ(test_read_file(out), test_read_file(sources[winner]));
    // The eight sources and the one target: the seven losers may not leave any part files.
    EXPECT_EQ(test_list_dir(dir).size(), (size_t)N + 1);
}

TEST(FileReplaceVerified, ReplacesWholeOrNotAtAll)
{
    std::string dir = test_make_dir("replace");
    std::string src = dir + "/x.cr2.velt", out = dir + "/y.cr2.velt";
    ASSERT_TRUE(test_write_file(src, "{\"new\": 1}"));
    ASSERT_TRUE(test_write_file(out, "{\"old\": 1}"));
    uint64_t copied = 0;
    EXPECT_EQ(q_file_replace_verified(src.c_str(), out.c_str(), &copied), 1);
    EXPECT_EQ(test_read_file(out), "{\"new\": 1}");
    // The new content is ten bytes long, counting the space after the colon.
    EXPECT_EQ(copied, 10u);
    /* Also when nothing is there yet. */
    std::string fresh = dir + "/z.cr2.velt";
    EXPECT_EQ(q_file_replace_verified(src.c_str(), fresh.c_str(), NULL), 1);
    EXPECT_EQ(test_read_file(fresh), "{\"new\": 1}");

    LogCapture log;
    std::string missing = dir + "/missing.velt";
    EXPECT_EQ(q_file_replace_verified(missing.c_str(), out.c_str(), &copied), 0);
    EXPECT_EQ(copied, 0u);
    // The message carries the name of the copying function because the replacement first makes a
    // checked copy. A missing source ends it there, before the old target is touched.
    EXPECT_TRUE(log.has_message("q_file_copy_verified: cannot open " + missing + ": No such file or directory"));
    EXPECT_EQ(test_read_file(out), "{\"new\": 1}");
    /* A folder in the way of the target: the checked copy is removed. */
    std::string folder = dir + "/folder.velt";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // Here the copy itself succeeds and only the last step fails, since a file cannot be renamed
    // over a folder. The listing below proves that the finished copy was removed again.
    EXPECT_EQ(q_file_replace_verified(src.c_str(), folder.c_str(), NULL), 0);
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{"folder.velt", "x.cr2.velt", "y.cr2.velt", "z.cr2.velt"}));
}

// ---- folder scans ----

TEST(ScanDir, OldestFirstAndEqualTimesInListingOrder)
{
    std::string dir = test_make_dir("scan");
    for (const char *name : {"new.jpg", "old.jpg", "e1", "e2", "e3", "e4"})
        test_write_file(dir + "/" + name, name);
    // The times give old.jpg at 100, the four e files at 150 and new.jpg at 200. The file in the
    // subfolder is older than them all, at 50, and may appear only in the recursive scan.
    set_mtime(dir + "/new.jpg", 200);
    set_mtime(dir + "/old.jpg", 100);
    for (const char *name : {"e1", "e2", "e3", "e4"}) set_mtime(dir + "/" + name, 150);
    mkdir((dir + "/sub").c_str(), 0755);
    test_write_file(dir + "/sub/inner.jpg", "x");
    set_mtime(dir + "/sub/inner.jpg", 50);

    /* The order in which the folder lists the equal-time files. */
    std::vector<std::string> listing;
    // The order in which readdir gives names belongs to the file system, so the expected order of
    // equal times is read from the folder itself and not written down here.
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] == 'e') listing.push_back(e->d_name);
    closedir(d);

    std::vector<std::string> expect = {"old.jpg"};
    expect.insert(expect.end(), listing.begin(), listing.end());
    expect.push_back("new.jpg");
    int rc = 0;
    EXPECT_EQ(scan(dir, 0, &rc), expect);
    EXPECT_EQ(rc, 1);

    std::vector<std::string> rec = scan(dir, 1, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(rec.size(), 7u);
    // The subfolder's file comes first of seven, so the recursive scan sorts the tree as a whole
    // and not folder by folder.
    EXPECT_EQ(rec[0], "sub/inner.jpg");
}

TEST(ScanDir, LinkCyclesAndUnreadableEntries)
{
    LogCapture log;
    std::string dir = test_make_dir("scan-links");
    mkdir((dir + "/a").c_str(), 0755);
    test_write_file(dir + "/a/f.jpg", "f");
    // This link and the one below lead back to the folder being scanned. A scan that entered them
    // without remembering where it had been would list the same files again and again.
    ASSERT_EQ(symlink("..", (dir + "/a/up").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("a/f.jpg", (dir + "/linked.jpg").c_str()), 0);
    int rc = 0;
    std::vector<std::string> names = scan(dir, 1, &rc);
    // The files are written moments apart and their times are not set, so the order of the scan is
    // not dependable and the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(rc, 1);
    // A link to a file is listed under its own name beside its target. The dangling one is logged
    // and left out, and the scan still reports success.
    EXPECT_EQ(names, (std::vector<std::string>{"a/f.jpg", "linked.jpg"}));
    EXPECT_TRUE(log.has_message("unable to stat " + dir + "/dangling, No such file or directory"));

    EXPECT_EQ(scan(dir + "/none", 1, &rc).size(), 0u);
    // A folder that cannot be opened gives 0, which tells it apart from an empty folder.
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(log.has_message("cannot open directory: " + dir + "/none, No such file or directory"));
}

TEST(ScanDir, KeepsEarlierEntriesAndMergesByTime)
{
    std::string one = test_make_dir("scan-one"), two = test_make_dir("scan-two");
    test_write_file(one + "/a", "a");
    test_write_file(two + "/b", "b");
    test_write_file(two + "/c", "c");
    set_mtime(one + "/a", 100);
    set_mtime(two + "/b", 50);
    set_mtime(two + "/c", 150);
    LIST *list = new_generic_list(0);
    ASSERT_EQ(q_scan_dir(one.c_str(), list, 0), 1);
    // The second scan adds to the filled list. The file of the first folder, at 100, has to end up
    // between the two of the second, at 50 and 150, so appending would not be enough.
    ASSERT_EQ(q_scan_dir(two.c_str(), list, 0), 1);
    std::vector<int64_t> times;
    list_foreach(list, node) times.push_back(((Q_FILE_INFO *)node->ptr)->mtime);
    EXPECT_EQ(times, (std::vector<int64_t>{50, 100, 150}));
    list_destroy(&list);
}

TEST(FileFreeSpace, ReportsTheVolumeAndFailsForMissingFolders)
{
    LogCapture log;
    uint64_t bytes = 0;
    ASSERT_EQ(q_file_free_space(test_home().c_str(), &bytes), 1);
    EXPECT_GT(bytes, 0u);
    std::string missing = test_home() + "/missing-folder";
    EXPECT_EQ(q_file_free_space(missing.c_str(), &bytes), 0);
    // The variable still held the free space of the first call; a failure must reset it so that it
    // cannot be taken for an answer.
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(log.has_message("cannot read the free space of " + missing + " (error 2)"));
}

// ---- unfinished copies ----

/* A young copy whose copier has ended is left by nobody at work: it goes
 * at once. A copier that has ended is a process that no longer runs, or
 * this process's id on a copy none of its copiers is writing (an earlier
 * process of that id left it). */
TEST(FileRemoveStaleCopies, ACopyWhoseCopierHasEndedGoesAtOnce)
{
    const std::string dir = test_make_dir("ended-copies");
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    int status = 0;
    // Once waitpid has collected the child, its id no longer belongs to a process, which is what
    // the first two names need.
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string own = std::to_string(getpid());
    // The names consist of the target's name, a process id, eight lower-case hex digits, a
    // counter, and .part or .new.
    const struct {
        std::string name;
        bool goes;
    } names[] = {
        {"a.crw." + std::to_string(ended) + "-0badcafe-0.part", true},
        {"b.crw.velt." + std::to_string(ended) + "-0badcafe-1.new", true},
        {"c.crw." + own + "-0badcafe-2.part", true},
        {"d.crw.1-0badcafe-3.part", false},             /* process 1 runs: it may be at work */
        {"e.crw.12345678901-0badcafe-4.part", false},   /* no process has such an id: left to age */
    };
    for (const auto &n : names) ASSERT_TRUE(test_write_file(dir + "/" + n.name, "young"));
    _q_file_forget_copy_sweeps();
    // The files were written a moment ago, so the limit of 600 s spares them all. The three that
    // go are removed because of the process id in their names.
    EXPECT_EQ(q_file_remove_stale_copies(dir.c_str(), 600), 3);
    for (const auto &n : names) EXPECT_EQ(test_exists(dir + "/" + n.name), !n.goes) << n.name;

    /* this process's own copy at work is no leftover: copies made while
     * the folder is swept over and over all end whole, also when a sweep
     * lists a copy the moment it is created */
    const std::string from = dir + "/source.bin", big = dir + "/source-big.bin";
    ASSERT_TRUE(test_write_file(from, "small"));
    // At 8 MiB this copy takes long enough for sweeps to run in the middle of it, while the 300
    // small ones test the moment of creation and of renaming.
    ASSERT_TRUE(test_write_file(big, std::string(8 << 20, 'x')));
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done.load()) {
            // Without this reset the sweeper would list the folder once and then return without
            // looking again.
            _q_file_forget_copy_sweeps();
            q_file_remove_stale_copies(dir.c_str(), 600);
        }
    });
    int copied = 0;
    for (int i = 0; i < 300; i++)
        copied += q_file_copy_verified(from.c_str(), (dir + "/copied-" + std::to_string(i)).c_str(), nullptr);
    copied += q_file_copy_verified(big.c_str(), (dir + "/copied-big").c_str(), nullptr);
    done = true;
    sweeper.join();
    // The 300 small copies and the big one, each counted as 1 when it succeeded. One part file
    // swept away too early would lower the sum.
    EXPECT_EQ(copied, 301);
    EXPECT_EQ(test_read_file(dir + "/copied-big"), test_read_file(big));
}

TEST(FileRemoveStaleCopies, OnlyTheCopiersOwnOldNamesGo)
{
    const std::string dir = test_make_dir("stale-copies");
    // One second past the limit of 600 s used below.
    const time_t old = time(nullptr) - 601;
    // Each name that stays breaks the copier's pattern in one place. The third that goes names
    // process 1, which runs: past the age limit a running process no longer protects a copy.
    struct Name {
        const char *name;
        bool goes;
    } names[] = {
        {"x.jpg.1234-0badcafe-0.part", true},
        {"x.jpg.velt.9-00000000-17.new", true},
        {"a.1-ffffffff-1.part", true},
        {".1-ffffffff-1.part", false},       /* no name before it */
        {"x.jpg.1234-0BADCAFE-0.part", false}, /* the copier writes lower case */
        {"x.jpg.1234-0badcaf-0.part", false},  /* seven digits */
        {"x.jpg.1234-0badcafe-.part", false},  /* no counter */
        {"x.jpg.-0badcafe-0.part", false},     /* no process id */
        {"x.jpg.1234-0badcafe-0.part.jpg", false},
        {"notes.part", false},
        {"x.jpg.ABCDEF.tmp", false}, /* the sidecar writer's, swept by its own call */
        {"x.jpg", false},
    };
    for (const Name &n : names) {
        ASSERT_TRUE(test_write_file(dir + "/" + n.name, "bytes"));
        set_mtime(dir + "/" + n.name, old);
    }
    /* young, a link and a folder of such names stay too */
    ASSERT_TRUE(test_write_file(dir + "/y.jpg.1-00000000-0.part", "at work"));
    // The link points to x.jpg, which was given an old time above. A sweep that followed the link
    // would see an old regular file and delete the link.
    ASSERT_EQ(symlink("x.jpg", (dir + "/z.jpg.1-00000000-0.part").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/w.jpg.1-00000000-0.part").c_str(), 0755), 0);
    LogCapture log;
    _q_file_forget_copy_sweeps();
    EXPECT_EQ(q_file_remove_stale_copies(dir.c_str(), 600), 3);
    EXPECT_TRUE(log.has_message("removed 3 unfinished copies a stopped copier left in " + dir)) << log.text();
    for (const Name &n : names) EXPECT_EQ(test_exists(dir + "/" + n.name), !n.goes) << n.name;
    for (const char *stays : {"y.jpg.1-00000000-0.part", "w.jpg.1-00000000-0.part"})
        EXPECT_TRUE(test_exists(dir + "/" + stays)) << stays;
    struct stat st;
    // lstat asks for the link itself, whatever becomes of its target.
    EXPECT_EQ(lstat((dir + "/z.jpg.1-00000000-0.part").c_str(), &st), 0);

    /* Listed once per ten minutes: an old copy that appears meanwhile
     * waits for the next listing. */
    ASSERT_TRUE(test_write_file(dir + "/v.jpg.1-00000000-0.part", "later"));
    set_mtime(dir + "/v.jpg.1-00000000-0.part", old);
    // The file is old enough, but the folder was listed a moment ago, so the call returns 0
    // without looking. After the reset the same call finds it.
    EXPECT_EQ(q_file_remove_stale_copies(dir.c_str(), 600), 0);
    _q_file_forget_copy_sweeps();
    EXPECT_EQ(q_file_remove_stale_copies(dir.c_str(), 600), 1);
    // A missing folder holds no leftovers and counts as 0; a caller need not check that the folder
    // exists.
    EXPECT_EQ(q_file_remove_stale_copies((dir + "/missing").c_str(), 600), 0);
}
