/* The real program deleting a photograph from the keyboard: Delete on the
 * grid's photograph asks, Return answers, and the file, its sidecar and
 * the trash's information file land in the run's own trash, the grid read
 * again without it; a photograph changed on disk since the folder was
 * read stays, and the status line says why. Also a folder named on the
 * command line through a link: opened and recorded under its own path,
 * with the rows an older version kept under the link's spelling. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "catalog/catalog.h"
#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

class ProgramFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

std::string sqlite(const std::string &db, const std::string &query)
{
    std::string out;
    display_run({"sqlite3", "-readonly", db, query}, &out, nullptr, 60);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace

TEST_F(ProgramFiles, DeleteAndReturnSendThePhotographWithItsSidecarToTheTrash)
{
    ProgramRun run(VELT_PROGRAM, "delete");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    edit->exposure = 0.5f;
    ASSERT_EQ(sidecar_write_edit(crw.c_str(), edit), SIDECAR_OK);
    delete edit;
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos()}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + run.photos() + ": 1 file(s)", 120)) << run.err();
    ASSERT_TRUE(display_focus(window));

    ASSERT_TRUE(display_key("Delete"));
    ASSERT_TRUE(display_key("Return"));
    const std::string trash = run.home() + "/.local/share/Trash";
    EXPECT_TRUE(run.wait_log("delete: " + crw + " moved to " + trash + "/files/canon-powershot-s40.crw", 60))
        << run.err();
    EXPECT_TRUE(run.wait_log("folder " + run.photos() + ": 0 file(s)", 60)) << run.err();
    EXPECT_FALSE(test_exists(crw));
    EXPECT_FALSE(test_exists(crw + ".velt"));
    EXPECT_TRUE(test_exists(trash + "/files/canon-powershot-s40.crw"));
    EXPECT_TRUE(test_exists(trash + "/files/canon-powershot-s40.crw.velt"));
    const std::string info = test_read_file(trash + "/info/canon-powershot-s40.crw.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + crw + "\nDeletionDate=", 0), 0u) << info;
}

TEST_F(ProgramFiles, APhotographChangedOnDiskIsLeftAndTheStatusLineSaysWhy)
{
    ProgramRun run(VELT_PROGRAM, "delete-changed");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos()}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + run.photos() + ": 1 file(s)", 120)) << run.err();
    ASSERT_TRUE(display_focus(window));
    /* a geotagger writes into it after the folder was read */
    struct utimbuf when = {1500000000, 1500000000};
    ASSERT_EQ(utime(crw.c_str(), &when), 0);

    ASSERT_TRUE(display_key("Delete"));
    ASSERT_TRUE(display_key("Return"));
    EXPECT_TRUE(run.wait_log("status: nothing was deleted: canon-powershot-s40.crw changed on disk since the folder "
                             "was read; it is shown as it is now, delete it again to remove it",
                             60))
        << run.err();
    EXPECT_TRUE(test_exists(crw));
    ASSERT_TRUE(display_key("Delete"));
    ASSERT_TRUE(display_key("Return"));
    EXPECT_TRUE(run.wait_log("status: 1 photograph deleted", 60)) << run.err();
    EXPECT_FALSE(test_exists(crw));
}

TEST_F(ProgramFiles, AFolderNamedThroughALinkIsRecordedUnderItsOwnPath)
{
    ProgramRun run(VELT_PROGRAM, "linked");
    const std::string own = std::filesystem::canonical(run.photos()).string(), link = run.home() + "/linked";
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    /* the rating an older version kept under the link's spelling */
    const std::string data = run.home() + "/.local/share/veltrano", db = data + "/catalog.db";
    std::filesystem::create_directories(data);
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t folder = 0;
    ASSERT_EQ(catalog_folder_id(cat, link.c_str(), &folder), CATALOG_OK);
    CATALOG_ENTRY e{};
    e.folder_id = folder;
    snprintf(e.name, sizeof e.name, "canon-powershot-s40.crw");
    ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
    ASSERT_EQ(catalog_set_rating(cat, e.id, 4), CATALOG_OK);
    catalog_close(&cat);

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", link}));
    ASSERT_NE(run.wait_window(), 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + own + ": 1 file(s)", 120)) << run.err();
    EXPECT_EQ(sqlite(db, "SELECT d.path || '|' || f.name || '|' || f.rating FROM files f JOIN folders d ON "
                         "d.id=f.folder_id WHERE f.version=0;"),
              own + "|canon-powershot-s40.crw|4");
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM folders WHERE path='" + link + "';"), "0");
}
