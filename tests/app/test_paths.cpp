#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/download_settings.h"
#include "app/velt_paths.h"
#include "test_support.h"

namespace {

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Paths : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    std::string settings_dir() { return test_home() + "/.config/veltrano"; }
    std::string data_dir() { return test_home() + "/.local/share/veltrano"; }
};

} // namespace

TEST_F(Paths, SettingsFilesAndSubFolders)
{
    char buf[4096];
    ASSERT_EQ(settings_path(buf, sizeof buf, "settings.json"), 0);
    EXPECT_EQ(std::string(buf), settings_dir() + "/settings.json");
    EXPECT_TRUE(is_dir(settings_dir()));
    EXPECT_FALSE(test_exists(settings_dir() + "/settings.json"));

    ASSERT_EQ(settings_path(buf, sizeof buf, "cameras/."), 0);
    EXPECT_EQ(std::string(buf), settings_dir() + "/cameras/.");
    EXPECT_TRUE(is_dir(settings_dir() + "/cameras"));

    ASSERT_EQ(settings_path(buf, sizeof buf, NULL), 0);
    EXPECT_EQ(std::string(buf), settings_dir() + "/");
    ASSERT_EQ(user_data_path(buf, sizeof buf, "catalog.db"), 0);
    EXPECT_EQ(std::string(buf), data_dir() + "/catalog.db");
}

TEST_F(Paths, CacheFoldersAreCreated)
{
    char buf[4096];
    ASSERT_EQ(cache_path(buf, sizeof buf, ""), 0);
    EXPECT_EQ(std::string(buf), data_dir() + "/cache/");
    EXPECT_TRUE(is_dir(data_dir() + "/cache"));
    ASSERT_EQ(cache_path(buf, sizeof buf, "thumbs"), 0);
    EXPECT_EQ(std::string(buf), data_dir() + "/cache/thumbs/");
    EXPECT_TRUE(is_dir(data_dir() + "/cache/thumbs"));

    ASSERT_EQ(cache_file_path(buf, sizeof buf, "list.txt"), 0);
    EXPECT_EQ(std::string(buf), data_dir() + "/cache/list.txt");
    EXPECT_FALSE(test_exists(buf));
}

TEST_F(Paths, TooSmallBufferIsRefusedButTheFolderIsMade)
{
    LogCapture log;
    std::string full = settings_dir() + "/presets/.";
    std::vector<char> buf(full.size());
    EXPECT_EQ(settings_path(buf.data(), buf.size(), "presets/."), -1);
    EXPECT_TRUE(log.has_message("path does not fit in " + std::to_string(full.size()) +
                                " bytes: " + full))
        << log.text();
    EXPECT_TRUE(is_dir(settings_dir() + "/presets"));
    std::vector<char> exact(full.size() + 1);
    EXPECT_EQ(settings_path(exact.data(), exact.size(), "presets/."), 0);
    EXPECT_EQ(settings_path(NULL, 10, "x"), -1);
    EXPECT_EQ(settings_path(exact.data(), 0, "x"), -1);
}

TEST_F(Paths, DataPathBesideTheProgramOrInTheWorkingFolder)
{
    LogCapture log;
    char buf[4096];
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string work = test_make_dir("work");
    ASSERT_EQ(chdir(work.c_str()), 0);
    EXPECT_EQ(data_path(buf, sizeof buf, "fonts/DejaVuSans.ttf"), -1);
    EXPECT_EQ(log.text(), "");

    mkdir("data", 0755);
    mkdir("data/fonts", 0755);
    test_write_file("data/fonts/DejaVuSans.ttf", "font");
    ASSERT_EQ(data_path(buf, sizeof buf, "fonts/DejaVuSans.ttf"), 0);
    EXPECT_STREQ(buf, "data/fonts/DejaVuSans.ttf");
    EXPECT_EQ(data_path(buf, 10, "fonts/DejaVuSans.ttf"), -1);
    EXPECT_EQ(data_path(buf, sizeof buf, NULL), -1);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(DownloadSettings, DefaultsAndArguments)
{
    DOWNLOAD_SETTINGS s;
    download_settings_set("", 0, NULL);
    download_settings_get(&s);
    EXPECT_STREQ(s.curl_program, "curl");
    EXPECT_STREQ(s.max_time, "");
    EXPECT_STREQ(s.proxy, "");
    const char *argv[16] = {};
    EXPECT_EQ(download_settings_args(&s, argv, 3, 16), 3);

    download_settings_set("/usr/bin/curl", 600, "http://proxy.local:3128");
    download_settings_get(&s);
    EXPECT_STREQ(s.curl_program, "/usr/bin/curl");
    struct Case {
        int index, result;
        std::vector<std::string> added;
    } cases[] = {
        {10, 14, {"--max-time", "600", "--proxy", "http://proxy.local:3128"}},
        {13, 15, {"--max-time", "600"}},
        {14, 14, {}},
    };
    for (const Case &c : cases) {
        const char *args[16] = {};
        int n = download_settings_args(&s, args, c.index, 16);
        EXPECT_EQ(n, c.result) << c.index;
        std::vector<std::string> added;
        for (int i = c.index; i < n; i++) added.push_back(args[i]);
        EXPECT_EQ(added, c.added) << c.index;
        EXPECT_EQ(args[n], nullptr);
    }
    /* credentials never reach an argument vector */
    download_settings_set("/usr/bin/curl", 600, "http://user:secret@proxy.local:3128");
    download_settings_get(&s);
    const char *args[16] = {};
    EXPECT_EQ(download_settings_args(&s, args, 0, 16), 2);
    EXPECT_STREQ(args[0], "--max-time");
    EXPECT_STREQ(args[1], "600");
    EXPECT_EQ(args[2], nullptr);
    download_settings_set(NULL, -5, "");
    download_settings_get(&s);
    EXPECT_STREQ(s.curl_program, "curl");
    EXPECT_STREQ(s.max_time, "");
}

TEST(DownloadSettings, OverLongProgramIsRefusedNotCut)
{
    LogCapture log;
    download_settings_set("/opt/curl", 30, NULL);
    std::string long_path = "/opt/" + std::string(1100, 'c') + "/curl";
    download_settings_set(long_path.c_str(), 60, NULL);
    DOWNLOAD_SETTINGS s;
    download_settings_get(&s);
    EXPECT_STREQ(s.curl_program, "/opt/curl");
    EXPECT_STREQ(s.max_time, "60");
    EXPECT_TRUE(log.has_message(
        "downloads: the curl program path is longer than 1023 bytes, kept /opt/curl"));
}
