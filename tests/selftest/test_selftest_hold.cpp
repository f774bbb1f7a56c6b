/* Which self test the command line picks, the forced fault of test
 * builds, and the copies a self-test run holds of the user's files
 * and puts back: bytes, absence, permission bits and untouched files. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/app_options.h"
#include "selftest/selftest.h"
#include "test_support.h"

namespace {

struct PickCase {
    std::vector<std::string> args;
    const char *picked; /* "" for the event loop */
};

std::string picked_by(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"veltrano"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    static APP_OPTIONS options;
    EXPECT_EQ(options_parse((int)argv.size(), argv.data(), &options), OPTIONS_RUN);
    return selftest_pick_name(selftest_pick(&options));
}

struct stat stat_of(const std::string &path)
{
    struct stat sb = {};
    EXPECT_EQ(lstat(path.c_str(), &sb), 0) << path;
    return sb;
}

} // namespace

TEST(SelftestDispatch, TheFirstOptionInTheOrderPicksTheTest)
{
    const PickCase cases[] = {
        {{"--selftest-levels", "--selftest-tree"}, "tree"},
        {{"--selftest-help", "--selftest-shot=x.png"}, "shot"},
        {{"--selftest-tree", "--selftest-parity=/tmp"}, "parity"},
        {{"--selftest-preview", "--selftest-held"}, "held"},
        {{"--selftest-notify", "--selftest-proof", "--selftest-stack"}, "proof"},
        {{"--selftest-export-run", "--selftest-levels"}, "export-run"},
        {{"--selftest-buttons", "/some/folder"}, "buttons"},
        {{"--selftest-about"}, ""},
        {{"--selftest-zoomed", "--selftest-sheet", "--selftest-cropbar", "--selftest-settings"}, ""},
        {{}, ""},
    };
    for (const PickCase &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(picked_by(c.args), c.picked) << shown;
    }
    EXPECT_STREQ(selftest_pick_name(-1), "");
    EXPECT_STRNE(selftest_pick_name(37), ""); /* the last of the 38 */
    EXPECT_STREQ(selftest_pick_name(38), "");
    EXPECT_EQ(selftest_run(nullptr, 0), -1);
}

TEST(SelftestDispatch, AForcedFaultHitsOnlyItsOwnTest)
{
    selftest_set_forced_fault("levels");
    testing::internal::CaptureStdout();
    EXPECT_EQ(selftest_forced_fault("proof", "the proof on"), 0);
    EXPECT_EQ(selftest_forced_fault("levels", "the input black raised"), 1);
    selftest_set_forced_fault(nullptr);
    EXPECT_EQ(selftest_forced_fault("levels", "the input black raised"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  FAIL: forced by the test build at the input black raised\n");
}

/* What a test does to one sidecar, and what the restore must leave. */
TEST(SelftestHold, EverySidecarComesBackAsItWas)
{
    const std::string dir = test_make_dir("hold-cases");
    struct Case {
        const char *photo;
        const char *before; /* nullptr: no sidecar */
        const char *during; /* nullptr: the test removes it */
    } cases[] = {
        {"made.crw", nullptr, "{\"exposure\":1}"},          /* made by the test: removed */
        {"changed.crw", "{\"exposure\":0.5}", "{\"exposure\":2}"}, /* changed: bytes back */
        {"shorter.crw", "{\"exposure\":0.5,\"contrast\":9}", "{}"},
        {"removed.crw", "{\"tint\":3}", nullptr},            /* removed: written back */
        {"empty.crw", "", "{\"x\":1}"},                       /* an empty sidecar stays empty */
        {"untouched.crw", nullptr, nullptr},                  /* nothing, before and after */
    };
    SELFTEST_HOLD held;
    selftest_hold_init(&held);
    for (const Case &c : cases) {
        ASSERT_TRUE(test_write_file(dir + "/" + c.photo, "photo"));
        if (c.before) {
            ASSERT_TRUE(test_write_file(dir + "/" + c.photo + ".velt", c.before));
        }
    }
    chmod((dir + "/changed.crw.velt").c_str(), 0640);
    EXPECT_EQ(selftest_hold_folder_sidecars(&held, dir.c_str()), 6);
    EXPECT_EQ(held.count, 6);
    for (const Case &c : cases) {
        const std::string side = dir + "/" + c.photo + ".velt";
        if (c.during)
            ASSERT_TRUE(test_write_file(side, c.during));
        else
            unlink(side.c_str());
    }
    EXPECT_EQ(selftest_hold_restore(&held), 0);
    EXPECT_EQ(held.count, 0);
    EXPECT_EQ(held.files, nullptr);
    for (const Case &c : cases) {
        const std::string side = dir + "/" + c.photo + ".velt";
        if (c.before) {
            EXPECT_EQ(test_read_file(side), c.before) << c.photo;
        } else {
            EXPECT_FALSE(test_exists(side)) << c.photo;
        }
    }
    EXPECT_EQ(stat_of(dir + "/changed.crw.velt").st_mode & 07777, 0640u);
    /* the photographs themselves are never held nor written */
    EXPECT_EQ(test_read_file(dir + "/changed.crw"), "photo");
}

TEST(SelftestHold, AFileTheTestLeftAloneIsNotWrittenAgain)
{
    const std::string dir = test_make_dir("hold-alone");
    const std::string side = dir + "/a.jpg.velt";
    ASSERT_TRUE(test_write_file(side, "{\"exposure\":1}"));
    const struct stat before = stat_of(side);
    SELFTEST_HOLD held;
    selftest_hold_init(&held);
    EXPECT_EQ(selftest_hold_sidecar(&held, (dir + "/a.jpg").c_str()), 1);
    EXPECT_EQ(selftest_hold_sidecar(&held, (dir + "/a.jpg").c_str()), 1); /* once only */
    EXPECT_EQ(held.count, 1);
    EXPECT_EQ(selftest_hold_restore(&held), 0);
    const struct stat after = stat_of(side);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

/* A folder of more than 64 photographs and an open one elsewhere: every
 * sidecar is held, the last ones and the open one too. */
TEST(SelftestHold, NoLimitOfSixtyFourPhotographs)
{
    const std::string dir = test_make_dir("hold-many");
    const std::string other = test_make_dir("hold-open");
    for (int i = 0; i < 70; i++) ASSERT_TRUE(test_write_file(dir + "/p" + std::to_string(i) + ".nef", "photo"));
    ASSERT_TRUE(test_write_file(dir + "/notes.txt", "not a photograph"));
    ASSERT_TRUE(test_write_file(dir + "/p69.nef.velt", "{\"a\":1}"));
    ASSERT_TRUE(test_write_file(other + "/open.cr2.velt", "{\"b\":2}"));
    SELFTEST_HOLD held;
    selftest_hold_init(&held);
    EXPECT_EQ(selftest_hold_folder_sidecars(&held, dir.c_str()), 70);
    EXPECT_EQ(selftest_hold_sidecar(&held, (other + "/open.cr2").c_str()), 1);
    for (int i = 0; i < 70; i++) ASSERT_TRUE(test_write_file(dir + "/p" + std::to_string(i) + ".nef.velt", "{}"));
    ASSERT_TRUE(test_write_file(other + "/open.cr2.velt", "{}"));
    EXPECT_EQ(selftest_hold_restore(&held), 0);
    EXPECT_EQ(test_read_file(dir + "/p69.nef.velt"), "{\"a\":1}");
    EXPECT_FALSE(test_exists(dir + "/p0.nef.velt"));
    EXPECT_FALSE(test_exists(dir + "/p68.nef.velt"));
    EXPECT_FALSE(test_exists(dir + "/notes.txt.velt"));
    EXPECT_EQ(test_read_file(other + "/open.cr2.velt"), "{\"b\":2}");
}

/* What cannot be held is left alone by the restore. */
TEST(SelftestHold, WhatCannotBeHeldIsNeverTouched)
{
    const std::string dir = test_make_dir("hold-refused");
    SELFTEST_HOLD held;
    selftest_hold_init(&held);
    /* a sidecar path that is a folder */
    ASSERT_EQ(mkdir((dir + "/odd.jpg.velt").c_str(), 0755), 0);
    EXPECT_EQ(selftest_hold_sidecar(&held, (dir + "/odd.jpg").c_str()), 0);
    /* a path longer than an entry holds (folders of 200-byte names: a
     * single long name would get a shortened sidecar name) */
    std::string deep = dir;
    for (int i = 0; i < 6; i++) deep += "/" + std::string(200, 'd');
    deep += "/deep.jpg";
    EXPECT_EQ(selftest_hold_sidecar(&held, deep.c_str()), 0);
    EXPECT_EQ(selftest_hold_file(&held, ""), 0);
    EXPECT_EQ(selftest_hold_file(&held, nullptr), 0);
    EXPECT_EQ(held.count, 0);
    ASSERT_TRUE(test_write_file(dir + "/odd.jpg.velt/inside", "kept"));
    EXPECT_EQ(selftest_hold_restore(&held), 0);
    EXPECT_EQ(test_read_file(dir + "/odd.jpg.velt/inside"), "kept");
}

TEST(SelftestHold, FreeingPutsNothingBack)
{
    const std::string dir = test_make_dir("hold-free");
    SELFTEST_HOLD held;
    selftest_hold_init(&held);
    EXPECT_EQ(selftest_hold_file(&held, (dir + "/settings.json").c_str()), 1);
    ASSERT_TRUE(test_write_file(dir + "/settings.json", "{}"));
    selftest_hold_free(&held);
    EXPECT_EQ(held.count, 0);
    EXPECT_EQ(test_read_file(dir + "/settings.json"), "{}");
}
