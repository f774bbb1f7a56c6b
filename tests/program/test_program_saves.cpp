/* What the photographer keeps is never lost on the real program:
 *
 * - One program per user: a second start on the same profile says
 *   "Veltrano is already running" on its standard error stream and in a
 *   message box (found on the display by its title, shot, and closed with
 *   Return), exits 1, and leaves every file of the first program's profile
 *   byte for byte as it was; without a display it says it and exits at
 *   once. A program killed without a word leaves the next start free.
 * - A full disk (a small tmpfs filled with dd) under the photograph and
 *   the user's data folder: the sidecar failure is said once with its
 *   cause and tried again at most once a second, a rating the catalog
 *   cannot keep and an export that cannot be written are told with the
 *   cause, the quit question says the edit is not written and why, and
 *   once there is room again the edit reaches the sidecar and the
 *   question says every edit is written.
 * - A symbolic link at the lock file's place is no lock: the program says
 *   why and does not start. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "small_disk.h"
#include "test_support.h"

namespace {

const std::string READY = "gui display size 1280x800";
const std::string ALREADY = "Veltrano is already running";

class ProgramSaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* Every file of a run's profile (settings, data with the catalog, cache)
 * and of its photographs with its bytes, by path. */
std::map<std::string, std::string> files_under(const std::string &home)
{
    std::map<std::string, std::string> files;
    for (const char *sub : {"/.config", "/.local/share", "/.cache", "/photos"})
        for (const auto &f : std::filesystem::recursive_directory_iterator(home + sub))
            if (f.is_regular_file()) files[f.path().string()] = test_read_file(f.path().string());
    return files;
}

/* The names of the files that differ between two listings. */
std::string changed(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
    std::string out;
    for (const auto &[path, bytes] : a)
        if (!b.count(path) || b.at(path) != bytes) out += path + " ";
    for (const auto &[path, bytes] : b)
        if (!a.count(path)) out += path + " (new) ";
    return out;
}

/* A run on the profile of another: the same home and folders. */
void share_profile(ProgramRun &run, const ProgramRun &owner)
{
    run.set_env("HOME", owner.home());
    run.set_env("XDG_CONFIG_HOME", owner.home() + "/.config");
    run.set_env("XDG_DATA_HOME", owner.home() + "/.local/share");
    run.set_env("XDG_CACHE_HOME", owner.home() + "/.cache");
}

/* The log lines of a run: level, time in seconds and message. */
struct LogLine {
    std::string level;
    long long when = 0;
    std::string message;
};

std::vector<LogLine> log_lines(const ProgramRun &run)
{
    std::vector<LogLine> lines;
    std::string text = run.err();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t c1 = line.find(':'), arrow = line.find("->");
        if (c1 == std::string::npos || arrow == std::string::npos || c1 > arrow) continue;
        size_t c2 = line.find(':', c1 + 1), space = line.find(' ', arrow);
        if (c2 == std::string::npos || space == std::string::npos) continue;
        LogLine l;
        l.level = line.substr(0, c1);
        l.when = atoll(line.substr(c1 + 1, c2 - c1 - 1).c_str());
        l.message = line.substr(space + 1);
        lines.push_back(l);
    }
    return lines;
}

int count_messages(const ProgramRun &run, const std::string &level, const std::string &message)
{
    int n = 0;
    for (const LogLine &l : log_lines(run)) n += l.level == level && l.message == message;
    return n;
}

/* Pixels of a rectangle of the shot that are far from its first pixel:
 * text and frame drawn on a plain ground. */
int ink(const Screenshot &shot, const DisplayGeometry &g)
{
    const auto ground = shot.pixel(g.x + 1, g.y + 1);
    int n = 0;
    for (int y = g.y; y < g.y + g.h; y += 2)
        for (int x = g.x; x < g.x + g.w; x += 2) {
            const auto p = shot.pixel(x, y);
            n += std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 90;
        }
    return n;
}

} // namespace

TEST_F(ProgramSaves, ASecondStartOnTheSameProfileSaysSoAndTouchesNothing)
{
    ProgramRun first(VELT_PROGRAM, "second-start-first");
    /* a profile with something in every place the second start could write */
    std::filesystem::create_directories(first.home() + "/.config/veltrano");
    ASSERT_TRUE(test_write_file(first.home() + "/.config/veltrano/settings.json", "{\n\t\"develop_keep\": 3\n}\n"));
    const std::string crw = first.photos() + "/canon-powershot-s40.crw";
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    edit->exposure = 0.5f;
    ASSERT_EQ(sidecar_write(crw.c_str(), edit, nullptr), SIDECAR_OK);
    delete edit;
    ASSERT_TRUE(first.start({"--accel=cpu"}));
    const unsigned long window = first.wait_window();
    ASSERT_NE(window, 0ul) << first.err();
    ASSERT_TRUE(first.wait_log(READY)) << first.err();
    ASSERT_TRUE(first.wait_log_prefix("catalog: ") != "") << first.err();
    const auto before = files_under(first.home());

    /* with a display: the message box, seen, shot and closed */
    ProgramRun second(VELT_PROGRAM, "second-start-second");
    share_profile(second, first);
    ASSERT_TRUE(second.start({"--accel=cpu", crw}));
    ASSERT_TRUE(second.wait_log("already running: told in a message box")) << second.err();
    const unsigned long box = display_find_shown_window("Veltrano", 30);
    ASSERT_NE(box, 0ul) << "no message box titled Veltrano; " << second.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(box, &g));
    EXPECT_GT(g.w, 100);
    EXPECT_GT(g.h, 50);
    Screenshot shot;
    bool drawn = false;
    for (int i = 0; i < 40 && !drawn; i++) drawn = shot.take("second-start-box") && ink(shot, g) > 50;
    EXPECT_TRUE(drawn) << "the box shows its text and button: " << shot.path();
    EXPECT_TRUE(second.running()) << "the box waits for the user";
    ASSERT_TRUE(display_focus(box));
    ASSERT_TRUE(display_key("Return"));
    EXPECT_EQ(second.wait_exit(120), 1) << second.err();
    EXPECT_NE(second.err().find(ALREADY + "\n"), std::string::npos) << second.err();
    EXPECT_TRUE(second.wait_log("already running: the message box was closed", 1)) << second.err();
    for (const std::string &m : second.log_messages()) {
        EXPECT_NE(m.rfind("catalog: ", 0), 0u) << m;
        EXPECT_EQ(m.find("settings"), std::string::npos) << m;
    }
    EXPECT_EQ(changed(before, files_under(first.home())), "") << "the first program's files are as they were";

    /* without a display: said on standard error, and over at once */
    ProgramRun third(VELT_PROGRAM, "second-start-third");
    share_profile(third, first);
    third.unset_env("DISPLAY");
    EXPECT_EQ(third.run({"--accel=cpu"}, 60), 1) << third.err();
    EXPECT_NE(third.err().find(ALREADY + "\n"), std::string::npos) << third.err();
    EXPECT_EQ(third.err().find("message box"), std::string::npos) << third.err();
    EXPECT_EQ(changed(before, files_under(first.home())), "");

    /* the first program still runs and quits as ever */
    EXPECT_TRUE(first.running());
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(first.wait_exit(120), 0) << first.err();

    /* a program killed without a word leaves the next start free */
    ProgramRun killed(VELT_PROGRAM, "second-start-killed");
    share_profile(killed, first);
    ASSERT_TRUE(killed.start({"--accel=cpu"}));
    ASSERT_TRUE(killed.wait_log(READY)) << killed.err();
    EXPECT_EQ(killed.wait_exit(0), -1) << "killed";
    ProgramRun next(VELT_PROGRAM, "second-start-next");
    share_profile(next, first);
    ASSERT_TRUE(next.start({"--accel=cpu"}));
    const unsigned long next_window = next.wait_window();
    ASSERT_NE(next_window, 0ul) << next.err();
    ASSERT_TRUE(next.wait_log(READY)) << next.err();
    EXPECT_EQ(next.err().find(ALREADY), std::string::npos);
    ASSERT_TRUE(display_focus(next_window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(next.wait_exit(120), 0) << next.err();
}

/* A symbolic link where the lock file belongs, even one pointing nowhere,
 * is no lock: the program does not start on it (a second one could not be
 * kept off the folder), says so with the true cause on standard error and
 * in a message box, exits 1, and makes nothing through the link. */
TEST_F(ProgramSaves, ALinkAtTheLocksPlaceIsNoLockAndTheProgramSaysWhyAndDoesNotStart)
{
    ProgramRun run(VELT_PROGRAM, "lock-link");
    const std::string config = run.home() + "/.config/veltrano", lock = config + "/veltrano.lock";
    const std::string target = test_make_dir("lock-link-target") + "/veltrano.lock";
    std::filesystem::create_directories(config);
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    const std::string cause = lock + " is a symbolic link, not a lock file; the lock is never taken through a "
                                     "link, so remove it and start again";

    ASSERT_TRUE(run.start({"--accel=cpu"}));
    ASSERT_TRUE(run.wait_log("no lock: told in a message box")) << run.err();
    const unsigned long box = display_find_shown_window("Veltrano", 30);
    ASSERT_NE(box, 0ul) << "no message box titled Veltrano; " << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(box, &g));
    Screenshot shot;
    bool drawn = false;
    for (int i = 0; i < 40 && !drawn; i++) drawn = shot.take("lock-link-box") && ink(shot, g) > 50;
    EXPECT_TRUE(drawn) << "the box shows its text: " << shot.path();
    ASSERT_TRUE(display_focus(box));
    ASSERT_TRUE(display_key("Return"));
    EXPECT_EQ(run.wait_exit(120), 1) << run.err();
    EXPECT_NE(run.err().find("Veltrano cannot start: the lock against a second Veltrano cannot be held: " + cause +
                             "\n"),
              std::string::npos)
        << run.err();
    for (const std::string &m : run.log_messages()) {
        EXPECT_NE(m, "gui display size 1280x800") << "the program went on";
        EXPECT_EQ(m.find("too many links"), std::string::npos) << m;
    }
    EXPECT_FALSE(test_exists(target)) << "nothing was made through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(lock)) << "the link is left as it was";

    /* without a display: said on standard error, and over at once */
    ProgramRun quiet(VELT_PROGRAM, "lock-link-quiet");
    share_profile(quiet, run);
    quiet.unset_env("DISPLAY");
    EXPECT_EQ(quiet.run({"--accel=cpu"}, 60), 1) << quiet.err();
    EXPECT_NE(quiet.err().find(cause), std::string::npos) << quiet.err();
    EXPECT_FALSE(test_exists(target));
}

namespace {

/* Clicks the Export dialog's Export button: the dialog is 460 x 524 under
 * a 28-pixel title bar, centred on the display, and the button stands
 * 262 pixels from its right edge, 464 below its top. */
bool click_export(const DisplayGeometry &g)
{
    const int wx = g.x + (g.w - 460) / 2, wy = g.y + (g.h - 524 - 28) / 2;
    const int x = wx + 460 - 262 + 40, y = wy + 28 + 464 + 11;
    return display_move_pointer(x - 20, y) && display_move_pointer(x, y) && display_button(1, true) &&
           display_button(1, false);
}

} // namespace

TEST_F(ProgramSaves, AFullDiskIsToldWithItsCauseOnceAndTheEditLandsWhenThereIsRoom)
{
    SmallDisk disk("program-disk", 8192);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    ProgramRun run(VELT_PROGRAM, "full-disk");
    const std::string photos = disk.path() + "/photos", data = disk.path() + "/data";
    std::filesystem::create_directories(photos);
    std::filesystem::create_directories(data);
    const std::string crw = photos + "/canon-powershot-s40.crw";
    ASSERT_TRUE(test_write_file(crw, test_read_file(run.photos() + "/canon-powershot-s40.crw")));
    run.set_env("XDG_DATA_HOME", data); /* catalog, recovery copies and caches on the small disk too */
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    const std::string written = "canon-powershot-s40.crw: sidecar written";
    ASSERT_TRUE(display_key("alt+Up"));
    ASSERT_TRUE(run.wait_log(written, 120)) << run.err();

    /* the disk fills: the next change is not written, and that is said
     * once, with its cause, then tried again at most once a second */
    ASSERT_TRUE(disk.fill());
    const std::string failed = crw + ": the sidecar could not be written: the disk is full";
    const std::string retried = "cannot write " + crw + ".velt: the disk is full";
    ASSERT_TRUE(display_key("alt+Up"));
    ASSERT_TRUE(run.wait_log(failed, 60)) << run.err();
    ASSERT_TRUE(run.wait_log("status: the sidecar could not be written: the disk is full", 120)) << run.err();
    ASSERT_NE(run.wait_log_match([&](const std::string &) { return count_messages(run, "DEBUG", retried) >= 3; }, 60),
              "")
        << run.err();
    std::vector<long long> times;
    for (const LogLine &l : log_lines(run))
        if (l.message == retried) times.push_back(l.when);
    ASSERT_GE(times.size(), 3u);
    EXPECT_GE(times[2] - times[0], 2) << "three retries take at least two seconds";
    EXPECT_EQ(count_messages(run, "ERR", failed), 1) << run.err();
    EXPECT_EQ(count_messages(run, "ERR", retried), 1) << "only the first failure is an error line";
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    const float kept = e->exposure;
    EXPECT_GT(kept, 0.0f) << "the first write is whole";

    /* the quit question while the write fails: the edit is told unwritten,
     * with the cause, and nothing claims it is written; Escape keeps the
     * program */
    const std::string asked = "quit question: Leave Veltrano?; The last edit of canon-powershot-s40.crw could not be "
                              "written: the disk is full. Quitting tries once more; if that fails too, the edit is "
                              "lost.";
    const std::string all_written = "quit question: Leave Veltrano?; Every edit is already written beside its "
                                    "photograph.";
    ASSERT_TRUE(display_key("ctrl+q"));
    EXPECT_TRUE(run.wait_log(asked, 120)) << run.err();
    EXPECT_EQ(count_messages(run, "NOTICE", all_written), 0) << run.err();
    ASSERT_TRUE(display_key("Escape"));
    EXPECT_TRUE(run.running());

    /* in the grid, 5: the catalog cannot keep it, and says why */
    ASSERT_TRUE(display_key("g"));
    ASSERT_TRUE(display_key("5"));
    EXPECT_TRUE(run.wait_log("status: the rating could not be kept: the disk is full", 120)) << run.err();

    /* an export to the photograph's folder on the full disk */
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export(g));
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 1 of 1 photograph could not be exported: the disk is "
                             "full.",
                             180))
        << run.err();
    ASSERT_TRUE(display_key("Return")); /* the notice's OK */

    /* room again: the edit reaches the sidecar, and that is said once */
    ASSERT_TRUE(disk.make_room());
    ASSERT_TRUE(run.wait_log(crw + ": the sidecar is written again", 120)) << run.err();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_GT(e->exposure, kept);
    delete e;
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(count_messages(run, "NOTICE", crw + ": the sidecar is written again"), 1);
    EXPECT_EQ(count_messages(run, "NOTICE", all_written), 1) << "asked once more, with room: " << run.err();
    EXPECT_EQ(count_messages(run, "NOTICE", asked), 1) << run.err();
}
