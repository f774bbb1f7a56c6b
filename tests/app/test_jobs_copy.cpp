/* Copy and network jobs through the real copy and network workers: a
 * back-up whose copy has the source's bytes, an import counted as copied
 * and then as skipped, card scans (sorted, empty, stopped, cut), an
 * unknown model, and a download from a server that never answers, ended
 * by its task's cancel word. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "app/task.h"
#include "archive/archive.h"
#include "catalog/catalog.h"
#include "job_bodies.h"
#include "model/model.h"

namespace {

// Runs back-ups, moves, imports, card scans and downloads and checks their results together with
// the files and catalog rows they leave. Copies, imports and scans belong to a batch:
// jobs_batch_open ties a task number to a cancel word, a prepare call adds the paths or settings,
// and only then can a submit or scan call queue a job under that number. Model and profile jobs
// need no batch and take the task and the cancel word in the submit itself.
class CopyJobs : public JobBodies {
protected:
    // Jobs get the address of this word. As a member it outlives the test body, which a local in
    // an inner block would not.
    int cancel = 0;
};

TEST_F(CopyJobs, ABackUpCopiesThePhotographUnderItsFolderBelowTheRoot)
{
    start();
    std::string src = test_make_dir("card-a/DCIM/100") + "/IMG_1.JPG";
    // The second photograph is prepared but not submitted. With it the folders 100 and 101 meet at
    // DCIM, so that is the root and IMG_1.JPG lands in dest/100; with one folder alone the files
    // go straight into dest, as in the test of moves.
    std::string other = test_make_dir("card-a/DCIM/101") + "/IMG_2.JPG";
    ASSERT_TRUE(test_write_file(src, "first photograph bytes"));
    ASSERT_TRUE(test_write_file(other, "second"));
    std::string dest = test_make_dir("backup-a");
    const char *paths[2] = {src.c_str(), other.c_str()};
    ASSERT_EQ(jobs_batch_open(51, &cancel), 0);
    // The last argument is 0 for a back-up and 1 for a move.
    ASSERT_EQ(jobs_archive_prepare(51, paths, 2, dest.c_str(), 0), 0);
    ASSERT_EQ(jobs_archive_submit(51, src.c_str(), nullptr), 0);
    ResultHold r(next_of(JOB_ARCHIVE));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 1);
    EXPECT_EQ(r->move, 0);
    EXPECT_STREQ(r->text, src.c_str());
    ASSERT_EQ(r->archive_count, 1u);
    ASSERT_NE(r->archive_items, nullptr);
    EXPECT_EQ(r->archive_items[0].state, ARCHIVE_COPIED);
    EXPECT_EQ(std::string(r->archive_items[0].destination), dest + "/100/IMG_1.JPG");
    EXPECT_EQ(test_read_file(dest + "/100/IMG_1.JPG"), "first photograph bytes");
    EXPECT_TRUE(test_exists(src)) << "a back-up leaves the source";
}

TEST_F(CopyJobs, MovesOnTheCopyWorkerTakeTheirRowsAlongWhileTheCatalogIsBusyElsewhere)
{
    start();
    const std::string shoot = test_make_dir("move-rows/shoot"), dest = test_make_dir("move-rows/dest");
    CATALOG *cat = catalog_open((test_make_dir("move-rows/db") + "/catalog.db").c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t folder = 0;
    ASSERT_EQ(catalog_folder_id(cat, shoot.c_str(), &folder), CATALOG_OK);
    std::vector<std::string> paths;
    for (int i = 0; i < 8; i++) {
        paths.push_back(shoot + "/IMG_" + std::to_string(i) + ".JPG");
        ASSERT_TRUE(test_write_file(paths.back(), "photograph " + std::to_string(i)));
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "IMG_%d.JPG", i);
        ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
        // The put above has filled in e.id. Ratings run from 1 to 5, for example 1 + 6 % 5 = 2 for
        // IMG_6.JPG, and are never 0, so a row that was made anew instead of moved cannot pass the
        // check at the end.
        ASSERT_EQ(catalog_set_rating(cat, e.id, 1 + i % 5), CATALOG_OK);
    }
    // These pointers lead into the strings of paths, so they are taken after the last push_back; a
    // later one could move the strings and leave the pointers dangling.
    std::vector<const char *> list;
    for (const std::string &p : paths) list.push_back(p.c_str());
    ASSERT_EQ(jobs_batch_open(57, &cancel), 0);
    ASSERT_EQ(jobs_archive_prepare(57, list.data(), list.size(), dest.c_str(), 1), 0);
    for (const char *p : list) ASSERT_EQ(jobs_archive_submit(57, p, cat), 0);
    /* the UI thread's own batches meanwhile, as a folder being recorded */
    int64_t other = 0;
    ASSERT_EQ(catalog_folder_id(cat, dest.c_str(), &other), CATALOG_OK);
    // The copy worker may be updating rows through the same cat during these rounds. Begin and
    // commit must return CATALOG_OK each time, so a transaction of one thread may not run into
    // that of the other.
    for (int round = 0; round < 20; round++) {
        ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "busy.jpg");
        e.size = round;
        catalog_put(cat, &e);
        ASSERT_EQ(catalog_commit(cat), CATALOG_OK);
    }
    // All eight answers are taken before files and rows are looked at; reading them earlier would
    // race with the worker.
    for (size_t i = 0; i < paths.size(); i++) {
        ResultHold r(next_of(JOB_ARCHIVE));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
    }
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        const std::string moved = dest + "/IMG_" + std::to_string(i) + ".JPG";
        EXPECT_FALSE(test_exists(paths[(size_t)i]));
        EXPECT_EQ(test_read_file(moved), "photograph " + std::to_string(i));
        int64_t id = 0;
        ASSERT_EQ(catalog_file_id(cat, moved.c_str(), &id), CATALOG_OK);
        CATALOG_ENTRY e;
        ASSERT_EQ(catalog_get(cat, id, &e), CATALOG_OK);
        EXPECT_EQ(e.rating, 1 + i % 5);
    }
    CATALOG_MOVE notes[2];
    // Starts at -1 so that the 0 expected below has to come from the call: no note of a move is
    // left for the old folder.
    int count = -1;
    EXPECT_EQ(catalog_moves_in(cat, shoot.c_str(), notes, 2, &count), CATALOG_OK);
    EXPECT_EQ(count, 0);
    // The jobs were handed cat, so it can be closed only after the last of their results has been
    // taken.
    catalog_close(&cat);
}

TEST_F(CopyJobs, AFileImportedTwiceIsCopiedThenSkipped)
{
    start();
    std::string card = test_make_dir("card-b");
    std::string photo = shared_copy("jpeg/nikon-d90.jpg", "card-b");
    IMPORT_SETTINGS import;
    memset(&import, 0, sizeof import);
    snprintf(import.source, sizeof import.source, "%s", card.c_str());
    snprintf(import.base, sizeof import.base, "%s", test_make_dir("library-b").c_str());
    ASSERT_EQ(jobs_batch_open(52, &cancel), 0);
    ASSERT_EQ(jobs_import_prepare(52, &import), 0);
    struct {
        uint64_t copied, skipped;
    } expect[2] = {{1, 0}, {0, 1}};
    // Each round waits for its answer before the next submit, so the first copy is in place when
    // the same file is imported again.
    for (auto &e : expect) {
        ASSERT_EQ(jobs_import_submit(52, photo.c_str(), 1), 0);
        ResultHold r(next_of(JOB_IMPORT));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->import_items, 1u);
        EXPECT_EQ(r->import_copied, e.copied);
        EXPECT_EQ(r->import_skipped, e.skipped);
        EXPECT_EQ(r->import_failed, 0u);
        EXPECT_STREQ(r->text, photo.c_str());
    }
    // Looks at the disk as well, because the counters alone would not show a second copy under
    // another name.
    std::string copies = run_text("find '" + std::string(import.base) + "' -type f -name '*.jpg' | wc -l");
    EXPECT_EQ(atoi(copies.c_str()), 1);

    // A file that is not there is still taken as a job and comes back as one failed item.
    ASSERT_EQ(jobs_import_submit(52, (card + "/missing.jpg").c_str(), 2), 0);
    ResultHold r(next_of(JOB_IMPORT));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->import_failed, 1u);
}

/* A card of n empty photographs named in reverse order, in two folders. */
std::string card_of(const std::string &name, int n)
{
    std::string card = test_make_dir(name);
    std::string sub = test_make_dir(name + "/DCIM");
    // Odd numbers go into DCIM and even ones onto the card itself. For n = 4 the files are made as
    // 4, 3, 2, 1, while the sorted paths are DCIM/1, DCIM/3, 2, 4, so neither the order of
    // creation nor that of the numbers passes for sorted.
    for (int i = n; i >= 1; i--) {
        char file[32];
        snprintf(file, sizeof file, "/IMG_%04d.JPG", i);
        test_write_file((i % 2 ? sub : card) + file, "x");
    }
    return card;
}

TEST_F(CopyJobs, ACardScanListsItsPhotographsSortedAndSaysWhenTheListIsCut)
{
    start();
    struct Case {
        const char *name;
        int files;
        int capacity; /* 0 the full list */
        int stopped;
        int ok;
        uint64_t listed;
        const char *message;
    } cases[] = {
        {"scan-four", 4, 0, 0, 1, 4, ""},
        {"scan-none", 0, 0, 0, 0, 0, ""},
        {"scan-stopped", 3, 0, 1, 0, 0, ""},
        {"scan-cut", 5, 3, 0, 1, 3, "the card holds more than 3 files; only the first 3 are listed"},
        {"scan-full", 3, 3, 0, 1, 3, ""},
    };
    int task = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The capacity is changed between shutdown and start, while no worker is running, and each
        // case gets new pools with its own limit.
        jobs_shutdown(queue);
        _jobs_set_scan_capacity((size_t)c.capacity);
        start();
        std::string card = card_of(c.name, c.files);
        IMPORT_SETTINGS import;
        memset(&import, 0, sizeof import);
        snprintf(import.source, sizeof import.source, "%s", card.c_str());
        cancel = c.stopped;
        ASSERT_EQ(jobs_batch_open(++task, &cancel), 0);
        ASSERT_EQ(jobs_import_prepare(task, &import), 0);
        ASSERT_EQ(jobs_import_scan(task), 0);
        ResultHold r(next_of(JOB_IMPORT_SCAN));
        ASSERT_TRUE(r);
        // An empty card and a stopped scan give the same answer: ok 0, no paths and no message. A
        // cut list is still ok 1, and only its message tells it from a full one, as scan-cut and
        // scan-full both list 3.
        EXPECT_EQ(r->ok, c.ok);
        EXPECT_STREQ(r->text, card.c_str());
        EXPECT_EQ(r->path_count, c.listed);
        EXPECT_EQ(r->paths == nullptr, c.listed == 0);
        EXPECT_STREQ(r->message, c.message);
        // Strictly less, so a path listed twice fails too. Starting at 1 lets an empty list skip
        // the loop.
        for (uint64_t i = 1; i < r->path_count; i++) EXPECT_LT(strcmp(r->paths[i - 1], r->paths[i]), 0);
    }
}

TEST_F(CopyJobs, AnUnknownModelIsNamedInTheMessage)
{
    start();
    // The message names only the first 100 of these 150 letters, while text gives the id back
    // whole.
    const std::string id(150, 'q');
    ASSERT_EQ(jobs_submit_model(53, &cancel, id.c_str(), ""), 0);
    ResultHold r(next_of(JOB_MODEL));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->task, 53);
    EXPECT_EQ(std::string(r->message), "no model is called " + std::string(100, 'q'));
    EXPECT_STREQ(r->text, id.c_str());
}

/* A server on a free local port that takes connections and never
 * answers; it closes when the test ends. */
struct SilentServer {
    int fd = -1;
    // Stays 0 when the socket cannot be bound or listened on; the test asserts on it before it
    // goes on.
    int port = 0;
    // Atomic because the server's thread sets it while the test's thread polls it.
    std::atomic<int> accepted{0};
    std::thread thread;
    SilentServer()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at 0, so the system picks a free one, and getsockname reads back which
        // it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0) return;
        socklen_t n = sizeof a;
        getsockname(fd, (sockaddr *)&a, &n);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) {
                accepted.store(1);
                char b[4096];
                // Reads and drops what the client sends until the client closes the connection,
                // which ends the thread.
                while (read(c, b, sizeof b) > 0) {
                }
                close(c);
            }
        });
    }
    ~SilentServer()
    {
        // Wakes a thread that is still blocked in accept, which close alone need not do; without
        // it the join could wait for ever. The thread does not exist if the constructor returned
        // early, hence the joinable test.
        shutdown(fd, SHUT_RDWR);
        close(fd);
        if (thread.joinable()) thread.join();
    }
};

TEST_F(CopyJobs, ADownloadThatNeverAnswersEndsWhenItsTaskIsStopped)
{
    ASSERT_GT(model_store_count(), 0);
    SilentServer server;
    ASSERT_GT(server.port, 0);
    start();
    // A real task is used here in place of the fixture's cancel, because task_stop has to reach
    // the job through the task's own word.
    const int32_t task = task_create(TASK_MODEL, nullptr);
    ASSERT_GT(task, 0);
    const std::string source = "https://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(jobs_submit_model(task, task_cancel_word(task), model_store_at(0)->id, source.c_str()), 0);
    /* bounded wait for curl to connect */
    const double deadline = al_get_time() + 30;
    // The timeout of 10 ms keeps the loop from spinning. Events taken here are dropped, as the
    // result is due only after the stop below.
    while (!server.accepted.load() && al_get_time() < deadline) {
        ALLEGRO_EVENT e;
        al_wait_for_event_timed(queue, &e, 0.01f);
    }
    ASSERT_EQ(server.accepted.load(), 1);
    // Read before the stop, so the whole reaction is timed. next_of would wait 20 seconds, but the
    // answer must be there within 2, which a job that merely ran into a long network timeout would
    // miss.
    const double stopped_at = al_get_time();
    ASSERT_EQ(task_stop(task), 0);
    ResultHold r(next_of(JOB_MODEL, 20));
    ASSERT_TRUE(r);
    EXPECT_LT(al_get_time() - stopped_at, 2.0);
    EXPECT_EQ(r->ok, 0);
    EXPECT_STREQ(r->text, model_store_at(0)->id);
    EXPECT_NE(r->message[0], '\0');
}

TEST_F(CopyJobs, CameraProfilesWithoutAnAddressAreRefusedWithAMessage)
{
    start();
    ASSERT_EQ(jobs_submit_profiles(54, &cancel, ""), 0);
    ResultHold r(next_of(JOB_PROFILES));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    // The request is taken by the submit and refused in the result, through the code and message
    // fields that belong to profile jobs.
    EXPECT_NE(r->profiles_code, 0);
    EXPECT_NE(r->profiles_message[0], '\0');
    EXPECT_EQ(r->profiles_fetched, 0);
}

} // namespace
