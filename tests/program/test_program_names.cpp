/* The real program, run without the rights of root, over what a user
 * without them meets: a folder that can be listed but not searched keeps
 * the rating given before (the sqlite3 tool reads it from catalog.db), the
 * grid shows it with its three stars and a fresh such folder says why it
 * shows nothing; and photographs of the longest names a folder entry holds
 * (255 bytes, a JPEG and a RAW) are listed, rated, opened, edited and
 * exported, the files checked on disk and by ImageMagick. */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

/* Where the empty grid writes its words, within the main window of 1280 by
 * 800 in the default layout: a band across the grid's middle. */
#define GRID_WORDS_X 190
#define GRID_WORDS_Y 370
#define GRID_WORDS_W 210
#define GRID_WORDS_H 64

class ProgramNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    static bool said(const ProgramRun &run, const std::string &message)
    {
        for (const std::string &m : run.log_messages())
            if (m == message) return true;
        return false;
    }
};

/* One suite each, so that each has the time of a suite of its own. */
class ProgramFolderRights : public ProgramNames {};
class ProgramLongNames : public ProgramNames {};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string tool(const std::vector<std::string> &argv)
{
    std::string out;
    display_run(argv, &out, nullptr, 60);
    return trimmed(out);
}

/* The catalog's rating of a file as the sqlite3 tool reads it, once it is
 * what is wanted or after 300 reads. */
std::string rating_of(const std::string &db, const std::string &name, const std::string &want)
{
    std::string got;
    for (int i = 0; i < 300 && got != want; i++)
        got = tool({"sqlite3", "-readonly", db, "SELECT rating FROM files WHERE name = '" + name + "';"});
    return got;
}

bool copy_shared(const std::string &from, const std::string &to)
{
    return test_write_file(to, test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/" + from));
}

/* The number of separate runs of columns holding a pixel of the bright
 * star colour: one per bright star of a cell. */
int bright_stars(const Screenshot &shot)
{
    std::vector<bool> column(shot.width(), false);
    for (int x = 0; x < shot.width(); x++)
        for (int y = 0; y < shot.height() && !column[x]; y++)
            if (shot.near(x, y, 235, 200, 90, 12)) column[x] = true;
    int runs = 0;
    for (int x = 0; x < shot.width(); x++)
        if (column[x] && (x == 0 || !column[x - 1])) runs++;
    return runs;
}

/* Screenshots until one shows n bright stars, for at most 30 of them. */
int wait_bright_stars(int n, const std::string &name)
{
    int seen = -1;
    for (int i = 0; i < 30 && seen != n; i++) {
        Screenshot shot;
        if (!shot.take(name)) continue;
        seen = bright_stars(shot);
    }
    return seen;
}

/* Clicks the Export dialog's Export button (as the photographer's road
 * test does): the dialog is 460 x 524 under a 28-pixel title bar, centred
 * on the display, and the button stands 262 pixels from its right edge,
 * 464 below its top. */
bool click_export(const DisplayGeometry &g)
{
    const int wx = g.x + (g.w - 460) / 2, wy = g.y + (g.h - 524 - 28) / 2;
    const int x = wx + 460 - 262 + 40, y = wy + 28 + 464 + 11;
    return display_move_pointer(x - 20, y) && display_move_pointer(x, y) && display_button(1, true) &&
           display_button(1, false);
}

} // namespace

TEST_F(ProgramFolderRights, AFolderThatCannotBeSearchedKeepsItsRatingAndSaysSo)
{
    ProgramRun run(VELT_PROGRAM, "noexec");
    const std::string why = run.run_unprivileged();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string dir = run.home() + "/noexec", fresh = run.home() + "/closed";
    const std::string db = run.home() + "/.local/share/veltrano/catalog.db";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
    ASSERT_TRUE(copy_shared("jpeg/nikon-d90.jpg", dir + "/inside.jpg"));
    ASSERT_TRUE(copy_shared("jpeg/nikon-d90.jpg", fresh + "/never.jpg"));

    /* 3 on the photograph while the folder is open to its owner */
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + dir + ": ", 120), "folder " + dir + ": 1 file(s)") << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("3"));
    EXPECT_EQ(rating_of(db, "inside.jpg", "3"), "3");
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();

    /* readable, not searchable: the row and its stars stay, nothing gone */
    ASSERT_EQ(chmod(dir.c_str(), 0600), 0);
    ASSERT_EQ(chmod(fresh.c_str(), 0600), 0);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + dir + ": ", 120), "folder " + dir + ": 0 file(s)") << run.err();
    EXPECT_TRUE(said(run, "folder " + dir + " cannot be searched: permission denied")) << run.err();
    EXPECT_EQ(wait_bright_stars(3, "noexec-grid"), 3);
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("gone from folder"), std::string::npos) << run.err();
    EXPECT_EQ(rating_of(db, "inside.jpg", "3"), "3");

    /* a folder never opened: the grid's words say why it shows nothing */
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", fresh}));
    window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + fresh + ": ", 120), "folder " + fresh + ": 0 file(s)") << run.err();
    EXPECT_TRUE(said(run, "folder " + fresh + " cannot be searched: permission denied")) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    long differ = -1;
    for (int i = 0; i < 30 && differ != 0; i++) {
        Screenshot shot;
        if (!shot.take("closed-grid")) continue;
        differ = shot.compare_golden(g.x + GRID_WORDS_X, g.y + GRID_WORDS_Y, GRID_WORDS_W, GRID_WORDS_H,
                                     "program_folder_not_searchable.png");
    }
    EXPECT_EQ(differ, 0);
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();

    /* searchable again: the same rating */
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + dir + ": ", 120), "folder " + dir + ": 1 file(s)") << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(tool({"sqlite3", "-readonly", db, "SELECT name, rating FROM files;"}), "inside.jpg|3");
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, run.user()) << "the catalog was written by the user the program ran as";
}

namespace {

/* The middle of the folder tree's highlighted row: in the tree's band at
 * the window's left, below the menu and the filter bars (75 pixels), the
 * tallest run of rows of one colour that is neither the tree's own
 * background (its most common colour) nor black; -1 when there is none. */
int tree_selected_row(const Screenshot &shot, const DisplayGeometry &g)
{
    const int x = g.x + 3;
    std::map<std::array<int, 3>, int> count;
    for (int y = g.y + 75; y < g.y + g.h - 100; y++) count[shot.pixel(x, y)]++;
    std::array<int, 3> back{-1, -1, -1};
    int most = 0;
    for (const auto &[colour, n] : count)
        if (n > most) most = n, back = colour;
    int best = -1, best_run = 0;
    for (int y = g.y + 75; y < g.y + g.h - 100;) {
        const std::array<int, 3> c = shot.pixel(x, y);
        int end = y;
        while (end < g.y + g.h - 100 && shot.pixel(x, end) == c) end++;
        if (c != back && c != std::array<int, 3>{0, 0, 0} && end - y > best_run && end - y < 60)
            best_run = end - y, best = (y + end) / 2;
        y = end;
    }
    return best_run >= 10 ? best : -1;
}

} // namespace

/* A folder that can be entered but not listed (mode 311), chosen in the
 * folder tree after another: the grid shows none of the other folder's
 * photographs under its name but says why it is empty. */
TEST_F(ProgramFolderRights, AFolderThatCannotBeListedShowsEmptyAndSaysSo)
{
    ProgramRun run(VELT_PROGRAM, "nolist");
    const std::string why = run.run_unprivileged();
    if (!why.empty()) GTEST_SKIP() << why;
    /* the tree lists the home's folders: "locked", then "open" (and the
     * rest after them); the photographs folder goes, so that "open" comes
     * straight after "locked" */
    const std::string open = run.home() + "/open", locked = run.home() + "/locked";
    std::filesystem::remove_all(run.photos());
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    ASSERT_TRUE(copy_shared("jpeg/nikon-d90.jpg", open + "/inside.jpg"));
    ASSERT_TRUE(copy_shared("jpeg/nikon-d90.jpg", locked + "/hidden.jpg"));
    ASSERT_EQ(chmod(locked.c_str(), 0311), 0);

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", open}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + open + ": ", 120), "folder " + open + ": 1 file(s)") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* the tree's row of the open folder takes the keyboard (a click on the
     * folder already open changes nothing), and the one above it is chosen */
    Screenshot shot;
    int row = -1;
    ASSERT_TRUE(shot.take_until("nolist-tree", [&](const Screenshot &s) { return (row = tree_selected_row(s, g)) > 0; }))
        << shot.path();
    ASSERT_TRUE(display_move_pointer(g.x + 60, row - 20) && display_move_pointer(g.x + 60, row) &&
                display_button(1, true) && display_button(1, false));
    ASSERT_TRUE(display_key("Up"));

    EXPECT_TRUE(run.wait_log("folder " + locked + " cannot be read: permission denied", 120)) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + locked + ": ", 60), "folder " + locked + ": 0 file(s)") << run.err();
    /* the grid says why, where the other folder's photograph stood */
    long differ = -1;
    for (int i = 0; i < 30 && differ != 0; i++) {
        Screenshot grid;
        if (!grid.take("nolist-grid")) continue;
        differ = grid.compare_golden(g.x + GRID_WORDS_X, g.y + GRID_WORDS_Y, GRID_WORDS_W, GRID_WORDS_H,
                                     "program_folder_not_listed.png");
    }
    EXPECT_EQ(differ, 0);
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(60), 0) << run.err();
}

TEST_F(ProgramLongNames, PhotographsOfTheLongestNamesAreListedRatedOpenedEditedAndExported)
{
    ProgramRun run(VELT_PROGRAM, "long-names");
    const std::string why = run.run_unprivileged();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string dir = run.home() + "/long";
    const std::string db = run.home() + "/.local/share/veltrano/catalog.db";
    const std::string jpg = std::string(251, 'A') + ".jpg", raw = std::string(251, 'B') + ".CR2";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(copy_shared("jpeg/nikon-d90.jpg", dir + "/" + jpg));
    ASSERT_TRUE(copy_shared("raw/canon-powershot-s40.crw", dir + "/" + raw));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_EQ(run.wait_log_prefix("folder " + dir + ": ", 120), "folder " + dir + ": 2 file(s)") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* 3 on the JPEG, 4 on the RAW beside it */
    ASSERT_TRUE(display_key("3"));
    EXPECT_EQ(rating_of(db, jpg, "3"), "3");
    ASSERT_TRUE(display_key("Right"));
    ASSERT_TRUE(display_key("4"));
    EXPECT_EQ(rating_of(db, raw, "4"), "4");
    EXPECT_EQ(rating_of(db, jpg, "3"), "3");

    /* the RAW in the loupe, a stop brighter: its sidecar holds the edit */
    ASSERT_TRUE(display_key("Return"));
    ASSERT_EQ(display_run({"/usr/bin/xdotool", "key", "--delay", "50", "alt+Up", "alt+Up", "alt+Up"}), 0);
    ASSERT_TRUE(run.wait_log(raw + ": sidecar written", 120)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit((dir + "/" + raw).c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->exposure, 1.0, 0.01);
    delete e;
    std::vector<std::string> sidecars;
    for (const std::string &name : test_list_dir(dir))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".velt") == 0) sidecars.push_back(name);
    ASSERT_EQ(sidecars.size(), 1u);
    EXPECT_EQ(sidecars[0].size(), 255u);
    EXPECT_EQ(sidecars[0].rfind(std::string(233, 'B') + "~", 0), 0u) << sidecars[0];

    /* exported beside it under its whole name */
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export(g));
    const std::string raw_out = dir + "/" + std::string(251, 'B') + ".jpg";
    EXPECT_NE(run.wait_log_prefix("exported " + raw + " to " + raw_out + ", ", 180), "") << run.err();
    ASSERT_TRUE(test_exists(raw_out)) << run.err();
    EXPECT_EQ(tool({"identify", "-format", "%w %h", raw_out}), "2312 1720");

    /* back in the grid, the JPEG: its own name is taken, so the copy is
     * numbered and its name cut to fit, ending in "~" and the first 16 hex
     * digits of the whole name's SHA-256 (as sha256sum gives them) */
    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(display_key("g"));
    ASSERT_TRUE(display_key("Left"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export(g));
    const std::string jpg_out = dir + "/" + std::string(232, 'A') + "~599045be2b36ed4a-1.jpg";
    EXPECT_NE(run.wait_log_prefix("exported " + jpg + " to " + jpg_out + ", ", 180), "") << run.err();
    ASSERT_TRUE(test_exists(jpg_out)) << run.err();
    EXPECT_EQ(tool({"identify", "-format", "%w %h", jpg_out}),
              tool({"identify", "-format", "%w %h", dir + "/" + jpg}));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("gone from folder"), std::string::npos) << run.err();
    struct stat st;
    ASSERT_EQ(stat(jpg_out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, run.user()) << "the export was written by the user the program ran as";
}
