/* What back ups, moves and imports must never do: replace or remove their
 * own source when the destination reaches it (its own folder, a link to
 * that folder, a link or a hard link to the photograph), replace the edit
 * a destination photograph already has, or leave part of a photograph
 * behind when its copy fails. Also the unfinished copies that stopped
 * runs leave, and a companion a stopped move left behind. */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "archive/archive.h"
#include "catalog/catalog.h"
#include "import/import.h"
#include "q_files.h"
#include "test_support.h"

namespace {

void mkdirs(const std::string &path)
{
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
}

/* A photograph with its sidecar and XMP file. */
void photo(const std::string &path, const std::string &bytes, const std::string &edit = "{\"title\": \"mine\"}")
{
    mkdirs(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(test_write_file(path, bytes));
    ASSERT_TRUE(test_write_file(path + ".velt", edit));
    ASSERT_TRUE(test_write_file(path + ".xmp", "<x:xmpmeta>" + bytes + "</x:xmpmeta>"));
}

void set_mtime(const std::string &path, time_t when)
{
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

/* Every file under folder (links as they are, not followed) with its
 * bytes: the state a run must leave alone. */
std::vector<std::string> snapshot(const std::string &folder)
{
    std::vector<std::string> out;
    for (const std::string &name : test_list_dir(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            out.push_back(name + " -> " + std::string(target, n > 0 ? (size_t)n : 0));
        } else if (S_ISDIR(st.st_mode)) {
            for (const std::string &inner : snapshot(path)) out.push_back(name + "/" + inner);
        } else {
            out.push_back(name + " = " + test_read_file(path));
        }
    }
    return out;
}

ARCHIVE_ITEM archive(const std::string &source, const std::string &destination, int move)
{
    ARCHIVE_ITEM item;
    const char *paths[] = {source.c_str()};
    archive_run(paths, 1, destination.c_str(), move, nullptr, &item, nullptr);
    return item;
}

int import(const std::string &source, const std::string &base)
{
    IMPORT_SETTINGS settings;
    memset(&settings, 0, sizeof settings);
    snprintf(settings.source, sizeof settings.source, "%s", source.substr(0, source.rfind('/')).c_str());
    snprintf(settings.base, sizeof settings.base, "%s", base.c_str());
    char folder[IMPORT_PATH_SIZE];
    return import_file(source.c_str(), 1, &settings, folder);
}

} // namespace

/* One row per way a destination can reach the source itself, one column
 * per run that writes into a destination. */
TEST(ArchiveKeepsSources, NoBackUpMoveOrImportReplacesOrRemovesItsSource)
{
    /* base + sub + "/x.jpg" must reach the photograph: sub is "" for a
     * back up or a move and "/undated" for an import, which files an
     * undated photograph there below its base. */
    using Reach = std::function<std::string(const std::string &root, const std::string &folder, const std::string &sub)>;
    auto beside = [](const std::function<void(const std::string &photograph, const std::string &there)> &make) {
        return [make](const std::string &root, const std::string &folder, const std::string &sub) {
            const std::string other = root + "/other";
            mkdirs(other + sub);
            make(folder + "/x.jpg", other + sub + "/x.jpg");
            return other;
        };
    };
    struct Way {
        const char *name;
        Reach reach;
    } ways[] = {
        {"its own folder",
         [](const std::string &, const std::string &folder, const std::string &sub) {
             return folder.substr(0, folder.size() - sub.size());
         }},
        {"a link to its folder",
         [](const std::string &root, const std::string &folder, const std::string &sub) {
             const std::string link = root + "/linked";
             EXPECT_EQ(symlink(folder.substr(0, folder.size() - sub.size()).c_str(), link.c_str()), 0);
             return link;
         }},
        {"a link to the photograph",
         beside([](const std::string &p, const std::string &there) { EXPECT_EQ(symlink(p.c_str(), there.c_str()), 0); })},
        {"a hard link to the photograph",
         beside([](const std::string &p, const std::string &there) { EXPECT_EQ(link(p.c_str(), there.c_str()), 0); })},
        {"a link to its sidecar beside a copy of the photograph",
         beside([](const std::string &p, const std::string &there) {
             EXPECT_TRUE(test_write_file(there, test_read_file(p)));
             EXPECT_EQ(symlink((p + ".velt").c_str(), (there + ".velt").c_str()), 0);
         })},
    };
    struct Run {
        const char *name;
        int kind; /* 0 back up, 1 move, 2 import */
    } runs[] = {{"back up", 0}, {"move", 1}, {"import", 2}};
    int case_number = 0;
    for (const Way &way : ways) {
        for (const Run &run : runs) {
            SCOPED_TRACE(std::string(run.name) + " into " + way.name);
            const std::string root = test_make_dir("keeps-" + std::to_string(case_number++));
            const std::string sub = run.kind == 2 ? "/undated" : "", folder = root + "/shoot" + sub;
            photo(folder + "/x.jpg", "the photograph's bytes");
            set_mtime(folder + "/x.jpg", 0);
            const std::string destination = way.reach(root, folder, sub);
            const std::vector<std::string> before = snapshot(root);
            if (run.kind == 2) {
                EXPECT_EQ(import(folder + "/x.jpg", destination), IMPORT_THERE);
            } else {
                ARCHIVE_ITEM item = archive(folder + "/x.jpg", destination, run.kind);
                EXPECT_EQ(item.state, ARCHIVE_THERE) << item.reason;
            }
            EXPECT_EQ(snapshot(root), before);
        }
    }
}

TEST(Archive, ADestinationPhotographKeepsItsOwnEdit)
{
    {
        /* a move (a back up brings the edit there up to date instead) */
        LogCapture log;
        const std::string root = test_make_dir("own-edit-move");
        photo(root + "/A/x.jpg", "identical bytes", "{\"title\": \"SOURCE EDIT\"}");
        photo(root + "/B/x.jpg", "identical bytes", "{\"title\": \"DEST EDIT\"}");
        const std::vector<std::string> before = snapshot(root);
        ARCHIVE_ITEM item = archive(root + "/A/x.jpg", root + "/B", 1);
        EXPECT_EQ(item.state, ARCHIVE_FAILED);
        EXPECT_STREQ(item.reason, "B/x.jpg already has its own edit; left as it is");
        EXPECT_TRUE(log.has_message("archive: B/x.jpg already has its own edit; left as it is")) << log.text();
        EXPECT_EQ(snapshot(root), before);
    }
    /* The same edit, or none at the destination yet: the photograph is
     * there, and the missing companion joins it. */
    const std::string root = test_make_dir("own-edit-same");
    photo(root + "/A/x.jpg", "identical bytes");
    mkdirs(root + "/B");
    ASSERT_TRUE(test_write_file(root + "/B/x.jpg", "identical bytes"));
    ASSERT_TRUE(test_write_file(root + "/B/x.jpg.velt", test_read_file(root + "/A/x.jpg.velt")));
    ARCHIVE_ITEM item = archive(root + "/A/x.jpg", root + "/B", 1);
    EXPECT_EQ(item.state, ARCHIVE_THERE) << item.reason;
    EXPECT_TRUE(test_list_dir(root + "/A").empty());
    EXPECT_EQ(test_read_file(root + "/B/x.jpg.xmp"), "<x:xmpmeta>identical bytes</x:xmpmeta>");
}

/* Runs fn in a child whose files may not grow past limit bytes; the
 * item it filled. */
ARCHIVE_ITEM in_a_small_room(rlim_t limit, const std::function<ARCHIVE_ITEM()> &fn)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit room = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &room);
        ARCHIVE_ITEM item = fn();
        ssize_t n = write(fds[1], &item, sizeof item);
        _exit(n == (ssize_t)sizeof item ? 0 : 1);
    }
    close(fds[1]);
    ARCHIVE_ITEM item;
    memset(&item, 0, sizeof item);
    EXPECT_EQ(read(fds[0], &item, sizeof item), (ssize_t)sizeof item);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return item;
}

TEST(Archive, AnItemThatFailsTakesBackWhatItCopied)
{
    const std::string big(256 * 1024, 'b'), small = "small";
    struct Case {
        const char *name;
        std::string photograph, sidecar, xmp;
        const char *reason;
    } cases[] = {
        {"no room for the sidecar", small, big, small, "A/x.jpg.velt could not be copied"},
        {"no room for the XMP file after the sidecar", small, small, big, "A/x.jpg.xmp could not be copied"},
        {"no room for the photograph after its companions", big, small, small, "A/x.jpg could not be copied"},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (int move : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (move ? ", move" : ", back up"));
            const std::string root = test_make_dir("room-" + std::to_string(n++));
            mkdirs(root + "/A");
            mkdirs(root + "/B");
            ASSERT_TRUE(test_write_file(root + "/A/x.jpg", c.photograph));
            ASSERT_TRUE(test_write_file(root + "/A/x.jpg.velt", c.sidecar));
            ASSERT_TRUE(test_write_file(root + "/A/x.jpg.xmp", c.xmp));
            const std::vector<std::string> before = snapshot(root);
            ARCHIVE_ITEM item =
                in_a_small_room(64 * 1024, [&] { return archive(root + "/A/x.jpg", root + "/B", move); });
            EXPECT_EQ(item.state, ARCHIVE_FAILED);
            EXPECT_STREQ(item.reason, c.reason);
            EXPECT_EQ(snapshot(root), before) << "the source stays whole and nothing of the item stays behind";
        }
    }
}

/* The id of a process that has ended: a child started and reaped. */
static pid_t ended_process()
{
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

/* Unfinished copies left in a destination by a copier that stopped: those
 * of a process that still runs go once ten minutes old (it may be at work
 * on them), those of a process that has ended go at once. */
TEST(Archive, UnfinishedCopiesOfStoppedRunsAreRemovedOnceTenMinutesOld)
{
    const time_t now = time(nullptr);
    for (int run : {0, 1, 2}) {
        SCOPED_TRACE(run == 2 ? "import" : run ? "move" : "back up");
        _q_file_forget_copy_sweeps();
        const std::string root = test_make_dir("stale-" + std::to_string(run));
        const std::string src = root + (run == 2 ? "/card/undated/y.jpg" : "/card/y.jpg");
        photo(src, "y");
        set_mtime(src, 0);
        const std::string dest = root + "/dest" + (run == 2 ? "/undated" : "");
        mkdirs(dest);
        /* process 1 runs as long as the system does */
        const std::string old_part = dest + "/x.jpg.1-0badcafe-7.part", old_new = dest + "/x.jpg.velt.1-00000000-0.new",
                          young = dest + "/z.jpg.1-0badcafe-8.part", plain = dest + "/notes.part",
                          ended = dest + "/w.crw." + std::to_string(ended_process()) + "-0badcafe-9.part";
        for (const std::string &p : {old_part, old_new, young, plain, ended})
            ASSERT_TRUE(test_write_file(p, "partial"));
        for (const std::string &p : {old_part, old_new, plain}) set_mtime(p, now - 601);
        set_mtime(young, now - 30);
        set_mtime(ended, now - 30);
        if (run == 2)
            EXPECT_EQ(import(src, root + "/dest"), IMPORT_COPIED);
        else
            EXPECT_EQ(archive(src, dest, run).state, ARCHIVE_COPIED);
        EXPECT_FALSE(test_exists(old_part));
        EXPECT_FALSE(test_exists(old_new));
        EXPECT_TRUE(test_exists(young)) << "a copy at work keeps its file";
        EXPECT_FALSE(test_exists(ended)) << "a copier that has ended writes no more";
        EXPECT_TRUE(test_exists(plain)) << "only the program's own names go";
        EXPECT_TRUE(test_exists(dest + "/y.jpg"));
    }
}

/* Runs fn in a child that is killed (SIGKILL) when the archive reaches
 * step of a source whose path contains name. */
void killed_at(const char *name, int step, const std::function<void()> &fn)
{
    static const char *kill_name;
    static int kill_step;
    kill_name = name;
    kill_step = step;
    pid_t pid = fork();
    if (pid == 0) {
        _archive_set_step_hook([](const char *source, int at) {
            if (at == kill_step && strstr(source, kill_name)) raise(SIGKILL);
        });
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not stopped at step " << step;
}

TEST(Archive, ACompanionAStoppedMoveLeftFollowsOnTheNextRun)
{
    const std::string root = test_make_dir("left-behind");
    photo(root + "/A/x.jpg", "x");
    photo(root + "/A/y.jpg", "y");
    /* Killed once x.jpg itself was removed: its companions are left. */
    killed_at("/x.jpg", ARCHIVE_STEP_REMOVED, [&] { archive(root + "/A/x.jpg", root + "/B", 1); });
    ASSERT_EQ(test_list_dir(root + "/A"),
              (std::vector<std::string>{"x.jpg.velt", "x.jpg.xmp", "y.jpg", "y.jpg.velt", "y.jpg.xmp"}));

    /* The next run over the same photographs. */
    const std::string x = root + "/A/x.jpg", y = root + "/A/y.jpg";
    const char *paths[] = {x.c_str(), y.c_str()};
    ARCHIVE_ITEM items[2];
    EXPECT_EQ(archive_run(paths, 2, (root + "/B").c_str(), 1, nullptr, items, nullptr), 2u);
    EXPECT_EQ(items[0].state, ARCHIVE_THERE);
    EXPECT_STREQ(items[0].destination, (root + "/B/x.jpg").c_str());
    EXPECT_EQ(items[1].state, ARCHIVE_COPIED);
    EXPECT_TRUE(test_list_dir(root + "/A").empty());
    EXPECT_EQ(test_list_dir(root + "/B"), (std::vector<std::string>{"x.jpg", "x.jpg.velt", "x.jpg.xmp", "y.jpg",
                                                                    "y.jpg.velt", "y.jpg.xmp"}));

    /* A sidecar whose photograph is gone and that matches nothing at the
     * destination is somebody's: it stays, and the item says so. */
    ASSERT_TRUE(test_write_file(root + "/A/z.jpg.velt", "{\"title\": \"orphan\"}"));
    ARCHIVE_ITEM item = archive(root + "/A/z.jpg", root + "/B", 1);
    EXPECT_EQ(item.state, ARCHIVE_FAILED);
    EXPECT_STREQ(item.reason, "A/z.jpg is not there");
    EXPECT_EQ(test_read_file(root + "/A/z.jpg.velt"), "{\"title\": \"orphan\"}");
}

/* A back up killed after the photograph's sidecar reached the destination
 * and before the photograph did, while its copy of the photograph was
 * under way; the sidecar is changed at the source before the next run.
 * That run finishes the photograph under its own name: the sidecar it left
 * is its own (the catalog noted it) and is brought up to date unsaid, and
 * the unfinished copy of the killed copier is swept. */
TEST(Archive, ABackUpStoppedBeforeItsPhotographFinishesItUnderItsOwnName)
{
    const std::string root = test_make_dir("stopped-before-photo");
    const std::string src = root + "/card/stopped.crw", dest = root + "/backup", db = root + "/catalog.db";
    photo(src, "the raw");
    auto back_up = [&]() {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        EXPECT_NE(cat, nullptr);
        ARCHIVE_ITEM item;
        const char *paths[] = {src.c_str()};
        archive_run_with(paths, 1, dest.c_str(), 0, cat, nullptr, &item, nullptr);
        catalog_close(&cat);
        return item;
    };
    killed_at("/stopped.crw", ARCHIVE_STEP_COMPANION_COPIED, [&] { back_up(); });
    ASSERT_EQ(test_list_dir(dest), (std::vector<std::string>{"stopped.crw.velt"}));
    const std::string part = dest + "/stopped.crw." + std::to_string(ended_process()) + "-0badcafe-0.part";
    ASSERT_TRUE(test_write_file(part, "the r"));
    ASSERT_TRUE(test_write_file(src + ".velt", "{\"title\": \"edited since\"}"));

    _q_file_forget_copy_sweeps();
    const ARCHIVE_ITEM item = back_up();
    EXPECT_EQ(item.state, ARCHIVE_COPIED) << item.reason;
    EXPECT_STREQ(item.destination, (dest + "/stopped.crw").c_str());
    EXPECT_STREQ(item.note, "") << "its own earlier copy is replaced unsaid";
    EXPECT_EQ(snapshot(dest), (std::vector<std::string>{"stopped.crw = the raw",
                                                        "stopped.crw.velt = {\"title\": \"edited since\"}",
                                                        "stopped.crw.xmp = <x:xmpmeta>the raw</x:xmpmeta>"}));
    EXPECT_FALSE(test_exists(test_home() + "/.local/share/Trash/files/stopped.crw.velt"));

    /* the run after that finds it all there */
    EXPECT_EQ(back_up().state, ARCHIVE_THERE);
}

/* Companions standing at the destination without their photograph, which
 * no back up of this catalog left there: the photograph goes under its own
 * name all the same, and each such companion is an edit made there, kept
 * in the trash and told; a folder in a companion's place is someone's, and
 * the photograph takes the next name. */
TEST(Archive, ALoneCompanionMadeAtTheDestinationGoesToTheTrashAndIsTold)
{
    const std::string trash = test_home() + "/.local/share/Trash/files";
    struct Case {
        const char *name;
        int move;
        bool source_xmp;
        std::vector<std::pair<std::string, std::string>> there; /* companion suffix and bytes; "/" a folder */
        std::vector<std::string> after;                          /* the destination afterwards */
        std::vector<std::string> trashed;                        /* suffixes found in the trash */
    } cases[] = {
        {"lone-sidecar", 0, true, {{".velt", "made there"}},
         {"lone-sidecar.jpg = lone-sidecar", "lone-sidecar.jpg.velt = {\"title\": \"mine\"}",
          "lone-sidecar.jpg.xmp = <x:xmpmeta>lone-sidecar</x:xmpmeta>"},
         {".velt"}},
        {"lone-xmp-none-here", 0, false, {{".xmp", "made there"}},
         {"lone-xmp-none-here.jpg = lone-xmp-none-here", "lone-xmp-none-here.jpg.velt = {\"title\": \"mine\"}"},
         {".xmp"}},
        {"lone-moved", 1, true, {{".velt", "made there"}},
         {"lone-moved.jpg = lone-moved", "lone-moved.jpg.velt = {\"title\": \"mine\"}",
          "lone-moved.jpg.xmp = <x:xmpmeta>lone-moved</x:xmpmeta>"},
         {".velt"}},
        {"lone-same", 0, true, {{".velt", "{\"title\": \"mine\"}"}},
         {"lone-same.jpg = lone-same", "lone-same.jpg.velt = {\"title\": \"mine\"}",
          "lone-same.jpg.xmp = <x:xmpmeta>lone-same</x:xmpmeta>"},
         {}},
        {"lone-folder", 0, true, {{".velt", "/"}},
         {"lone-folder (2).jpg = lone-folder", "lone-folder (2).jpg.velt = {\"title\": \"mine\"}",
          "lone-folder (2).jpg.xmp = <x:xmpmeta>lone-folder</x:xmpmeta>"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = test_make_dir(std::string("lone-") + c.name), name = std::string(c.name) + ".jpg";
        const std::string src = root + "/A/" + name, dest = root + "/B";
        photo(src, c.name);
        if (!c.source_xmp) {
            ASSERT_EQ(unlink((src + ".xmp").c_str()), 0);
        }
        mkdirs(dest);
        for (const auto &[suffix, bytes] : c.there) {
            if (bytes == "/")
                mkdirs(dest + "/" + name + suffix);
            else
                ASSERT_TRUE(test_write_file(dest + "/" + name + suffix, bytes));
        }
        const ARCHIVE_ITEM item = archive(src, dest, c.move);
        EXPECT_EQ(item.state, ARCHIVE_COPIED) << item.reason;
        EXPECT_EQ(snapshot(dest), c.after) << "(a folder in the way lists nothing of its own)";
        for (const std::string &suffix : c.trashed) {
            EXPECT_EQ(test_read_file(trash + "/" + name + suffix), "made there");
        }
        EXPECT_EQ(std::string(item.note),
                  c.trashed.empty() ? ""
                                    : "B/" + name + " had an edit made there; it is in the trash, from where it can be "
                                      "restored");
    }
}
