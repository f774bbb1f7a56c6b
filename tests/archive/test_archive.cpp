/* Back up and move: the common folder of a task, folders kept below it,
 * companions travelling with their photograph, numbered names for clashes,
 * second runs that copy nothing and bring a changed edit up to date, and
 * moves that never strand a photograph or its edit. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "catalog/catalog.h"
#include "test_support.h"

namespace {

/* A photograph with the companions asked for. */
void photo(const std::string &path, const std::string &bytes, bool sidecar = true, bool xmp = true)
{
    // The path must contain a slash, and no single quote, because the folder name is quoted for
    // the shell.
    std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_TRUE(test_write_file(path, bytes));
    if (sidecar) {
        // A companion's name is the whole photograph name plus its own ending, as in x.cr2.velt.
        // The photograph's bytes are put inside it, so a companion that ended up beside the wrong
        // photograph would show.
        ASSERT_TRUE(test_write_file(path + ".velt", "{\"velt_sidecar\": 1, \"of\": \"" + bytes + "\"}"));
    }
    if (xmp) {
        ASSERT_TRUE(test_write_file(path + ".xmp", "<x:xmpmeta>" + bytes + "</x:xmpmeta>"));
    }
}

// Lets a test tell a file left alone from one rewritten with the same bytes, provided the
// rewriting puts a new file in its place. A missing file gives 0.
ino_t inode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// items stands in the order of the paths given, with one entry for each path, handled or not.
struct Outcome {
    size_t done = 0;
    std::vector<ARCHIVE_ITEM> items;
};

// An empty string stands for a NULL path, since a std::string cannot hold one. The pointers in c
// point into paths, which outlives the call.
Outcome run(const std::vector<std::string> &paths, const std::string &dest, int move, const int *cancel = nullptr,
        int *progress = nullptr)
{
    std::vector<const char *> c;
    for (const std::string &p : paths) c.push_back(p.empty() ? nullptr : p.c_str());
    Outcome r;
    r.items.resize(paths.size());
    r.done = archive_run(c.data(), c.size(), dest.c_str(), move, cancel, r.items.data(), progress);
    return r;
}

} // namespace

TEST(ArchiveCommonFolder, LongestSharedFolder)
{
    // The length counts the characters before the closing separator, so /p/2024 gives 7. The
    // prefix ends at a whole folder: /p/ab and /p/ac share the characters /p/a, yet the answer is
    // 2. Sharing just the root counts as sharing nothing.
    struct Case {
        std::vector<const char *> paths;
        size_t length;
        const char *why;
    } cases[] = {
        {{"/p/2024/a/x.cr2", "/p/2024/b/y.cr2"}, 7, "/p/2024"},
        {{"/p/ab/x.cr2", "/p/ac/y.cr2"}, 2, "/p, not /p/a"},
        {{"/p/a/x.cr2", "/p/a/b/y.cr2"}, 4, "/p/a holds both"},
        {{"/p/a/b/y.cr2", "/p/a/x.cr2"}, 4, "/p/a, either order"},
        {{"/p/a/x.cr2", "/p/a/y.cr2"}, 4, "one folder"},
        {{"/p/2024/a/x.cr2"}, 9, "one photograph: its folder"},
        {{nullptr, "/p/a/x.cr2", nullptr}, 4, "NULL paths skipped"},
        {{"/x/a.cr2", "/y/b.cr2"}, 0, "only the root"},
        {{"C:\\p\\a\\x.cr2", "C:\\p\\b\\y.cr2"}, 4, "C:\\p"},
        {{"C:\\a\\x.cr2", "D:\\b\\y.cr2"}, 0, "two drives"},
        {{"/p/a\\x.cr2", "/p/a/y.cr2"}, 4, "either separator"},
        {{"x.cr2"}, 0, "no folder"},
        {{}, 0, "nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(archive_common_prefix(c.paths.data(), c.paths.size()), c.length);
        EXPECT_EQ(archive_common_root(c.paths.data(), c.paths.size()), c.length);
    }
    // A null array is answered with 0 even though the count says 3.
    EXPECT_EQ(archive_common_root(nullptr, 3), 0u);
}

TEST(Archive, BackUpKeepsTheFoldersBelowTheCommonOne)
{
    LogCapture log;
    // The folder D does not exist yet, so the run has to make it along with a and b below it.
    std::string src = test_make_dir("backup-src"), dest = test_make_dir("backup-dest") + "/D";
    photo(src + "/p/2024/a/x.cr2", "photograph x");
    photo(src + "/p/2024/b/y.cr2", "photograph y", true, false);
    // The common folder is src/p/2024. It is cut off and the rest, a/x.cr2 and b/y.cr2, is put
    // below the destination.
    Outcome r = run({src + "/p/2024/a/x.cr2", src + "/p/2024/b/y.cr2"}, dest, 0);
    EXPECT_EQ(r.done, 2u);
    EXPECT_EQ(r.items[0].state, ARCHIVE_COPIED);
    EXPECT_STREQ(r.items[0].source, (src + "/p/2024/a/x.cr2").c_str());
    EXPECT_STREQ(r.items[0].destination, (dest + "/a/x.cr2").c_str());
    EXPECT_STREQ(r.items[1].destination, (dest + "/b/y.cr2").c_str());
    EXPECT_EQ(test_read_file(dest + "/a/x.cr2"), "photograph x");
    EXPECT_EQ(test_read_file(dest + "/a/x.cr2.velt"), test_read_file(src + "/p/2024/a/x.cr2.velt"));
    EXPECT_EQ(test_read_file(dest + "/a/x.cr2.xmp"), test_read_file(src + "/p/2024/a/x.cr2.xmp"));
    // The second photograph was made without an XMP file, and its absence at the source must not
    // make the run fail or create one.
    EXPECT_EQ(test_list_dir(dest + "/b"), (std::vector<std::string>{"y.cr2", "y.cr2.velt"}));
    EXPECT_TRUE(log.has_message("archive: 2 of 2 photograph(s) backed up to " + dest));
    /* A back up leaves the sources. */
    EXPECT_EQ(test_list_dir(src + "/p/2024/a"), (std::vector<std::string>{"x.cr2", "x.cr2.velt", "x.cr2.xmp"}));

    /* One photograph alone goes into the destination itself. */
    std::string alone = test_make_dir("backup-alone");
    // With a single path the common folder is the photograph's own, so no folder name is left to
    // keep.
    Outcome one = run({src + "/p/2024/a/x.cr2"}, alone, 0);
    EXPECT_EQ(one.done, 1u);
    EXPECT_EQ(test_list_dir(alone), (std::vector<std::string>{"x.cr2", "x.cr2.velt", "x.cr2.xmp"}));
}

TEST(Archive, PhotographsThatShareNoFolderGoUnderTheirOwnFolderNames)
{
    /* Relative paths x/a.cr2 and y/b.cr2 share nothing, as two drives do. */
    std::string src = test_make_dir("drives"), dest = test_make_dir("drives-dest");
    photo(src + "/x/a.cr2", "a", false, false);
    photo(src + "/y/b.cr2", "b", false, false);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The working directory belongs to the whole process, so it is put back right after the run
    // and before the results are checked. dest has to be an absolute path, as it is used from both
    // directories.
    ASSERT_EQ(chdir(src.c_str()), 0);
    Outcome r = run({"x/a.cr2", "y/b.cr2"}, dest, 0);
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(r.done, 2u);
    EXPECT_EQ(test_read_file(dest + "/x/a.cr2"), "a");
    EXPECT_EQ(test_read_file(dest + "/y/b.cr2"), "b");
}

TEST(Archive, SecondBackUpCopiesNothing)
{
    std::string src = test_make_dir("again-src"), dest = test_make_dir("again-dest");
    photo(src + "/a/x.cr2", "x");
    photo(src + "/b/y.cr2", "y");
    std::vector<std::string> paths = {src + "/a/x.cr2", src + "/b/y.cr2"};
    ASSERT_EQ(run(paths, dest, 0).done, 2u);
    // Noted after the first run. Equal bytes would not prove that nothing was copied, whereas a
    // file written anew and put in place would have another inode.
    ino_t photo_inode = inode_of(dest + "/a/x.cr2"), sidecar_inode = inode_of(dest + "/a/x.cr2.velt");

    Outcome again = run(paths, dest, 0);
    // A photograph found at the destination already counts as done, just as a copied one does.
    EXPECT_EQ(again.done, 2u);
    for (const ARCHIVE_ITEM &item : again.items) EXPECT_EQ(item.state, ARCHIVE_THERE);
    EXPECT_EQ(inode_of(dest + "/a/x.cr2"), photo_inode);
    EXPECT_EQ(inode_of(dest + "/a/x.cr2.velt"), sidecar_inode);
}

/* A back up run again after the edit changed brings the edit at the
 * destination up to date and succeeds: the sidecar and XMP file an
 * earlier back up left there (the catalog knows their bytes) are simply
 * replaced; a companion holding an edit made at the destination, or one
 * that no catalog tells apart, goes to the trash first and the item says
 * so. */
TEST(Archive, ABackUpAgainBringsAChangedEditUpToDate)
{
    const std::string trash = test_home() + "/.local/share/Trash";
    const std::string root = test_make_dir("again-edit");
    // The catalog lies beside the shoot and backup folders, not in them, so the exact listings of
    // dest are not disturbed by it.
    CATALOG *catalog = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(catalog, nullptr);
    const std::string src = root + "/shoot/again-edit.cr2", dest = root + "/backup";
    photo(src, "x");
    // Backs up the one photograph and hands back its item. The catalog may be null; the last part
    // of the test depends on that.
    auto back_up = [&](CATALOG *with) {
        ARCHIVE_ITEM item;
        const char *paths[] = {src.c_str()};
        EXPECT_EQ(archive_run_with(paths, 1, dest.c_str(), 0, with, nullptr, &item, nullptr), 1u) << item.reason;
        return item;
    };
    ARCHIVE_ITEM first = back_up(catalog);
    ASSERT_EQ(first.state, ARCHIVE_COPIED);
    const std::string copy = dest + "/again-edit.cr2";

    /* changed at the source: the earlier back up's companions give way */
    ASSERT_TRUE(test_write_file(src + ".velt", "{\"velt_sidecar\": 1, \"exposure\": 1}"));
    ASSERT_TRUE(test_write_file(src + ".xmp", "<x:xmpmeta>rated</x:xmpmeta>"));
    ARCHIVE_ITEM changed = back_up(catalog);
    // The state speaks of the photograph, whose bytes did not change. That its companions were
    // rewritten shows in neither the state nor the note.
    EXPECT_EQ(changed.state, ARCHIVE_THERE);
    EXPECT_STREQ(changed.reason, "");
    EXPECT_STREQ(changed.note, "");
    EXPECT_EQ(test_read_file(copy + ".velt"), "{\"velt_sidecar\": 1, \"exposure\": 1}");
    EXPECT_EQ(test_read_file(copy + ".xmp"), "<x:xmpmeta>rated</x:xmpmeta>");
    // The trash must not hold the replaced sidecar: its bytes were the ones recorded by the first
    // back up, so nothing of the user's was lost.
    EXPECT_FALSE(test_exists(trash + "/files/again-edit.cr2.velt"));
    EXPECT_EQ(test_list_dir(dest), (std::vector<std::string>{"again-edit.cr2", "again-edit.cr2.velt",
                                                             "again-edit.cr2.xmp"}));

    /* an edit made at the destination since: kept in the trash */
    ASSERT_TRUE(test_write_file(copy + ".velt", "{\"velt_sidecar\": 1, \"exposure\": -2}"));
    ARCHIVE_ITEM over_theirs = back_up(catalog);
    EXPECT_EQ(over_theirs.state, ARCHIVE_THERE);
    EXPECT_STREQ(over_theirs.note,
                 "backup/again-edit.cr2 had an edit made there; it is in the trash, from where it can be restored");
    EXPECT_EQ(test_read_file(copy + ".velt"), "{\"velt_sidecar\": 1, \"exposure\": 1}");
    EXPECT_EQ(test_read_file(trash + "/files/again-edit.cr2.velt"), "{\"velt_sidecar\": 1, \"exposure\": -2}");
    // rfind with position 0 tests whether the file starts with this text. What follows is left
    // unchecked, as the deletion date changes from run to run.
    EXPECT_EQ(test_read_file(trash + "/info/again-edit.cr2.velt.trashinfo").rfind(
                  "[Trash Info]\nPath=" + copy + ".velt\n", 0),
              0u);
    // Each companion is judged by itself. The XMP file was not touched at the destination, so it
    // does not follow the sidecar into the trash.
    EXPECT_FALSE(test_exists(trash + "/files/again-edit.cr2.xmp"));
    catalog_close(&catalog);

    /* without a catalog nothing tells an earlier back up from an edit
     * made there: the old sidecar is kept in the trash all the same */
    ASSERT_TRUE(test_write_file(src + ".velt", "{\"velt_sidecar\": 1, \"exposure\": 2}"));
    ARCHIVE_ITEM unknown = back_up(nullptr);
    EXPECT_EQ(unknown.state, ARCHIVE_THERE);
    EXPECT_NE(std::string(unknown.note).find("in the trash"), std::string::npos);
    EXPECT_EQ(test_read_file(copy + ".velt"), "{\"velt_sidecar\": 1, \"exposure\": 2}");
    // The name again-edit.cr2.velt is already used in the trash by the edit with exposure -2, so
    // this one gets .2 added and the earlier one is not overwritten.
    EXPECT_EQ(test_read_file(trash + "/files/again-edit.cr2.velt.2"), "{\"velt_sidecar\": 1, \"exposure\": 1}");
    // The exact listing also shows that no temporary file stays behind after the replacements.
    EXPECT_EQ(test_list_dir(dest), (std::vector<std::string>{"again-edit.cr2", "again-edit.cr2.velt",
                                                             "again-edit.cr2.xmp"}));
}

/* A trash that cannot take the edit made at the destination leaves it
 * there: the item fails and says why. */
TEST(Archive, AnEditMadeThereThatCannotGoToTheTrashStays)
{
    const std::string root = test_make_dir("again-no-trash");
    // Both photographs hold the same bytes, so the one in B is taken as already backed up and the
    // sidecar alone is in dispute.
    photo(root + "/A/x.cr2", "same", true, false);
    photo(root + "/B/x.cr2", "same", true, false);
    ASSERT_TRUE(test_write_file(root + "/B/x.cr2.velt", "{\"made\": \"there\"}"));
    const std::string broken = test_make_dir("again-no-trash-data");
    // A plain file named Trash stands where the trash folder would be, so the folders below it
    // cannot be made.
    ASSERT_TRUE(test_write_file(broken + "/Trash", "not a folder"));
    // Kept as a copy, because setenv may change the text getenv points to. The variable has to be
    // set already: a std::string cannot be built from a null pointer.
    const std::string saved = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", broken.c_str(), 1);
    Outcome r = run({root + "/A/x.cr2"}, root + "/B", 0);
    // Put back before the checks, so that a failed one cannot leave later tests with the broken
    // trash.
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_EQ(r.items[0].state, ARCHIVE_FAILED);
    EXPECT_STREQ(r.items[0].reason, "B/x.cr2 has an edit made there that could not go to the trash; left as it is");
    EXPECT_EQ(test_read_file(root + "/B/x.cr2.velt"), "{\"made\": \"there\"}");
    // The failure does not fall back to a numbered name either: B still holds exactly its two
    // files.
    EXPECT_EQ(test_list_dir(root + "/B"), (std::vector<std::string>{"x.cr2", "x.cr2.velt"}));
}

TEST(Archive, ClashesGetNumberedNames)
{
    LogCapture log;
    std::string src = test_make_dir("clash-src"), dest = test_make_dir("clash-dest");
    photo(src + "/x.cr2", "mine");
    // The same name with other bytes makes a clash. Equal bytes would have been taken as an
    // earlier back up.
    ASSERT_TRUE(test_write_file(dest + "/x.cr2", "someone else's"));
    Outcome r = run({src + "/x.cr2"}, dest, 0);
    EXPECT_EQ(r.items[0].state, ARCHIVE_COPIED);
    // The number goes before the extension, and the companions take the photograph's new name, so
    // x (2).cr2 is followed by x (2).cr2.velt and they still belong together.
    EXPECT_STREQ(r.items[0].destination, (dest + "/x (2).cr2").c_str());
    EXPECT_EQ(test_read_file(dest + "/x (2).cr2"), "mine");
    EXPECT_EQ(test_read_file(dest + "/x (2).cr2.velt"), test_read_file(src + "/x.cr2.velt"));
    EXPECT_EQ(test_read_file(dest + "/x (2).cr2.xmp"), test_read_file(src + "/x.cr2.xmp"));
    EXPECT_EQ(test_read_file(dest + "/x.cr2"), "someone else's");

    /* Both taken by other files: (3). */
    std::string dest3 = test_make_dir("clash-dest3");
    ASSERT_TRUE(test_write_file(dest3 + "/x.cr2", "one"));
    ASSERT_TRUE(test_write_file(dest3 + "/x (2).cr2", "two"));
    r = run({src + "/x.cr2"}, dest3, 0);
    // Numbers are tried upwards from 2, so the first free one is used.
    EXPECT_STREQ(r.items[0].destination, (dest3 + "/x (3).cr2").c_str());
    EXPECT_EQ(test_read_file(dest3 + "/x (3).cr2"), "mine");

    /* Every name up to (999) taken: no place. */
    std::string full = test_make_dir("clash-full");
    ASSERT_TRUE(test_write_file(full + "/x.cr2", "0"));
    // x.cr2 and the numbers 2 to 999 make 1 + 998 = 999 files. The count at the end is the same,
    // so the failed run left nothing behind.
    for (int n = 2; n <= 999; n++) ASSERT_TRUE(test_write_file(full + "/x (" + std::to_string(n) + ").cr2", "0"));
    r = run({src + "/x.cr2"}, full, 0);
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(r.items[0].state, ARCHIVE_FAILED);
    EXPECT_TRUE(log.has_message("archive: no place for " + src + "/x.cr2 in " + full));
    EXPECT_EQ(test_list_dir(full).size(), 999u);
}

TEST(Archive, MoveTakesThePhotographAndItsCompanions)
{
    LogCapture log;
    std::string src = test_make_dir("move-src"), dest = test_make_dir("move-dest");
    photo(src + "/a/x.cr2", "x");
    photo(src + "/b/y.cr2", "y", false, false);
    Outcome r = run({src + "/a/x.cr2", src + "/b/y.cr2"}, dest, 1);
    EXPECT_EQ(r.done, 2u);
    // The second photograph has no companions, which must not keep a move from succeeding.
    EXPECT_TRUE(test_list_dir(src + "/a").empty());
    EXPECT_TRUE(test_list_dir(src + "/b").empty());
    EXPECT_EQ(test_list_dir(dest + "/a"), (std::vector<std::string>{"x.cr2", "x.cr2.velt", "x.cr2.xmp"}));
    EXPECT_EQ(test_read_file(dest + "/b/y.cr2"), "y");
    EXPECT_TRUE(log.has_message("archive: 2 of 2 photograph(s) moved to " + dest));
}

TEST(Archive, ANameWhoseCompanionPlaceIsTakenIsPassedOver)
{
    /* A folder where the sidecar would go: that name belongs to someone. */
    std::string src = test_make_dir("stuck-src"), dest = test_make_dir("stuck-dest");
    photo(src + "/x.cr2", "x");
    // x.cr2 itself is free, but its sidecar could not be written. Photograph and companions have
    // to share one name, so the whole set moves on to (2).
    ASSERT_EQ(mkdir((dest + "/x.cr2.velt").c_str(), 0755), 0);
    Outcome r = run({src + "/x.cr2"}, dest, 1);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.items[0].state, ARCHIVE_COPIED);
    EXPECT_STREQ(r.items[0].destination, (dest + "/x (2).cr2").c_str());
    EXPECT_TRUE(test_list_dir(src).empty());
    EXPECT_EQ(test_list_dir(dest),
              (std::vector<std::string>{"x (2).cr2", "x (2).cr2.velt", "x (2).cr2.xmp", "x.cr2.velt"}));
    // The folder in the way is neither filled nor replaced.
    EXPECT_TRUE(test_list_dir(dest + "/x.cr2.velt").empty());
}

// Globals, because the remove hook is a plain function that is given a path and nothing else. This
// one keeps the last photograph whose removal was refused.
static std::string refused;
static int *cancel_on_remove = nullptr;

// Stands in for the archive's remove step. Photographs are refused, but anything else is really
// unlinked, so a sidecar or XMP file removed too early would be missing from the source
// afterwards. If cancel_on_remove is set, the cancel word rises at the first removal, in the
// middle of a move.
static int refuse_photographs(const char *path)
{
    if (cancel_on_remove) *cancel_on_remove = 1;
    std::string p = path;
    // The length is checked first because compare throws when its start lies beyond the end of the
    // string.
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".cr2") == 0) {
        refused = p;
        return -1;
    }
    return unlink(path) == 0 ? 0 : -1;
}

TEST(Archive, PhotographThatCannotBeRemovedKeepsItsEdit)
{
    LogCapture log;
    std::string src = test_make_dir("keep-src"), dest = test_make_dir("keep-dest");
    photo(src + "/x.cr2", "x");
    _archive_set_remove(refuse_photographs);
    Outcome r = run({src + "/x.cr2"}, dest, 1);
    // Null brings back the normal removal. Done before the checks, so the hook does not reach
    // other tests.
    _archive_set_remove(nullptr);
    /* Copied all the same; the photograph stays with its sidecar and XMP. */
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.items[0].state, ARCHIVE_COPIED);
    EXPECT_EQ(refused, src + "/x.cr2");
    EXPECT_TRUE(log.has_message("archive: " + src + "/x.cr2 is copied but could not be removed"));
    // This holds only if the photograph is removed first and its companions after that has worked.
    // In the other order the hook would have deleted both companions already.
    EXPECT_EQ(test_list_dir(src), (std::vector<std::string>{"x.cr2", "x.cr2.velt", "x.cr2.xmp"}));
    EXPECT_EQ(test_list_dir(dest), (std::vector<std::string>{"x.cr2", "x.cr2.velt", "x.cr2.xmp"}));
}

TEST(Archive, CancelProgressAndMissingArguments)
{
    std::string src = test_make_dir("cancel-src"), dest = test_make_dir("cancel-dest");
    photo(src + "/a.cr2", "a", false, false);
    photo(src + "/b.cr2", "b", false, false);
    photo(src + "/c.cr2", "c", false, false);

    /* Stopped while moving the first: the rest stay not handled. */
    int cancel = 0, progress = -1;
    cancel_on_remove = &cancel;
    _archive_set_remove(refuse_photographs);
    // The word rises while a.cr2 is being removed. That item is still finished and counted, and
    // the run stops before the second, so progress ends at 1 of 4.
    Outcome r = run({src + "/a.cr2", "", src + "/b.cr2", src + "/c.cr2"}, dest, 1, &cancel, &progress);
    _archive_set_remove(nullptr);
    cancel_on_remove = nullptr;
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(r.items[0].state, ARCHIVE_COPIED);
    for (int i = 1; i < 4; i++) EXPECT_EQ(r.items[i].state, ARCHIVE_NOT_HANDLED) << i;
    // The sources are filled in for items that were not handled as well, so a caller can tell
    // which ones remain; a NULL path gives an empty string.
    EXPECT_STREQ(r.items[1].source, "");
    EXPECT_STREQ(r.items[2].source, (src + "/b.cr2").c_str());

    /* A NULL path is skipped and counted as handled. */
    cancel = 0;
    r = run({"", src + "/b.cr2"}, dest, 0, &cancel, &progress);
    EXPECT_EQ(r.done, 1u);
    // progress counts paths passed, done counts photographs that are at the destination: two
    // against one here.
    EXPECT_EQ(progress, 2);
    EXPECT_EQ(r.items[0].state, ARCHIVE_NOT_HANDLED);

    ARCHIVE_ITEM item;
    // Filled with a pattern, so the empty strings and the state checked next must have been
    // written by archive_file and cannot be left over from cleared memory.
    memset(&item, 0x55, sizeof item);
    EXPECT_EQ(archive_file(NULL, 0, dest.c_str(), 0, &item), 0);
    EXPECT_EQ(item.state, ARCHIVE_FAILED);
    EXPECT_STREQ(item.source, "");
    EXPECT_STREQ(item.destination, "");
    // a.cr2 still exists, because its removal was refused above, so the missing argument is what
    // makes these two calls give 0.
    EXPECT_EQ(archive_file((src + "/a.cr2").c_str(), 0, NULL, 0, &item), 0);
    EXPECT_EQ(archive_file((src + "/a.cr2").c_str(), 0, dest.c_str(), 0, NULL), 0);

    /* A destination that cannot be made: a file in the way. */
    LogCapture log;
    ASSERT_TRUE(test_write_file(dest + "/blocked", "file"));
    // A common length of 0 means nothing is shared, so the photograph would go below the name of
    // its own folder. That folder cannot be made inside a plain file, and the message names the
    // full path that was tried.
    EXPECT_EQ(archive_file((src + "/c.cr2").c_str(), 0, (dest + "/blocked").c_str(), 0, &item), 0);
    // No place was found, so the item names no destination.
    EXPECT_STREQ(item.destination, "");
    EXPECT_TRUE(log.has_message("archive: cannot make " + dest + "/blocked/" +
                                src.substr(src.rfind('/') + 1)));
}
