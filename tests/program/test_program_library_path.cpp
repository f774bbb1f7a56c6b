/* Nothing planted in the working folder runs or loads, whatever the search
 * lists say: the real program is started from a folder holding a library
 * under the OpenCL loader's name (which notes when it is loaded) and
 * executables named after what the program, its libraries and xdg-open
 * look up, with LD_LIBRARY_PATH "/x:" (what "/x:$LD_LIBRARY_PATH" gives
 * when it was unset: its empty entry names that folder) and PATH
 * "/proc/self/cwd:/usr/bin:/bin" (an absolute entry that is that folder).
 * OpenCL starts from the system's own loader; a frame handed to the
 * desktop's opener reaches the browser that BROWSER names, which sees a
 * library path without the empty entry and a PATH without the working
 * folder; no planted program leaves a mark. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "display_test.h"
#include "pocl_cache.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramLibraryPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* An executable script at path that runs body, then leaves a mark file in
 * marks (the script's name, then what body printed) once it is whole. */
bool script(const std::string &path, const std::string &marks, const std::string &body)
{
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string mark = marks + "/" + name;
    const std::string text = "#!/bin/sh\n{ /bin/echo \"" + name + " $*\"; " + body + "; } > '" + mark +
                             ".part' && /bin/mv '" + mark + ".part' '" + mark + "'\nexit 0\n";
    return test_write_file(path, text) && chmod(path.c_str(), 0755) == 0;
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST_F(ProgramLibraryPath, NothingPlantedInTheWorkingFolderLoadsOrRuns)
{
    ProgramRun run(VELT_PROGRAM, "planted-library");
    const std::string planted = run.home() + "/work", marks = run.home() + "/marks", opened = run.home() + "/opened";
    const std::string elsewhere = run.home() + "/elsewhere", no_handlers = run.home() + "/no-handlers";
    for (const std::string &d : {planted, marks, opened, elsewhere, no_handlers})
        std::filesystem::create_directories(d);
    std::error_code ec;
    std::filesystem::copy_file(VELT_PLANTED_LIBRARY, planted + "/libOpenCL.so.1", ec);
    ASSERT_FALSE(ec) << ec.message();
    for (const char *name : {"dbus-launch", "xdg-mime", "run-mailcap", "mimeopen", "x-www-browser", "www-browser",
                             "firefox", "chromium", "gio", "xdg-open", "curl"})
        ASSERT_TRUE(script(planted + "/" + name, marks, "true"));
    /* the browser xdg-open ends with says what search lists it was given */
    ASSERT_TRUE(script(elsewhere + "/browser", opened,
                       "/bin/echo \"LD_LIBRARY_PATH=${LD_LIBRARY_PATH-unset}\"; /bin/echo \"PATH=$PATH\""));
    ASSERT_TRUE(test_write_file(run.home() + "/mailcap", ""));
    const std::string library_mark = run.home() + "/library-loaded";
    PoclCacheLock cache(VELT_POCL_CACHE); /* kernels built by earlier runs */
    run.set_env("POCL_CACHE_DIR", VELT_POCL_CACHE);
    run.set_env("VELT_PLANTED_MARK", library_mark);
    run.set_working_folder(planted);
    run.set_env("LD_LIBRARY_PATH", "/nonexistent-lib:");
    run.set_env("PATH", "/proc/self/cwd:/usr/bin:/bin");
    run.set_env("BROWSER", elsewhere + "/browser");
    run.set_env("MAILCAPS", run.home() + "/mailcap"); /* no mailcap entry hands the frame on */
    run.set_env("XDG_DATA_DIRS", no_handlers);       /* nor a desktop file */
    run.unset_env("XDG_CURRENT_DESKTOP");
    run.unset_env("DBUS_SESSION_BUS_ADDRESS"); /* GLib would look for dbus-launch */

    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(run.start({"--accel=opencl", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 180), "") << run.err();
    EXPECT_TRUE(run.wait_log("PATH: 1 empty or relative entry left out, programs are looked for in /usr/bin:/bin", 1))
        << run.err();
    EXPECT_TRUE(run.wait_log("LD_LIBRARY_PATH: 1 empty or relative entry left out for the programs started, which "
                             "look for libraries in /nonexistent-lib",
                             1))
        << run.err();
    /* OpenCL was tried, from the system's loader */
    const std::string loader = run.wait_log_prefix("opencl: the loader ", 120);
    EXPECT_EQ(loader.rfind("opencl: the loader is /", 0), 0u) << loader << run.err();
    EXPECT_EQ(loader.find(planted), std::string::npos) << loader;
    EXPECT_FALSE(test_exists(library_mark)) << test_read_file(library_mark);

    /* the frame goes to the desktop's opener, which ends at the browser */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("ctrl+shift+e"));
    EXPECT_NE(run.wait_log_prefix("status: opened canon-powershot-s40", 180), "") << run.err();
    const std::string browser_mark = opened + "/browser";
    for (int i = 0; i < 1200 && !test_exists(browser_mark); i++) al_rest(0.1);
    const std::string seen = test_read_file(browser_mark);
    EXPECT_NE(seen.find("\nLD_LIBRARY_PATH=/nonexistent-lib\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << seen;

    EXPECT_EQ(files_in(marks), std::vector<std::string>{}) << "no planted program ran";
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(files_in(marks), std::vector<std::string>{}) << "no planted program ran";
    EXPECT_FALSE(test_exists(library_mark)) << "the planted library was loaded";
}
