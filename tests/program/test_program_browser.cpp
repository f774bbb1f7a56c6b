/* The real program's folder tests: --selftest-tree (a folder outside home
 * is revealed, a folder made and removed by another program shows and
 * goes, and the parent is shown when the open folder goes) and
 * --selftest-search (every folder finds the copy this folder lacks). Both
 * must run, not skip, and leave nothing behind in the run's TMPDIR. */
#include <gtest/gtest.h>

#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    static bool has(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(ProgramBrowser, TheTreeFollowsFoldersMadeAndRemovedOutside)
{
    ProgramRun run(VELT_PROGRAM, "tree");
    EXPECT_EQ(run.run({"--accel=cpu", "--selftest-tree", run.photos()}, 90), 0) << run.out() << run.err();
    const std::string out = run.out();
    EXPECT_FALSE(has(out, "SKIP")) << out;
    EXPECT_FALSE(has(out, "FAIL")) << out;
    EXPECT_TRUE(has(out, "tree: 2 root(s)\n  root: " + run.home() + "\n  root: /\n")) << out;
    EXPECT_TRUE(has(out, "tree: pointing at " + run.photos() + "\n")) << out;
    EXPECT_TRUE(has(out, "tree: a folder made outside the program appeared\n")) << out;
    EXPECT_TRUE(has(out, "tree: removed, it went\n")) << out;
    EXPECT_TRUE(has(out, "tree: the folder on show removed, now at " + run.home() + "/tmp\n")) << out;
    EXPECT_TRUE(has(out, "tree: ok\n")) << out;
}

TEST_F(ProgramBrowser, ASearchOverEveryFolderFindsTheCopyThisFolderLacks)
{
    ProgramRun run(VELT_PROGRAM, "search");
    EXPECT_EQ(run.run({"--accel=cpu", "--selftest-search", run.photos()}, 90), 0) << run.out() << run.err();
    const std::string out = run.out();
    EXPECT_TRUE(has(out, "search: \"zzsearchprobe\" finds 0 here and 1 in every folder, at " + run.home() +
                             "/tmp/veltrano-search-test/zzsearchprobe.crw\n"))
        << out;
    EXPECT_TRUE(has(out, "search: All folders | 1 of 1 (1 hidden) | zzsearchprobe.crw")) << out;
    EXPECT_TRUE(has(out, "search: ok\n")) << out;
    EXPECT_FALSE(test_exists(run.home() + "/tmp/veltrano-search-test"));
}

} // namespace
