/* The real program's Delete and Remove questions answered after a click
 * elsewhere: the question stays up while the tree opens another folder or
 * the grid's cursor moves, and its button then acts on what it named -
 * that folder or photograph goes to the trash (or for good), and the one
 * clicked meanwhile stays on disk; a photograph renamed while the question
 * is up is said to be no longer there. Where the tree's rows, the "Remove..."
 * button, the grid's cells and the question's button are is read from the
 * program's debug log. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

class ProgramQuestions : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

struct AskedRect {
    float x = 0, y = 0, w = 0, h = 0;
    float extra[2] = {0, 0}; /* what the line says after the rectangle */
};

/* The latest rectangle the program logged after prefix, with up to two
 * numbers after it read by more (a sscanf format for them, "" none). */
bool latest_logged_rect(const ProgramRun &run, const std::string &prefix, const char *more, AskedRect *r)
{
    const std::vector<std::string> log = run.log_messages();
    for (auto m = log.rbegin(); m != log.rend(); ++m) {
        if (m->rfind(prefix, 0) != 0) continue;
        const std::string format = std::string("%f %f %f %f") + more;
        int want = 4;
        for (const char *c = more; *c; c++) want += *c == '%';
        return sscanf(m->c_str() + prefix.size(), format.c_str(), &r->x, &r->y, &r->w, &r->h, &r->extra[0],
                      &r->extra[1]) == want;
    }
    return false;
}

/* The question's confirm button, once the question whose first line is
 * first is up. */
bool asked_button(ProgramRun &run, const std::string &first, AskedRect *r)
{
    const std::string said = run.wait_log_match(
        [&](const std::string &m) {
            return m.rfind("confirm button ", 0) == 0 && m.size() > first.size() &&
                   m.compare(m.size() - first.size() - 2, std::string::npos, ": " + first) == 0;
        },
        60);
    return !said.empty() &&
           sscanf(said.c_str() + strlen("confirm button "), "%f %f %f %f", &r->x, &r->y, &r->w, &r->h) == 4;
}

/* A left click at (x, y) of the program's display. */
bool press_at(const DisplayGeometry &g, float x, float y)
{
    return display_move_pointer(g.x + (int)x, g.y + (int)y) && display_button(1, true) && display_button(1, false);
}

bool press_middle(const DisplayGeometry &g, const AskedRect &r)
{
    return press_at(g, r.x + r.w / 2, r.y + r.h / 2);
}

bool copy_d90_jpeg(const std::string &to)
{
    std::error_code ec;
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", to, ec);
    return !ec;
}

} // namespace

TEST_F(ProgramQuestions, RemoveAnsweredAfterAClickOnAnotherFolderRemovesTheFolderItNamed)
{
    ProgramRun run(VELT_PROGRAM, "question-remove");
    const std::string a = run.home() + "/A", b = run.home() + "/B";
    ASSERT_TRUE(std::filesystem::create_directory(a));
    ASSERT_TRUE(std::filesystem::create_directory(b));
    ASSERT_TRUE(copy_d90_jpeg(b + "/b-1.jpg"));
    ASSERT_TRUE(copy_d90_jpeg(b + "/b-2.jpg"));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", a}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + a + ": 0 file(s)", 120)) << run.err();
    ASSERT_NE(run.wait_log_prefix("remove folder button ", 60), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    AskedRect remove, tree, confirm;
    ASSERT_TRUE(latest_logged_rect(run, "remove folder button ", "", &remove)) << run.err();
    ASSERT_TRUE(press_middle(g, remove));
    ASSERT_TRUE(asked_button(run, "Remove A?", &confirm)) << run.err();

    /* the tree's rows: Home, then its folders A, B, photos, tmp */
    ASSERT_TRUE(latest_logged_rect(run, "folder tree ", ", rows of %f from row %f", &tree)) << run.err();
    const float row = tree.extra[0], first = tree.extra[1];
    ASSERT_GT(row, 0.0f);
    ASSERT_TRUE(press_at(g, tree.x + tree.w / 2, tree.y + (2 - first) * row + row / 2));
    ASSERT_TRUE(run.wait_log("folder " + b + ": 2 file(s)", 60)) << run.err();

    ASSERT_TRUE(press_middle(g, confirm));
    const std::string trash = run.home() + "/.local/share/Trash";
    EXPECT_TRUE(run.wait_log("remove: " + a + " moved to " + trash + "/files/A", 60)) << run.err();
    EXPECT_TRUE(run.wait_log("status: A removed", 60)) << run.err();
    EXPECT_FALSE(test_exists(a));
    EXPECT_TRUE(std::filesystem::is_directory(trash + "/files/A"));
    EXPECT_TRUE(test_exists(b + "/b-1.jpg"));
    EXPECT_TRUE(test_exists(b + "/b-2.jpg"));
    EXPECT_FALSE(test_exists(trash + "/files/B"));

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

TEST_F(ProgramQuestions, DeleteAnsweredAfterAClickOnAnotherPhotographDeletesThePhotographItNamed)
{
    struct Case {
        const char *name;
        int for_good;
    } const cases[] = {{"question-delete", 0}, {"question-delete-for-good", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run(VELT_PROGRAM, c.name);
        const std::string dir = run.photos(), a = dir + "/a-d90.jpg", other = dir + "/c-fd200.jpg";
        std::filesystem::remove(dir + "/canon-powershot-s40.crw");
        ASSERT_TRUE(copy_d90_jpeg(a));
        ASSERT_TRUE(copy_d90_jpeg(other));
        /* edits of their own, so that the develop view says which it opened */
        EDIT_PARAMS *edit = new EDIT_PARAMS();
        edit_params_init(edit);
        edit->exposure = 0.5f;
        ASSERT_EQ(sidecar_write_edit(a.c_str(), edit), SIDECAR_OK);
        ASSERT_EQ(sidecar_write_edit(other.c_str(), edit), SIDECAR_OK);
        delete edit;
        const std::string config = run.home() + "/.config/veltrano";
        std::filesystem::create_directories(config);
        const std::string settings =
            "{\n\t\"velt_settings\": 1,\n\t\"delete_permanently\": " + std::to_string(c.for_good) + "\n}\n";
        ASSERT_TRUE(test_write_file(config + "/settings.json", settings));

        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log("folder " + dir + ": 2 file(s)", 120)) << run.err();
        ASSERT_TRUE(run.wait_log("a-d90.jpg: opened with its saved edit", 120)) << run.err();
        ASSERT_NE(run.wait_log_prefix("grid cell 0 ", 60), "") << run.err();
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(window, &g));
        ASSERT_TRUE(display_focus(window));

        ASSERT_TRUE(display_key("Delete"));
        AskedRect confirm, cell;
        ASSERT_TRUE(asked_button(run, "Delete a-d90.jpg?", &confirm)) << run.err();
        ASSERT_TRUE(latest_logged_rect(run, "grid cell 0 ", ", the next %f below", &cell)) << run.err();
        ASSERT_GT(cell.extra[0], 0.0f) << "one column";
        ASSERT_TRUE(press_at(g, cell.x + cell.w / 2, cell.y + cell.extra[0] + cell.h / 2));
        ASSERT_TRUE(run.wait_log("c-fd200.jpg: opened with its saved edit", 60)) << run.err();

        ASSERT_TRUE(press_middle(g, confirm));
        EXPECT_TRUE(run.wait_log("status: 1 photograph deleted", 60)) << run.err();
        EXPECT_TRUE(run.wait_log("folder " + dir + ": 1 file(s)", 60)) << run.err();
        const std::string trash = run.home() + "/.local/share/Trash/files";
        EXPECT_FALSE(test_exists(a));
        EXPECT_FALSE(test_exists(a + ".velt"));
        EXPECT_EQ(test_exists(trash + "/a-d90.jpg"), !c.for_good);
        EXPECT_TRUE(test_exists(other));
        EXPECT_TRUE(test_exists(other + ".velt"));
        EXPECT_FALSE(test_exists(trash + "/c-fd200.jpg"));

        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    }
}

TEST_F(ProgramQuestions, DeleteAnsweredAfterThePhotographWasRenamedSaysItIsNoLongerThere)
{
    ProgramRun run(VELT_PROGRAM, "question-delete-renamed");
    const std::string dir = run.photos(), a = dir + "/a-d90.jpg", renamed = dir + "/b-d90.jpg";
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    ASSERT_TRUE(copy_d90_jpeg(a));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 1 file(s)", 120)) << run.err();
    ASSERT_NE(run.wait_log_prefix("grid cell 0 ", 60), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    ASSERT_TRUE(display_key("Delete"));
    AskedRect confirm;
    ASSERT_TRUE(asked_button(run, "Delete a-d90.jpg?", &confirm)) << run.err();
    std::filesystem::rename(a, renamed);
    ASSERT_TRUE(press_middle(g, confirm));
    EXPECT_TRUE(run.wait_log("status: nothing was deleted: a-d90.jpg is no longer there", 60)) << run.err();
    EXPECT_TRUE(test_exists(renamed)) << "the renamed photograph stays";
    EXPECT_FALSE(test_exists(run.home() + "/.local/share/Trash/files/b-d90.jpg"));

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
