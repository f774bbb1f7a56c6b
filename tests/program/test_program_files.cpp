/* The real program deleting a photograph from the keyboard: Delete on the
 * grid's photograph asks, Return answers, and the file, its sidecar and
 * the trash's information file land in the run's own trash, the grid read
 * again without it. */
#include <gtest/gtest.h>

#include <string>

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
