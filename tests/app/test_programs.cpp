/* The checks of the programs and the library the settings name: what may
 * be started and what may be loaded as code. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_settings.h"
#include "test_support.h"

namespace {

/* Sets PATH for its life. */
class ScopedPath {
public:
    // The old value is copied into old_ before setenv runs, because the text getenv points at may
    // change or go away once PATH is set. had_ keeps an unset PATH apart from an empty one.
    explicit ScopedPath(const std::string &value)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath()
    {
        // A PATH that was not set is removed again; putting back an empty string instead would
        // leave later tests with a variable that had not been there.
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool had_ = false;
    std::string old_;
};

// The mode is set with chmod after the write, because the umask does not touch it there. Given at
// creation, 0775 under a umask of 022 would become 0755, and the group-write cases would test
// nothing.
std::string make_file(const std::string &path, int mode)
{
    test_write_file(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), mode);
    return path;
}

} // namespace

TEST(SettingsPrograms, OnlyAbsoluteProgramsOrNamesOnAbsoluteFoldersRun)
{
    const std::string dir = test_make_dir("programs");
    const std::string tool = make_file(dir + "/velt-tool", 0755);
    make_file(dir + "/velt-plain", 0644);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Makes the relative cases real: from the test home, relative_dir does lead to velt-tool, so
    // those cases are refused for being relative and not for a missing file.
    ASSERT_EQ(chdir(test_home().c_str()), 0);
    // Cuts the home and the slash after it from dir, which holds only while test_make_dir makes
    // its folders below test_home().
    const std::string relative_dir = dir.substr(test_home().size() + 1);
    const struct {
        const char *what;
        std::string path_variable, name;
        int result;
        std::string out;
    } cases[] = {
        {"empty: the default", "/usr/bin", "", 0, ""},
        {"an absolute program", "/usr/bin", tool, 0, tool},
        {"a name on an absolute folder", "/nonexistent:" + dir, "velt-tool", 0, tool},
        {"a name only on a relative folder", relative_dir + ":.:/nonexistent", "velt-tool", -1, ""},
        {"a relative path", "/usr/bin", relative_dir + "/velt-tool", -1, ""},
        {"a file that is not executable", dir, "velt-plain", -1, ""},
        {"a folder", "/usr/bin", dir, -1, ""},
        {"missing", "/usr/bin", "/nonexistent/velt-tool", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedPath path(c.path_variable);
        // The buffer starts with a text, so an expected empty result shows that a refusal clears
        // it.
        char out[1024] = "x";
        EXPECT_EQ(settings_program_path(c.name.c_str(), out, sizeof out), c.result);
        EXPECT_EQ(std::string(out), c.out);
    }
    ASSERT_EQ(chdir(cwd), 0);
    // "/velt-tool" alone has 10 characters, so the path cannot fit in 8 bytes; this must fail and
    // not give a shortened path.
    char small[8];
    EXPECT_EQ(settings_program_path(tool.c_str(), small, sizeof small), -1);

    LogCapture log;
    char out[1024];
    EXPECT_STREQ(settings_program_or_default("dng_converter", "./dnglab", out, sizeof out), "");
    EXPECT_TRUE(log.has_message(
        "settings: dng_converter \"./dnglab\" is not a program that can be run, the default one is used"))
        << log.text();
    /* a program its group or others may write would run as this one: the
     * default runs instead, whoever hands it on */
    EXPECT_EQ(std::string(settings_program_or_default("curl_program", tool.c_str(), out, sizeof out)), tool);
    // 0775 lets the group write and 0757 lets others, and the owner may run both files. The
    // numbers appear in decimal in the trace and the file names: 509 and 495.
    for (int mode : {0775, 0757}) {
        SCOPED_TRACE(mode);
        const std::string open = make_file(dir + "/velt-open-" + std::to_string(mode), mode);
        log.clear();
        EXPECT_STREQ(settings_program_or_default("curl_program", open.c_str(), out, sizeof out), "");
        EXPECT_TRUE(log.has_message("settings: curl_program \"" + open + "\" (" + open +
                                    ") may be changed by others than its owner; it is not run, the default one is "
                                    "used"))
            << log.text();
    }
}

TEST(SettingsPrograms, ALibraryLoadsOnlyFromAFileOnlyItsOwnerCanChange)
{
    const std::string dir = test_make_dir("libraries");
    const struct {
        const char *what;
        std::string path;
        int mode; /* -1: no file made */
        // The result wanted from both functions, so settings_library_refusal gives 1 when there is
        // nothing to refuse.
        int usable;
        const char *why; /* what settings_library_refusal says */
    } cases[] = {
        {"none", "", -1, 1, ""},
        {"the owner's alone", dir + "/a.so", 0644, 1, ""},
        {"read-only", dir + "/b.so", 0444, 1, ""},
        {"group may write", dir + "/c.so", 0664, 0,
         "may be changed by others than its owner, and would run as this program"},
        {"others may write", dir + "/d.so", 0646, 0,
         "may be changed by others than its owner, and would run as this program"},
        {"relative", "e.so", -1, 0, "is not a full path, beginning with /"},
        {"missing", dir + "/f.so", -1, 0, "is not there"},
        {"a folder", dir, -1, 0, "is not a file"},
    };
    for (const auto &c : cases) {
        if (c.mode >= 0) make_file(c.path, c.mode);
        EXPECT_EQ(settings_library_usable(c.path.c_str()), c.usable) << c.what;
        // The start text shows that a usable library gets an empty reason written, and not a
        // buffer left as it was.
        char why[128] = "unset";
        EXPECT_EQ(settings_library_refusal(c.path.c_str(), why, sizeof why), c.usable) << c.what;
        EXPECT_STREQ(why, c.why) << c.what;
    }
    // Null is refused, unlike the empty path of the first case, which counts as usable because no
    // library is named.
    EXPECT_EQ(settings_library_usable(nullptr), 0);
    EXPECT_EQ(settings_library_refusal(nullptr, nullptr, 0), 0);
}
