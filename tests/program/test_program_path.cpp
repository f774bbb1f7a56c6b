/* Programs planted in the working folder never run, whatever PATH says:
 * the real program is started from a folder holding executables named
 * after what the libraries it uses and the programs it starts look up
 * (dbus-launch for GLib's session bus, xdg-mime, run-mailcap and the
 * browsers for xdg-open), with PATH ":/usr/bin:/bin", whose empty entry
 * names that folder. It starts, and hands a frame to the desktop's opener
 * (Edit in an external editor, Ctrl+Shift+E, without an editor set): the
 * opener runs to its end (the browser named by BROWSER, an absolute path
 * elsewhere, leaves its own mark) and no planted program leaves a mark. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* An executable script at path that leaves a mark file (its name and
 * arguments) in marks once it is whole: written aside, then renamed. */
bool plant(const std::string &path, const std::string &marks)
{
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string mark = marks + "/" + name;
    const std::string script = "#!/bin/sh\n/bin/echo \"" + name + " $*\" > '" + mark + ".part' && /bin/mv '" + mark +
                               ".part' '" + mark + "'\nexit 0\n";
    return test_write_file(path, script) && chmod(path.c_str(), 0755) == 0;
}

std::vector<std::string> marks_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST_F(ProgramPath, ProgramsPlantedInTheWorkingFolderNeverRun)
{
    ProgramRun run(VELT_PROGRAM, "planted");
    const std::string planted = run.home() + "/work", marks = run.home() + "/marks", opened = run.home() + "/opened";
    const std::string elsewhere = run.home() + "/elsewhere", no_handlers = run.home() + "/no-handlers";
    for (const std::string &d : {planted, marks, opened, elsewhere, no_handlers})
        std::filesystem::create_directories(d);
    for (const char *name : {"dbus-launch", "xdg-mime", "run-mailcap", "mimeopen", "x-www-browser", "www-browser",
                             "firefox", "chromium", "gio", "xdg-open", "exiftool", "ffprobe", "ffmpeg", "curl"})
        ASSERT_TRUE(plant(planted + "/" + name, marks));
    /* the browser xdg-open ends with: an absolute path, outside that folder */
    ASSERT_TRUE(plant(elsewhere + "/browser", opened));
    run.set_working_folder(planted);
    run.set_env("PATH", ":/usr/bin:/bin");
    run.set_env("BROWSER", elsewhere + "/browser");
    /* the opener's choice is the test's own: no desktop file, association
     * list or mail-capability entry hands the frame to a real program, and
     * no desktop session sends it to that desktop's own opener */
    run.set_env("XDG_DATA_DIRS", no_handlers);
    run.set_env("XDG_CONFIG_DIRS", no_handlers);
    for (const char *desktop : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
        run.unset_env(desktop);
    run.unset_env("DBUS_SESSION_BUS_ADDRESS"); /* GLib would look for dbus-launch */

    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    EXPECT_TRUE(run.wait_log("PATH: 1 empty or relative entry left out, programs are looked for in /usr/bin:/bin", 1))
        << run.err();

    /* the frame goes to the desktop's opener, which ends at the browser */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("ctrl+shift+e"));
    EXPECT_NE(run.wait_log_prefix("status: opened canon-powershot-s40", 180), "") << run.err();
    const std::string browser_mark = opened + "/browser";
    for (int i = 0; i < 1200 && !test_exists(browser_mark); i++) al_rest(0.1);
    EXPECT_TRUE(test_exists(browser_mark)) << "xdg-open ran to its end";

    EXPECT_EQ(marks_in(marks), std::vector<std::string>{}) << "no planted program ran";
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(marks_in(marks), std::vector<std::string>{}) << "no planted program ran";
}
