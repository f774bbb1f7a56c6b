/* The sidecar holds the user's work: these tests check that no write loses
 * it - not over a sidecar that does not load, not when two writers meet,
 * and not when the writing process dies at any moment. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "q_files.h"
#include "sidecar_test_util.h"

namespace {

struct BadFile {
    const char *what;
    std::string bytes;
    int code;
};

std::vector<BadFile> bad_files()
{
    const std::string rich = "\"metadata\":{\"title\":\"Only copy\"},"
                             "\"versions\":[{\"id\":1,\"name\":\"v\",\"edit\":{\"exposure\":1}}],"
                             "\"snapshots\":[{\"name\":\"s\",\"edit\":{\"exposure\":2}}]}";
    std::string big = "{\"velt_sidecar\":1,\"edit\":{}," + rich;
    big += std::string(SIDECAR_MAX_BYTES + 1 - big.size(), ' ');
    return {
        {"newer version", "{\"velt_sidecar\":2,\"edit\":{\"exposure\":1}," + rich, SIDECAR_ERR_NEWER},
        {"over the cap", big, SIDECAR_ERR_IO},
        {"broken JSON", "{\"velt_sidecar\":1,\"edit\":{}," + rich.substr(0, 40), SIDECAR_ERR_FORMAT},
        {"no version key", "{\"edit\":{}," + rich, SIDECAR_ERR_FORMAT},
        {"not an object", "[1,2,3]", SIDECAR_ERR_FORMAT},
    };
}

} // namespace

// ---- a sidecar that does not load is never written over ----

TEST(SidecarSafety, UnloadableSidecarIsNeverOverwritten)
{
    auto e = new_edit(0.5f);
    auto empty = new_edit();
    auto m = new_meta("new title");
    using Write = std::function<int(const char *)>;
    struct Writer {
        const char *name;
        Write run;
        int expect_code; /* 1: the load's code; 0: -1 (an id or index) */
    };
    const Writer writers[] = {
        {"write_all", [&](const char *p) { return sidecar_write_all(p, e.get(), m.get()); }, 1},
        {"write_all default", [&](const char *p) { return sidecar_write_all(p, empty.get(), NULL); }, 1},
        {"write_edit", [&](const char *p) { return sidecar_write_edit(p, e.get()); }, 1},
        {"version_write 0", [&](const char *p) { return sidecar_version_write(p, 0, e.get()); }, 1},
        {"version_write 1", [&](const char *p) { return sidecar_version_write(p, 1, e.get()); }, 1},
        {"version_delete", [&](const char *p) { return sidecar_version_delete(p, 1); }, 1},
        {"snapshot_delete", [&](const char *p) { return sidecar_snapshot_delete(p, 0); }, 1},
        {"version_duplicate", [&](const char *p) { return sidecar_version_duplicate(p, 0, NULL); }, 0},
        {"snapshot_add", [&](const char *p) { return sidecar_snapshot_add(p, NULL, e.get()); }, 0},
    };
    for (const BadFile &bad : bad_files()) {
        std::string photo = fresh_photo("unloadable");
        ASSERT_TRUE(test_write_file(sidecar_file(photo), bad.bytes));
        HookCounter hook;
        hook.install();
        for (const Writer &w : writers) {
            LogCapture log;
            int rc = w.run(photo.c_str());
            EXPECT_EQ(rc, w.expect_code ? bad.code : -1) << bad.what << ", " << w.name;
            EXPECT_TRUE(log.has_message(sidecar_file(photo) + ": " + sidecar_strerror(bad.code) + ", not written over"))
                << bad.what << ", " << w.name << "\n" << log.text();
            EXPECT_EQ(test_read_file(sidecar_file(photo)), bad.bytes) << bad.what << ", " << w.name;
        }
        EXPECT_EQ(hook.calls.load(), 0) << bad.what;
        /* readers refuse it the same way and touch nothing */
        auto back = new_edit();
        EXPECT_EQ(sidecar_read_edit(photo.c_str(), back.get()), bad.code) << bad.what;
        EXPECT_EQ(sidecar_version_ids(photo.c_str(), NULL, 0), 0) << bad.what;
        EXPECT_EQ(sidecar_snapshot_names(photo.c_str(), NULL, 0), 0) << bad.what;
        EXPECT_EQ(sidecar_version_read(photo.c_str(), 1, back.get(), NULL, 0), bad.code) << bad.what;
        EXPECT_EQ(test_list_dir(test_home() + "/unloadable"), std::vector<std::string>{"IMG_0001.CR3.velt"});
        /* deleting it on purpose still works */
        EXPECT_EQ(sidecar_remove(photo.c_str()), 0) << bad.what;
    }
}

// ---- two writers of one sidecar ----

TEST(SidecarSafety, TwoWritersAndAReaderNeverSeeATornFile)
{
    std::string photo = fresh_photo("two_writers");
    const int rounds = 150;
    /* writer w writes exposures w + 0.001 * i, so every value read can be
     * traced to one complete write */
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(4).get()), 0);
    HookCounter hook;
    hook.install();
    std::atomic<int> failures{0}, bad_reads{0}, reads{0};
    std::atomic<bool> writing{true};
    auto writer = [&](int w) {
        auto e = new_edit();
        auto m = new_meta();
        for (int i = 0; i < rounds; i++) {
            e->exposure = (float)w + 0.001f * (float)i;
            snprintf(m->title, sizeof m->title, "writer %d round %d", w, i);
            if (sidecar_write_all(photo.c_str(), e.get(), m.get()) != 0) failures++;
        }
    };
    auto reader = [&]() {
        auto e = new_edit();
        auto m = new_meta();
        while (writing.load()) {
            int rc = sidecar_read_all(photo.c_str(), e.get(), m.get());
            reads++;
            if (rc != 0) {
                bad_reads++;
                continue;
            }
            if (e->exposure == 4.0f && m->title[0] == '\0') continue; /* the first file */
            int w = -1, i = -1;
            if (sscanf(m->title, "writer %d round %d", &w, &i) != 2 || e->exposure != (float)w + 0.001f * (float)i)
                bad_reads++;
        }
    };
    std::thread r(reader);
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    writing = false;
    r.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(hook.calls.load(), 2 * rounds);
    /* the last complete write won, and no temporary file is left */
    EXPECT_EQ(test_list_dir(test_home() + "/two_writers"), std::vector<std::string>{"IMG_0001.CR3.velt"});
    auto e = new_edit();
    auto m = new_meta();
    ASSERT_EQ(sidecar_read_all(photo.c_str(), e.get(), m.get()), 0);
    EXPECT_TRUE(std::string(m->title) == "writer 1 round 149" || std::string(m->title) == "writer 2 round 149")
        << m->title;
}

namespace {

struct Pair {
    int id;
    std::atomic<int> *mismatches;
};

void pair_hook(const char *, void *user)
{
    Pair *p = (Pair *)user;
    /* each pair is installed with its own function: a mix shows here */
    if (p->id != 1) p->mismatches->fetch_add(1);
}

void pair_hook2(const char *, void *user)
{
    Pair *p = (Pair *)user;
    if (p->id != 2) p->mismatches->fetch_add(1);
}

} // namespace

TEST(SidecarSafety, HookPairIsSwappedWhole)
{
    std::string photo = fresh_photo("hook_swap");
    std::atomic<int> mismatches{0};
    Pair one{1, &mismatches}, two{2, &mismatches};
    std::atomic<bool> writing{true};
    std::thread w([&]() {
        auto e = new_edit();
        for (int i = 0; i < 200; i++) {
            e->exposure = 1.0f + 0.001f * (float)i;
            sidecar_write_edit(photo.c_str(), e.get());
        }
        writing = false;
    });
    while (writing.load()) {
        sidecar_set_changed_hook(pair_hook, &one);
        sidecar_set_changed_hook(pair_hook2, &two);
    }
    w.join();
    sidecar_set_changed_hook(NULL, NULL);
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- a crash at any moment ----

namespace {

const int kEdits = 5;  /* distinct contents a writer cycles through */
const int kPhotos = 2; /* sidecars written by the main edit */

/* The edit written in step n: a different size for each, so a torn file
 * would be short or mixed. */
void step_edit(int n, EDIT_PARAMS *e)
{
    edit_params_init(e);
    int k = n % kEdits;
    e->exposure = 0.5f * (float)(k + 1);
    e->layer_count = k * 12;
    for (int i = 0; i < e->layer_count; i++) {
        edit_spot_init(&e->layers[i], EDIT_SPOT_CLONE);
        e->layers[i].x = (float)i / 64.0f;
        e->layers[i].source_x = 0.5f;
    }
    edit_params_sanitise(e);
}

/* The child: writes until it is killed, one sidecar a step, and after
 * each whole step sends a byte down the pipe. Steps start at first. */
[[noreturn]] void crash_writer(const std::vector<std::string> &photos, const std::string &versioned, int first,
                               int pipe_fd)
{
    auto e = new_edit();
    auto m = new_meta();
    for (int n = first;; n++) {
        step_edit(n, e.get());
        snprintf(m->title, sizeof m->title, "step %d", n);
        memset(m->caption, 0, sizeof m->caption);
        memset(m->caption, 'c', (size_t)(100 * (n % kEdits) + 1));
        /* one write a step, in turn: each sidecar, then the version */
        size_t target = (size_t)n % (photos.size() + 1);
        if (target < photos.size())
            sidecar_write_all(photos[target].c_str(), e.get(), m.get());
        else
            sidecar_version_write(versioned.c_str(), 1, e.get());
        if (write(pipe_fd, "s", 1) != 1) _exit(1);
    }
}

/* Checks a sidecar written by the child: whole, and one of its steps. */
void expect_one_of_the_steps(const std::string &photo, int round)
{
    auto e = new_edit();
    auto want = new_edit();
    auto m = new_meta();
    int rc = sidecar_read_all(photo.c_str(), e.get(), m.get());
    if (rc == SIDECAR_ERR_MISSING) return; /* killed before its first write */
    ASSERT_EQ(rc, 0) << photo << " after round " << round;
    int n = -1;
    ASSERT_EQ(sscanf(m->title, "step %d", &n), 1) << m->title;
    step_edit(n, want.get());
    EXPECT_TRUE(edit_params_equal(e.get(), want.get())) << photo << " step " << n;
    EXPECT_EQ(strlen(m->caption), (size_t)(100 * (n % kEdits) + 1));
}

} // namespace

TEST(SidecarSafety, KilledWriterLeavesOldOrNewNeverTorn)
{
    std::string folder = test_make_dir("crash");
    std::vector<std::string> photos;
    for (int i = 0; i < kPhotos; i++) photos.push_back(folder + "/photo" + std::to_string(i) + ".nef");
    std::string versioned = folder + "/versioned.nef";
    ASSERT_EQ(sidecar_write_all(versioned.c_str(), new_edit(-2).get(), new_meta("main").get()), 0);
    ASSERT_EQ(sidecar_version_duplicate(versioned.c_str(), 0, "target"), 1);

    std::mt19937 rng(20240501);
    std::uniform_real_distribution<double> share(0.0, 1.25);
    std::set<std::string> titles_seen;
    double step_us = 0; /* the child's start and first step, measured */
    const int rounds = 100, calibration = 3;
    for (int round = 0; round < rounds; round++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(NULL);
        auto forked = std::chrono::steady_clock::now();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            /* 1001 steps apart: no round repeats another's titles, and
             * the first step's target (n % 3) and size (n % 5) vary */
            crash_writer(photos, versioned, round * 1001, fds[1]);
        }
        close(fds[1]);
        /* The first rounds time the child's first step; every round then
         * kills the child at a random moment up to a little past the time
         * of one step, so kills land anywhere inside a write (and some
         * after it). Each round starts from what the previous left. */
        if (round < calibration) {
            char byte;
            ASSERT_EQ(read(fds[0], &byte, 1), 1);
            double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - forked).count();
            step_us += us / calibration;
        }
        if (round >= calibration - 1) usleep((useconds_t)(share(rng) * step_us));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        for (const std::string &p : photos) {
            expect_one_of_the_steps(p, round);
            auto m = new_meta();
            if (sidecar_read_all(p.c_str(), NULL, m.get()) == 0) titles_seen.insert(m->title);
        }
        /* the version's sidecar keeps its main edit and metadata whole */
        auto e = new_edit();
        auto m = new_meta();
        ASSERT_EQ(sidecar_read_all(versioned.c_str(), e.get(), m.get()), 0) << "round " << round;
        EXPECT_EQ(e->exposure, -2.0f);
        EXPECT_STREQ(m->title, "main");
        char name[SIDECAR_NAME_SIZE];
        ASSERT_EQ(sidecar_version_read(versioned.c_str(), 1, e.get(), name, sizeof name), 0);
        EXPECT_STREQ(name, "target");
        if (!edit_params_equal(e.get(), new_edit(-2).get())) {
            auto want = new_edit();
            bool found = false;
            for (int k = 0; k < kEdits && !found; k++) {
                step_edit(k, want.get());
                found = edit_params_equal(e.get(), want.get());
            }
            EXPECT_TRUE(found) << "round " << round;
        }
    }
    /* the child did write: the sidecars changed between rounds */
    EXPECT_GT(titles_seen.size(), 1u);
    /* Temporary files of writes cut short may stay beside the sidecars;
     * they never take a sidecar's name. Once they are ten minutes old, the
     * next write of their sidecar removes them. */
    for (const std::string &name : test_list_dir(folder)) {
        bool sidecar = name.size() > 5 && name.compare(name.size() - 5, 5, ".velt") == 0;
        bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        EXPECT_TRUE(sidecar || temporary) << name;
        if (!temporary) continue;
        struct timespec old[2] = {{time(NULL) - 601, 0}, {time(NULL) - 601, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), old, 0), 0) << name;
    }
    /* ten minutes on, this process's listing of the folder (made before the
     * children wrote) is as old as they are and is made again */
    _q_file_forget_swept_folders();
    photos.push_back(versioned);
    for (const std::string &p : photos) {
        auto e = new_edit();
        int rc = sidecar_read_edit(p.c_str(), e.get());
        ASSERT_TRUE(rc == 0 || rc == SIDECAR_ERR_MISSING) << p;
        e->exposure += 0.25f;
        ASSERT_EQ(sidecar_write_edit(p.c_str(), e.get()), 0) << p;
    }
    for (const std::string &name : test_list_dir(folder))
        EXPECT_TRUE(name.size() > 5 && name.compare(name.size() - 5, 5, ".velt") == 0) << name;
}
