/* The real program opening a folder of many files at its start: a folder
 * of empty .jpg files (every one a photograph by its name, none readable)
 * and, last by name, two real camera JPEGs is recorded whole (the log
 * counts every file), the first frame comes before any file is indexed
 * (the log says how many waited and how many had begun), every file is
 * indexed afterwards (the sqlite3 tool reads the two cameras back from
 * the catalog while the program runs), and the status line gives the
 * reason of the first name under the cursor; the program then quits
 * cleanly. No time is asserted: the wait is bounded only so that a hang
 * fails. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramLargeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* What the sqlite3 tool reads from the catalog, trimmed. */
std::string catalog_read(const std::string &db, const std::string &sql)
{
    std::string out;
    display_run({"sqlite3", "-readonly", db, sql}, &out, nullptr, 60);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST_F(ProgramLargeFolder, AFolderOfManyEmptyFilesShowsAllOfThemInTheGridAndIndexesThemAfterTheFirstFrame)
{
    const int empty = 5000, files = empty + 2;
    ProgramRun run(VELT_PROGRAM, "large-folder");
    const std::string folder = test_make_dir("large-folder-photos");
    for (int i = 1; i <= empty; i++) {
        char name[32];
        snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
        ASSERT_TRUE(test_write_file(folder + name, "")) << name;
    }
    const std::string camera = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(camera.empty());
    ASSERT_TRUE(test_write_file(folder + "/IMG_05001.jpg", camera));
    ASSERT_TRUE(test_write_file(folder + "/IMG_05002.jpg", camera));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window(240);
    ASSERT_NE(window, 0ul) << run.err();
    EXPECT_NE(run.wait_log_prefix("first frame ", 300), "") << run.err();
    const std::string count = std::to_string(files);
    EXPECT_TRUE(run.wait_log("folder " + folder + ": " + count + " file(s)", 300)) << run.err();
    /* the file workers started on the folder only once the frame was up */
    EXPECT_TRUE(run.wait_log("indexing starts after the first frame: " + count + " file(s) waiting, 0 begun before it",
                             300))
        << run.err();
    const std::vector<std::string> said = run.log_messages();
    size_t frame_at = said.size(), start_at = said.size();
    for (size_t i = 0; i < said.size(); i++) {
        if (frame_at == said.size() && said[i].rfind("first frame ", 0) == 0) frame_at = i;
        if (start_at == said.size() && said[i].rfind("indexing starts after the first frame", 0) == 0) start_at = i;
    }
    EXPECT_LT(frame_at, start_at);
    /* and then every file was indexed: the two readable ones, last in the
     * queue, have their camera in the catalog; the empty ones stay rows */
    const std::string db = run.home() + "/.local/share/veltrano/catalog.db";
    const std::string cameras_sql = "SELECT name || ' ' || model FROM files WHERE indexed = 1 ORDER BY name;";
    const std::string want = "IMG_05001.jpg NIKON D90\nIMG_05002.jpg NIKON D90";
    std::string cameras;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (cameras != want && std::chrono::steady_clock::now() < deadline) cameras = catalog_read(db, cameras_sql);
    EXPECT_EQ(cameras, want);
    EXPECT_EQ(catalog_read(db, "SELECT count(*) FROM files;"), count);
    /* the cursor on the first name, whose reason the status line gives */
    EXPECT_TRUE(run.wait_log("status line: IMG_00001.jpg: the file is empty", 300)) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(300), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

} // namespace
