/* Moves killed between any two of their steps, and what the next opening
 * of the folders and the next run make of them: every photograph present
 * exactly once, byte for byte, with its sidecar, its XMP file and its
 * rating and its virtual copy's rating. Also finishing and undoing noted
 * moves from the disk, and giving back the rows of photographs that come
 * back from the trash. */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "archive/archive.h"
#include "catalog/catalog.h"
#include "q_log.h"
#include "test_support.h"

namespace {

struct Photo {
    const char *name;
    int rating, copy_rating;
    bool xmp;
};
const Photo photos[] = {{"a.jpg", 3, 1, false}, {"b.jpg", 4, 2, true}, {"c.jpg", 5, 0, false}};

std::string bytes_of(const Photo &p)
{
    return std::string("the pixels of ") + p.name;
}
std::string edit_of(const Photo &p)
{
    return std::string("{\"velt_sidecar\": 1, \"title\": \"") + p.name + "\", \"versions\": [1]}";
}

/* What the browser does when it opens a folder: settle what is under
 * way, then record the photographs there and forget the rows of those
 * that are not. */
void open_folder(CATALOG *cat, const std::string &folder)
{
    archive_settle_moves(cat, folder.c_str());
    archive_settle_trash(cat, folder.c_str());
    int64_t folder_id = 0;
    ASSERT_EQ(catalog_folder_id(cat, folder.c_str(), &folder_id), CATALOG_OK);
    std::vector<std::string> names;
    for (const std::string &name : test_list_dir(folder)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
        struct stat st;
        ASSERT_EQ(stat((folder + "/" + name).c_str(), &st), 0);
        CATALOG_ENTRY entry;
        memset(&entry, 0, sizeof entry);
        snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
        entry.folder_id = folder_id;
        entry.size = st.st_size;
        entry.mtime = st.st_mtime;
        ASSERT_EQ(catalog_put(cat, &entry), CATALOG_OK);
        names.push_back(name);
    }
    std::vector<const char *> list;
    for (const std::string &n : names) list.push_back(n.c_str());
    ASSERT_EQ(catalog_prune(cat, folder_id, list.empty() ? nullptr : list.data(), list.size()), CATALOG_OK);
}

int rating_at(CATALOG *cat, const std::string &path, int version)
{
    int64_t id = 0;
    if (catalog_version_id(cat, path.c_str(), version, &id) != CATALOG_OK) return -1;
    CATALOG_ENTRY entry;
    return catalog_get(cat, id, &entry) == CATALOG_OK ? entry.rating : -1;
}

/* Three photographs in root/A, recorded with their ratings and a virtual
 * copy each. */
void shoot(const std::string &root)
{
    ASSERT_EQ(mkdir((root + "/A").c_str(), 0755), 0);
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    for (const Photo &p : photos) {
        const std::string path = root + "/A/" + p.name;
        ASSERT_TRUE(test_write_file(path, bytes_of(p)));
        ASSERT_TRUE(test_write_file(path + ".velt", edit_of(p)));
        if (p.xmp) {
            ASSERT_TRUE(test_write_file(path + ".xmp", std::string("<xmp>") + p.name + "</xmp>"));
        }
    }
    open_folder(cat, root + "/A");
    for (const Photo &p : photos) {
        int64_t id = 0, copy = 0;
        ASSERT_EQ(catalog_file_id(cat, (root + "/A/" + p.name).c_str(), &id), CATALOG_OK);
        ASSERT_EQ(catalog_set_rating(cat, id, p.rating), CATALOG_OK);
        ASSERT_EQ(catalog_put_copy(cat, id, 1, &copy), CATALOG_OK);
        ASSERT_EQ(catalog_set_rating(cat, copy, p.copy_rating), CATALOG_OK);
    }
    catalog_close(&cat);
}

std::vector<std::string> paths_in(const std::string &root, bool only_present)
{
    std::vector<std::string> out;
    for (const Photo &p : photos) {
        const std::string path = root + "/A/" + p.name;
        if (!only_present || test_exists(path)) out.push_back(path);
    }
    return out;
}

size_t move_all(const std::vector<std::string> &paths, const std::string &dest, CATALOG *cat)
{
    std::vector<const char *> list;
    for (const std::string &p : paths) list.push_back(p.c_str());
    std::vector<ARCHIVE_ITEM> items(paths.size());
    return archive_run_with(list.data(), list.size(), dest.c_str(), 1, cat, nullptr, items.data(), nullptr);
}

const char *kill_name;
int kill_step, kill_nth, kill_seen;

void kill_hook(const char *source, int step)
{
    if (step == kill_step && strstr(source, kill_name) && ++kill_seen == kill_nth) raise(SIGKILL);
}

const char *step_name(int step)
{
    static const char *const names[] = {"nowhere",          "the folder made",    "a companion copied",
                                        "the photograph copied", "the move noted", "the photograph removed",
                                        "a companion removed",   "the rows followed"};
    return step >= 0 && step <= 7 ? names[step] : "?";
}

} // namespace

TEST(ArchiveStopped, EveryPhotographSurvivesAMoveKilledBetweenAnyTwoSteps)
{
    struct Kill {
        const char *photo;
        int step, nth;
    } kills[] = {
        {"a.jpg", 0, 1},
        {"a.jpg", ARCHIVE_STEP_FOLDER, 1},
        {"b.jpg", ARCHIVE_STEP_FOLDER, 1},
        {"b.jpg", ARCHIVE_STEP_COMPANION_COPIED, 1},
        {"b.jpg", ARCHIVE_STEP_COMPANION_COPIED, 2},
        {"b.jpg", ARCHIVE_STEP_COPIED, 1},
        {"b.jpg", ARCHIVE_STEP_NOTED, 1},
        {"b.jpg", ARCHIVE_STEP_REMOVED, 1},
        {"b.jpg", ARCHIVE_STEP_COMPANION_REMOVED, 1},
        {"b.jpg", ARCHIVE_STEP_COMPANION_REMOVED, 2},
        {"b.jpg", ARCHIVE_STEP_DONE, 1},
        {"c.jpg", ARCHIVE_STEP_REMOVED, 1},
        {"c.jpg", ARCHIVE_STEP_DONE, 1},
    };
    int n = 0;
    for (const Kill &k : kills) {
        for (bool with_catalog : {true, false}) {
            SCOPED_TRACE(std::string("killed at ") + step_name(k.step) + " (" + std::to_string(k.nth) + ") of " +
                         k.photo + (with_catalog ? "" : ", no catalog"));
            const std::string root = test_make_dir("stopped-" + std::to_string(n++));
            shoot(root);
            const std::string dest = root + "/B", db = root + "/catalog.db";

            pid_t pid = fork();
            if (pid == 0) {
                kill_name = k.photo;
                kill_step = k.step;
                kill_nth = k.nth;
                kill_seen = 0;
                _archive_set_step_hook(kill_hook);
                CATALOG *cat = with_catalog ? catalog_open(db.c_str(), nullptr) : nullptr;
                move_all(paths_in(root, false), dest, cat);
                catalog_close(&cat);
                _exit(k.step == 0 ? 0 : 3);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            if (k.step == 0)
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            else
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

            /* The program starts again and opens both folders; the
             * photographer moves what is still shown in A once more.
             * Without the catalog, the same run is made again whole. */
            CATALOG *cat = catalog_open(db.c_str(), nullptr);
            ASSERT_NE(cat, nullptr);
            if (with_catalog) {
                open_folder(cat, root + "/A");
                open_folder(cat, dest);
            }
            const std::vector<std::string> left = paths_in(root, with_catalog);
            const size_t moved = left.empty() ? 0 : move_all(left, dest, with_catalog ? cat : nullptr);
            if (with_catalog) {
                EXPECT_EQ(moved, left.size());
            }
            open_folder(cat, root + "/A");
            open_folder(cat, dest);

            EXPECT_TRUE(test_list_dir(root + "/A").empty()) << "left behind: " << test_list_dir(root + "/A").size();
            std::vector<std::string> want;
            for (const Photo &p : photos) {
                const std::string at = dest + "/" + p.name;
                EXPECT_EQ(test_read_file(at), bytes_of(p)) << p.name;
                EXPECT_EQ(test_read_file(at + ".velt"), edit_of(p)) << p.name;
                want.push_back(p.name);
                want.push_back(std::string(p.name) + ".velt");
                if (p.xmp) {
                    EXPECT_EQ(test_read_file(at + ".xmp"), std::string("<xmp>") + p.name + "</xmp>");
                    want.push_back(std::string(p.name) + ".xmp");
                }
                if (with_catalog) {
                    EXPECT_EQ(rating_at(cat, at, 0), p.rating) << p.name;
                    EXPECT_EQ(rating_at(cat, at, 1), p.copy_rating) << p.name;
                }
            }
            std::sort(want.begin(), want.end());
            EXPECT_EQ(test_list_dir(dest), want) << "each photograph once, and nothing else";
            CATALOG_MOVE notes[4];
            int count = -1;
            EXPECT_EQ(catalog_moves_in(cat, (root + "/A").c_str(), notes, 4, &count), CATALOG_OK);
            EXPECT_EQ(count, 0);
            catalog_close(&cat);
        }
    }
}

TEST(ArchiveStopped, NotedMovesAreFinishedOrUndoneFromTheDisk)
{
    struct Case {
        const char *name;
        bool source, destination, companion_left;
        bool rows_follow;
    } cases[] = {
        {"the photograph reached the destination", false, true, false, true},
        {"its sidecar was left behind", false, true, true, true},
        {"the source was never removed", true, true, false, false},
        {"nothing was copied yet", true, false, false, false},
        {"neither is there", false, false, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = test_make_dir("settle-" + std::to_string(n++));
        shoot(root);
        const std::string from = root + "/A/b.jpg", to = root + "/B/b.jpg";
        ASSERT_EQ(mkdir((root + "/B").c_str(), 0755), 0);
        if (c.destination) {
            ASSERT_TRUE(test_write_file(to, bytes_of(photos[1])));
            ASSERT_TRUE(test_write_file(to + ".velt", edit_of(photos[1])));
        }
        if (!c.source) unlink(from.c_str());
        if (!c.companion_left) unlink((from + ".velt").c_str());
        unlink((from + ".xmp").c_str());
        CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        ASSERT_EQ(catalog_move_note(cat, from.c_str(), to.c_str()), CATALOG_OK);
        /* Opening either folder settles it. */
        open_folder(cat, n % 2 ? root + "/B" : root + "/A");
        open_folder(cat, root + "/A");
        open_folder(cat, root + "/B");
        EXPECT_EQ(rating_at(cat, to, 0), c.rows_follow ? 4 : (c.destination ? 0 : -1));
        EXPECT_EQ(rating_at(cat, to, 1), c.rows_follow ? 2 : -1);
        EXPECT_EQ(rating_at(cat, from, 0), c.source ? 4 : -1);
        EXPECT_EQ(test_exists(from + ".velt"), c.source && c.companion_left);
        int count = -1;
        CATALOG_MOVE notes[2];
        EXPECT_EQ(catalog_moves_in(cat, (root + "/B").c_str(), notes, 2, &count), CATALOG_OK);
        EXPECT_EQ(count, 0);
        catalog_close(&cat);
    }
}

TEST(ArchiveStopped, APhotographBackFromTheTrashGetsItsRowsBack)
{
    const std::string root = test_make_dir("trash-back");
    shoot(root);
    const std::string trash = root + "/Trash/files";
    ASSERT_EQ(system(("mkdir -p '" + trash + "'").c_str()), 0);
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t collection = 0, id = 0;
    ASSERT_EQ(catalog_collection_create(cat, "Best", 0, nullptr, &collection), CATALOG_OK);
    ASSERT_EQ(catalog_file_id(cat, (root + "/A/b.jpg").c_str(), &id), CATALOG_OK);
    ASSERT_EQ(catalog_collection_set(cat, collection, id, 1), CATALOG_OK);

    /* b.jpg and c.jpg go to the trash as the browser sends them. */
    for (const char *name : {"b.jpg", "c.jpg"}) {
        const std::string path = root + "/A/" + name;
        ASSERT_EQ(catalog_file_id(cat, path.c_str(), &id), CATALOG_OK);
        ASSERT_EQ(rename(path.c_str(), (trash + "/" + name).c_str()), 0);
        ASSERT_EQ(catalog_trash_file(cat, id, (trash + "/" + name).c_str()), CATALOG_OK);
    }
    open_folder(cat, root + "/A");
    EXPECT_EQ(rating_at(cat, root + "/A/b.jpg", 0), -1) << "no row while it is in the trash";

    /* b.jpg is restored; c.jpg's trash is emptied. */
    ASSERT_EQ(rename((trash + "/b.jpg").c_str(), (root + "/A/b.jpg").c_str()), 0);
    ASSERT_EQ(unlink((trash + "/c.jpg").c_str()), 0);
    open_folder(cat, root + "/A");
    EXPECT_EQ(rating_at(cat, root + "/A/b.jpg", 0), 4);
    EXPECT_EQ(rating_at(cat, root + "/A/b.jpg", 1), 2);
    CATALOG_FILTER filter;
    catalog_filter_init(&filter);
    filter.collection_id = collection;
    int64_t members = 0;
    ASSERT_EQ(catalog_count(cat, &filter, &members), CATALOG_OK);
    EXPECT_EQ(members, 1) << "back in its collection";
    CATALOG_TRASHED kept[4];
    int count = -1;
    EXPECT_EQ(catalog_trashed_in(cat, (root + "/A").c_str(), kept, 4, &count), CATALOG_OK);
    EXPECT_EQ(count, 0) << "the emptied one is forgotten, the restored one taken back";

    /* Another file of the same name is not the one that went. */
    ASSERT_EQ(catalog_file_id(cat, (root + "/A/a.jpg").c_str(), &id), CATALOG_OK);
    ASSERT_EQ(rename((root + "/A/a.jpg").c_str(), (trash + "/a.jpg").c_str()), 0);
    ASSERT_EQ(catalog_trash_file(cat, id, (trash + "/a.jpg").c_str()), CATALOG_OK);
    ASSERT_TRUE(test_write_file(root + "/A/a.jpg", "a different photograph"));
    open_folder(cat, root + "/A");
    EXPECT_EQ(rating_at(cat, root + "/A/a.jpg", 0), 0);
    EXPECT_EQ(catalog_trashed_in(cat, (root + "/A").c_str(), kept, 4, &count), CATALOG_OK);
    EXPECT_EQ(count, 1) << "kept while the one that went is still in the trash";
    catalog_close(&cat);
}

/* The catalog's row of the photograph at path (version 0), zeroed when
 * there is none. */
CATALOG_ENTRY row_at(CATALOG *cat, const std::string &path)
{
    CATALOG_ENTRY entry;
    memset(&entry, 0, sizeof entry);
    int64_t id = 0;
    if (catalog_file_id(cat, path.c_str(), &id) == CATALOG_OK) catalog_get(cat, id, &entry);
    return entry;
}

/* Sends the photograph at folder/name to trash/name as the browser does:
 * the file moves, then the catalog keeps its rows aside. */
void send_to_trash(CATALOG *cat, const std::string &folder, const std::string &trash, const std::string &name)
{
    int64_t id = 0;
    ASSERT_EQ(catalog_file_id(cat, (folder + "/" + name).c_str(), &id), CATALOG_OK) << name;
    ASSERT_EQ(rename((folder + "/" + name).c_str(), (trash + "/" + name).c_str()), 0) << name;
    ASSERT_EQ(catalog_trash_file(cat, id, (trash + "/" + name).c_str()), CATALOG_OK) << name;
}

/* A photograph back from the trash is found however many of its folder's
 * photographs wait there: of 301 sent to the trash, the one whose name
 * comes last, past the first 256, comes back with its stars, its label
 * and its stack at the first opening, and keeps them at the next. */
TEST(ArchiveStopped, APhotographBackFromTheTrashIsFoundHoweverManyWaitThere)
{
    const std::string root = test_make_dir("settle-many"), folder = root + "/A", trash = root + "/trash";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(trash.c_str(), 0755), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        char name[32];
        snprintf(name, sizeof name, "p%03d.jpg", i);
        names.push_back(name);
    }
    names.push_back("zz-keep.jpg");
    names.push_back("zz-late.jpg");
    for (const std::string &name : names) ASSERT_TRUE(test_write_file(folder + "/" + name, "the pixels of " + name));
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    open_folder(cat, folder);
    const int64_t keep = row_at(cat, folder + "/zz-keep.jpg").id, late = row_at(cat, folder + "/zz-late.jpg").id;
    ASSERT_NE(keep, 0);
    ASSERT_EQ(catalog_set_rating(cat, late, 4), CATALOG_OK);
    ASSERT_EQ(catalog_set_label(cat, late, 1), CATALOG_OK);
    ASSERT_EQ(catalog_stack(cat, &late, 1, keep), CATALOG_OK);
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    for (const std::string &name : names)
        if (name != "zz-keep.jpg") send_to_trash(cat, folder, trash, name);
    ASSERT_EQ(catalog_commit(cat), CATALOG_OK);

    ASSERT_EQ(rename((trash + "/zz-late.jpg").c_str(), (folder + "/zz-late.jpg").c_str()), 0);
    for (int opening = 1; opening <= 2; opening++) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        open_folder(cat, folder);
        const CATALOG_ENTRY e = row_at(cat, folder + "/zz-late.jpg");
        EXPECT_EQ(e.rating, 4);
        EXPECT_EQ(e.label, 1);
        EXPECT_EQ(e.stack_id, keep);
    }
    CATALOG_TRASHED kept[4];
    char after[CATALOG_NAME] = "p298.jpg";
    int count = -1;
    EXPECT_EQ(catalog_trashed_next(cat, folder.c_str(), after, kept, 4, &count), CATALOG_OK);
    EXPECT_EQ(count, 1) << "the other 300 wait in the trash";
    EXPECT_STREQ(after, "p299.jpg");
    catalog_close(&cat);
}

/* More stopped moves into a folder than are read at once: a photograph
 * noted past the first few hundred keeps its rating when the folder is
 * opened, where it was recorded afresh and the rows it left behind were
 * pruned with its old folder's. */
TEST(ArchiveStopped, EveryStoppedMoveIntoAFolderIsSettledWhenItOpens)
{
    const std::string root = test_make_dir("settle-many-moves"), from = root + "/A", to = root + "/B";
    ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        char name[32];
        snprintf(name, sizeof name, "m%03d.jpg", i);
        names.push_back(name);
        ASSERT_TRUE(test_write_file(from + "/" + name, std::string("the pixels of ") + name));
    }
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    open_folder(cat, from);
    const int64_t last = row_at(cat, from + "/m299.jpg").id;
    ASSERT_NE(last, 0);
    ASSERT_EQ(catalog_set_rating(cat, last, 4), CATALOG_OK);
    /* every copy reached B, and the program stopped before a single note
     * was settled */
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    for (const std::string &name : names) {
        ASSERT_EQ(catalog_move_note(cat, (from + "/" + name).c_str(), (to + "/" + name).c_str()), CATALOG_OK);
        ASSERT_EQ(rename((from + "/" + name).c_str(), (to + "/" + name).c_str()), 0);
    }
    ASSERT_EQ(catalog_commit(cat), CATALOG_OK);

    open_folder(cat, to);
    EXPECT_EQ(row_at(cat, to + "/m299.jpg").rating, 4);
    CATALOG_MOVE left[1];
    int count = -1;
    EXPECT_EQ(catalog_moves_in(cat, to.c_str(), left, 1, &count), CATALOG_OK);
    EXPECT_EQ(count, 0) << "no note is left for a later opening";
    open_folder(cat, from);
    EXPECT_EQ(row_at(cat, to + "/m299.jpg").rating, 4) << "opening the old folder prunes nothing of them";
    catalog_close(&cat);
}

/* A stack sent to the trash whole, its members first as the browser sends
 * them, is a stack again under its chosen top when its photographs come
 * back, the members' names before the top's; a photograph recorded
 * meanwhile under the top's freed id keeps its own stack to itself. */
TEST(ArchiveStopped, AStackSentToTheTrashWholeComesBackAStack)
{
    const std::string root = test_make_dir("settle-stack"), folder = root + "/A", other = root + "/B",
                      trash = root + "/trash";
    for (const std::string &dir : {folder, other, trash}) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        ASSERT_TRUE(test_write_file(folder + "/" + name, std::string("the pixels of ") + name));
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    open_folder(cat, folder);
    const int64_t a = row_at(cat, folder + "/a.jpg").id, b = row_at(cat, folder + "/b.jpg").id,
                  d = row_at(cat, folder + "/d.jpg").id;
    ASSERT_EQ(d, 4) << "the top has the highest id, the one the next photograph takes";
    const int64_t stacked[] = {a, b};
    ASSERT_EQ(catalog_stack(cat, stacked, 2, d), CATALOG_OK);
    for (const char *name : {"a.jpg", "b.jpg", "d.jpg"}) send_to_trash(cat, folder, trash, name);

    /* n.jpg takes d's id and heads a stack of its own with o.jpg */
    for (const char *name : {"n.jpg", "o.jpg"}) ASSERT_TRUE(test_write_file(other + "/" + name, name));
    open_folder(cat, other);
    const int64_t n = row_at(cat, other + "/n.jpg").id, o = row_at(cat, other + "/o.jpg").id;
    ASSERT_EQ(n, d);
    ASSERT_EQ(catalog_stack(cat, &o, 1, n), CATALOG_OK);

    for (const char *name : {"a.jpg", "b.jpg", "d.jpg"})
        ASSERT_EQ(rename((trash + "/" + name).c_str(), (folder + "/" + name).c_str()), 0) << name;
    open_folder(cat, folder);
    const int64_t top = row_at(cat, folder + "/d.jpg").id;
    EXPECT_NE(top, n);
    EXPECT_EQ(row_at(cat, folder + "/d.jpg").stack_id, top) << "d heads its stack again";
    EXPECT_EQ(row_at(cat, folder + "/a.jpg").stack_id, top);
    EXPECT_EQ(row_at(cat, folder + "/b.jpg").stack_id, top);
    EXPECT_EQ(row_at(cat, folder + "/c.jpg").stack_id, 0);
    EXPECT_EQ(row_at(cat, other + "/n.jpg").stack_id, n);
    EXPECT_EQ(row_at(cat, other + "/o.jpg").stack_id, n);
    CATALOG_FILTER filter;
    catalog_filter_init(&filter);
    int64_t in_stacks = 0;
    LIST *list = new_generic_list(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(catalog_query(cat, &filter, list), CATALOG_OK);
    for (LIST_NODE *node = list->start; node; node = node->next)
        in_stacks += ((const CATALOG_ENTRY *)node->ptr)->stack_id == n;
    list_destroy(&list);
    EXPECT_EQ(in_stacks, 2) << "nothing back from the trash joins n's stack";
    catalog_close(&cat);
}

/* The notes of a folder are read into half a megabyte of the heap: when
 * memory runs short there (the process's addresses bounded to what it has
 * mapped and a quarter of a megabyte, AddressSanitizer told to give NULL
 * for what it cannot have), opening the folder settles nothing and goes
 * on, where a vector's throw stopped the program, and the notes wait for
 * the next opening, which settles them. */
TEST(ArchiveStopped, WithoutMemoryForTheNotesTheyWaitForTheNextOpening)
{
    const std::string root = test_make_dir("settle-short");
    shoot(root);
    const std::string folder = root + "/A", from = folder + "/b.jpg", to = root + "/B/b.jpg";
    const std::string trashed = root + "/c-in-the-trash.jpg";
    ASSERT_EQ(mkdir((root + "/B").c_str(), 0755), 0);
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
    ASSERT_EQ(rename((from + ".velt").c_str(), (to + ".velt").c_str()), 0);
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    ASSERT_EQ(catalog_move_note(cat, from.c_str(), to.c_str()), CATALOG_OK);
    int64_t id = 0;
    ASSERT_EQ(catalog_file_id(cat, (folder + "/c.jpg").c_str(), &id), CATALOG_OK);
    ASSERT_EQ(rename((folder + "/c.jpg").c_str(), trashed.c_str()), 0);
    ASSERT_EQ(catalog_trash_file(cat, id, trashed.c_str()), CATALOG_OK);
    ASSERT_EQ(rename(trashed.c_str(), (folder + "/c.jpg").c_str()), 0); /* back from the trash */

    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string saved = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);
#endif
    EXPECT_EXIT(
        {
            log_set_level(LOG_ERR);
            if (!test_bound_addresses(256)) _exit(4);
            const int moved = archive_settle_moves(cat, folder.c_str());
            const int back = archive_settle_trash(cat, folder.c_str());
            _exit(moved == 0 && back == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "archive: no memory to read the moves noted for .*left for the next opening");
#if defined(__SANITIZE_ADDRESS__)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
#endif
    EXPECT_EQ(archive_settle_moves(cat, folder.c_str()), 1);
    EXPECT_EQ(archive_settle_trash(cat, folder.c_str()), 1);
    EXPECT_EQ(rating_at(cat, to, 0), 4);
    catalog_close(&cat);
}

/* Rows an older version recorded under a link's spelling of a folder
 * join the folder's own when the program starts: a link whose folder
 * cannot be reached now keeps its rows under its spelling until a start
 * that reaches it, and once nothing waits the work is not done again. */
TEST(ArchiveStopped, RowsRecordedThroughALinkJoinTheirFolderOnce)
{
    const std::string root = test_make_dir("settle-links");
    ASSERT_EQ(system(("mkdir -p '" + root + "/B'").c_str()), 0);
    ASSERT_EQ(symlink((root + "/B").c_str(), (root + "/linkB").c_str()), 0);
    ASSERT_EQ(symlink((root + "/away").c_str(), (root + "/dangling").c_str()), 0);
    ASSERT_TRUE(test_write_file(root + "/B/x.jpg", "x"));
    CATALOG *cat = catalog_open((root + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t folder = 0;
    for (const char *spelling : {"/linkB", "/dangling"}) {
        ASSERT_EQ(catalog_folder_id(cat, (root + spelling).c_str(), &folder), CATALOG_OK);
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "x.jpg");
        ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
        ASSERT_EQ(catalog_set_rating(cat, e.id, 3), CATALOG_OK);
        int64_t copy = 0;
        ASSERT_EQ(catalog_put_copy(cat, e.id, 1, &copy), CATALOG_OK);
        ASSERT_EQ(catalog_set_rating(cat, copy, 2), CATALOG_OK);
    }
    EXPECT_EQ(archive_settle_links(cat), 1);
    EXPECT_EQ(rating_at(cat, root + "/B/x.jpg", 0), 3);
    EXPECT_EQ(rating_at(cat, root + "/B/x.jpg", 1), 2);
    EXPECT_EQ(rating_at(cat, root + "/linkB/x.jpg", 0), -1);
    EXPECT_EQ(rating_at(cat, root + "/dangling/x.jpg", 0), 3);

    /* the dangling link's folder appears: the next start folds it */
    ASSERT_EQ(mkdir((root + "/away").c_str(), 0755), 0);
    EXPECT_EQ(archive_settle_links(cat), 1);
    EXPECT_EQ(rating_at(cat, root + "/away/x.jpg", 0), 3);
    EXPECT_EQ(rating_at(cat, root + "/dangling/x.jpg", 0), -1);

    /* once nothing waits: a catalog settled before is not looked through
     * again */
    ASSERT_EQ(catalog_folder_id(cat, (root + "/linkB").c_str(), &folder), CATALOG_OK);
    EXPECT_EQ(archive_settle_links(cat), 0);
    catalog_close(&cat);
}
