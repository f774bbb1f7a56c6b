#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "q_log.h"
#include "q_module.h"
#include "test_support.h"

TEST(PlatformPaths, BasenameCases)
{
    struct Case {
        const char *path, *base;
    } cases[] = {
        {"C:\\photos\\a.jpg", "a.jpg"}, {"photos/a.jpg", "a.jpg"}, {"a.jpg", "a.jpg"},
        {"photos/", ""},                {"/", ""},                  {"mixed/dir\\b.cr2", "b.cr2"},
    };
    for (const Case &c : cases) EXPECT_STREQ(platform_basename(c.path), c.base) << c.path;
    EXPECT_EQ(platform_basename(NULL), nullptr);
}

TEST(PlatformPaths, DirnameCases)
{
    struct Case {
        const char *path;
        size_t size;
        int rc;
        const char *folder;
    } cases[] = {
        {"a/b/c.jpg", 64, 0, "a/b"}, {"/c.jpg", 64, 0, "/"},   {"dir/", 64, 0, "dir"},
        {"C:\\x.jpg", 64, 0, "C:"},  {"x.jpg", 64, -1, ""},    {"/a.jpg", 1, -1, ""},
        {"/a.jpg", 2, 0, "/"},       {"ab/c", 3, 0, "ab"},     {"ab/c", 2, -1, ""},
        {"", 64, -1, ""},
    };
    for (const Case &c : cases) {
        char buf[64] = "";
        EXPECT_EQ(platform_dirname(c.path, buf, c.size), c.rc) << c.path << " size " << c.size;
        EXPECT_STREQ(buf, c.folder) << c.path << " size " << c.size;
    }
    char buf[8];
    EXPECT_EQ(platform_dirname(NULL, buf, sizeof buf), -1);
    EXPECT_EQ(platform_dirname("a/b", NULL, 8), -1);
    EXPECT_EQ(platform_dirname("a/b", buf, 0), -1);
}

/* What the interface shows of a name: UTF-8 as it is, every other byte
 * (and control bytes) as \xhh, a backslash doubled, so that two names
 * never look alike; a cut never splits a character or an escape. */
TEST(PlatformPaths, DisplayNamesEscapeWhatIsNotUtf8)
{
    struct Case {
        const char *name;
        size_t size;
        const char *shown;
        size_t used;
    } cases[] = {
        {"a.jpg", 64, "a.jpg", 5},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg", 64, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg", 18},
        {"\xff.jpg", 64, "\\xff.jpg", 5},
        {"\xfe.jpg", 64, "\\xfe.jpg", 5},
        {"\\xff.jpg", 64, "\\\\xff.jpg", 8},             /* the same letters, typed: told apart */
        {"a\\b.jpg", 64, "a\\\\b.jpg", 7},
        {"line\nbreak\x7f.jpg", 64, "line\\x0abreak\\x7f.jpg", 15},
        {"\xc0\x80.jpg", 64, "\\xc0\\x80.jpg", 6},        /* an overlong NUL */
        {"\xed\xa0\x80.jpg", 64, "\\xed\\xa0\\x80.jpg", 7}, /* a surrogate */
        {"\xf4\x90\x80\x80", 64, "\\xf4\\x90\\x80\\x80", 4}, /* past U+10FFFF */
        {"caf\xc3", 64, "caf\\xc3", 4},                       /* cut short by the end */
        {"\xe9t\xe9.jpg", 64, "\\xe9t\\xe9.jpg", 7},         /* Latin-1 */
        {"\xff\xff", 6, "\\xff", 1},                          /* the second escape does not fit */
        {"ab\xc3\xa9", 4, "ab", 2},                            /* nor does the character */
        {"ab\xc3\xa9", 5, "ab\xc3\xa9", 4},
        {"", 8, "", 0},
    };
    for (const Case &c : cases) {
        char out[64];
        memset(out, '#', sizeof out);
        EXPECT_EQ(platform_display_name(c.name, out, c.size), c.used) << c.name;
        EXPECT_STREQ(out, c.shown) << c.name;
    }
    char out[8] = "x";
    EXPECT_EQ(platform_display_name(NULL, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(platform_display_name("a", NULL, 8), 0u);
}

TEST(PlatformFiles, LinksOfAnyLengthOpenAndRemove)
{
    std::string dir = test_make_dir("links");
    std::string target = dir + "/target";
    mkdir(target.c_str(), 0755);
    std::string long_name = dir + "/" + std::string(200, 'l');
    ASSERT_EQ(platform_symlink_dir(target.c_str(), long_name.c_str()), 0);
    EXPECT_EQ(platform_is_symlink(long_name.c_str()), 1);
    EXPECT_EQ(platform_is_symlink(target.c_str()), 0);
    EXPECT_EQ(platform_is_symlink((dir + "/missing").c_str()), 0);
    EXPECT_EQ(platform_is_symlink(""), 0);
    EXPECT_EQ(platform_is_symlink(NULL), 0);

    std::string file = target + "/f.txt";
    FILE *f = platform_fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    EXPECT_EQ(platform_fopen(file.c_str(), "this-mode-is-too-long"), nullptr);
    EXPECT_EQ(platform_fopen((dir + "/" + std::string(5000, 'p')).c_str(), "rb"), nullptr);
    EXPECT_EQ(platform_remove(file.c_str()), 0);
    EXPECT_EQ(platform_remove(file.c_str()), -1);
}

TEST(PlatformQuiet, OnTwiceThenOffRestoresStandardError)
{
    std::string dir = test_make_dir("quiet");
    std::string path = dir + "/stderr.txt";
    fflush(stderr);
    int original = dup(STDERR_FILENO);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);

    fputs("before ", stderr);
    EXPECT_EQ(platform_quiet_stderr(1), 0);
    fputs("hidden ", stderr);
    EXPECT_EQ(platform_quiet_stderr(1), 0);
    fputs("hidden-again ", stderr);
    EXPECT_EQ(platform_quiet_stderr(0), 0);
    fputs("after", stderr);
    EXPECT_EQ(platform_quiet_stderr(0), 0);
    fflush(stderr);

    dup2(original, STDERR_FILENO);
    close(original);
    EXPECT_EQ(test_read_file(path), "before after");
}

/* While one thread silences standard error (a library loading), the log
 * lines of the others still reach it, in order, and the log's own
 * descriptor is not handed to the programs started. */
TEST(PlatformQuiet, TheLogKeepsADescriptorOfItsOwn)
{
    std::string path = test_make_dir("quiet-log") + "/stderr.txt";
    fflush(stderr);
    FILE *was = log_get_file();
    const int was_level = log_get_level();
    int original = dup(STDERR_FILENO);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);

    ASSERT_EQ(platform_log_own_stderr(), 0);
    FILE *own = log_get_file();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(fileno(own), STDERR_FILENO);
    EXPECT_NE(fcntl(fileno(own), F_GETFD) & FD_CLOEXEC, 0);
    log_set_level(LOG_NOTICE);
    q_log(LOG_NOTICE, "first line");
    EXPECT_EQ(platform_quiet_stderr(1), 0);
    fputs("the library's noise\n", stderr);
    std::thread other([] { q_log(LOG_NOTICE, "a line of another thread"); });
    other.join();
    EXPECT_EQ(platform_quiet_stderr(0), 0);
    q_log(LOG_NOTICE, "last line");
    fflush(stderr);

    set_log_file_fd(was ? was : stderr);
    fclose(own);
    log_set_level(was_level);
    dup2(original, STDERR_FILENO);
    close(original);
    const std::string text = test_read_file(path);
    EXPECT_EQ(text.find("noise"), std::string::npos) << text;
    const size_t first = text.find(" first line\n"), other_line = text.find(" a line of another thread\n"),
                 last = text.find(" last line\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(other_line, std::string::npos) << text;
    EXPECT_NE(last, std::string::npos) << text;
    EXPECT_TRUE(first < other_line && other_line < last) << text;
}

TEST(PlatformTrash, MovesIntoTheHomeTrashWithInformation)
{
    std::string dir = test_make_dir("trash src");
    std::string trash = test_home() + "/.local/share/Trash";
    std::string first = dir + "/IMG 1%.jpg";
    test_write_file(first, "first");
    char message[256] = "junk";
    time_t before = time(NULL);
    ASSERT_EQ(platform_trash(first.c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(std::string(message), trash + "/files/IMG 1%.jpg") << "where it went";
    EXPECT_FALSE(test_exists(first));
    EXPECT_EQ(test_read_file(trash + "/files/IMG 1%.jpg"), "first");

    std::string info = test_read_file(trash + "/info/IMG 1%.jpg.trashinfo");
    std::string encoded = dir;
    size_t sp = encoded.find(' ');
    encoded.replace(sp, 1, "%20");
    std::string expect_head = "[Trash Info]\nPath=" + encoded + "/IMG%201%25.jpg\nDeletionDate=";
    ASSERT_EQ(info.compare(0, expect_head.size(), expect_head), 0) << info;
    std::string date = info.substr(expect_head.size());
    ASSERT_EQ(date.size(), 20u) << date;
    struct tm tm = {};
    ASSERT_NE(strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S\n", &tm), nullptr);
    tm.tm_isdst = -1;
    EXPECT_LE(std::labs((long)(mktime(&tm) - before)), 5L);

    /* The same name again gets a free one; the first stays. */
    test_write_file(first, "second");
    ASSERT_EQ(platform_trash(first.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), trash + "/files/IMG 1%.jpg.2");
    EXPECT_EQ(test_read_file(trash + "/files/IMG 1%.jpg"), "first");
    EXPECT_EQ(test_read_file(trash + "/files/IMG 1%.jpg.2"), "second");
    EXPECT_TRUE(test_exists(trash + "/info/IMG 1%.jpg.2.trashinfo"));

    /* A folder goes whole. */
    std::string folder = dir + "/shoot";
    mkdir(folder.c_str(), 0755);
    test_write_file(folder + "/a.cr2", "a");
    ASSERT_EQ(platform_trash(folder.c_str(), message, sizeof message), 0);
    EXPECT_EQ(test_read_file(trash + "/files/shoot/a.cr2"), "a");
}

/* The volume-trash tests share /dev/shm/.Trash-$uid, and CTest may run
 * them at once in two processes: each holds a lock on /dev/shm itself
 * while it runs. */
class ShmTurn {
public:
    ShmTurn() : fd_(open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~ShmTurn()
    {
        if (fd_ >= 0) close(fd_);
    }
    ShmTurn(const ShmTurn &) = delete;
    ShmTurn &operator=(const ShmTurn &) = delete;

private:
    int fd_;
};

/* A file on another volume than the home goes to that volume's own trash
 * at its top, $topdir/.Trash-$uid, made 0700, with a Path= relative to the
 * top; a link is trashed as the link and its target stays. */
TEST(PlatformTrash, AnotherVolumeUsesTheTrashAtItsTop)
{
    struct stat home_st, shm_st;
    if (stat(test_home().c_str(), &home_st) != 0 || stat("/dev/shm", &shm_st) != 0 ||
        home_st.st_dev == shm_st.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/shm on another file system than the tests' home";
    ShmTurn turn;
    const std::string top = "/dev/shm";
    const std::string trash = top + "/.Trash-" + std::to_string(getuid());
    struct stat was;
    const bool trash_was_there = lstat(trash.c_str(), &was) == 0;
    char tmpl[] = "/dev/shm/velt-trash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, leaf = dir.substr(top.size() + 1);
    const std::string file = dir + "/a b.jpg";
    test_write_file(file, "on the volume");
    const std::string target = dir + "/target.txt";
    test_write_file(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), (dir + "/link").c_str()), 0);

    char message[512] = "junk";
    ASSERT_EQ(platform_trash(file.c_str(), message, sizeof message), 0) << message;
    const std::string went = message;
    EXPECT_EQ(went.compare(0, trash.size() + 7, trash + "/files/"), 0) << went;
    EXPECT_EQ(test_read_file(went), "on the volume");
    EXPECT_FALSE(test_exists(file));
    struct stat st;
    ASSERT_EQ(lstat(trash.c_str(), &st), 0);
    if (!trash_was_there) {
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    const std::string unique = went.substr(trash.size() + 7);
    const std::string info = test_read_file(trash + "/info/" + unique + ".trashinfo");
    const std::string head = "[Trash Info]\nPath=" + leaf + "/a%20b.jpg\n";
    EXPECT_EQ(info.compare(0, head.size(), head), 0) << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;

    ASSERT_EQ(platform_trash((dir + "/link").c_str(), message, sizeof message), 0) << message;
    const std::string link_went = message;
    struct stat link_st;
    EXPECT_EQ(lstat(link_went.c_str(), &link_st), 0);
    EXPECT_TRUE(S_ISLNK(link_st.st_mode));
    EXPECT_EQ(test_read_file(target), "kept");

    for (const std::string &w : {went, link_went}) {
        unlink(w.c_str());
        unlink((trash + "/info/" + w.substr(trash.size() + 7) + ".trashinfo").c_str());
    }
    unlink(target.c_str());
    rmdir(dir.c_str());
    if (!trash_was_there) {
        rmdir((trash + "/files").c_str());
        rmdir((trash + "/info").c_str());
        rmdir(trash.c_str());
    }
}

/* A volume trash that is not this user's own folder (here a link to one)
 * is refused, and the file stays where it was. */
TEST(PlatformTrash, AVolumeTrashThatIsALinkIsRefused)
{
    struct stat home_st, shm_st;
    if (stat(test_home().c_str(), &home_st) != 0 || stat("/dev/shm", &shm_st) != 0 ||
        home_st.st_dev == shm_st.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/shm on another file system than the tests' home";
    ShmTurn turn;
    const std::string trash = "/dev/shm/.Trash-" + std::to_string(getuid());
    struct stat was;
    if (lstat(trash.c_str(), &was) == 0) GTEST_SKIP() << trash << " exists already";
    char tmpl[] = "/dev/shm/velt-trash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, elsewhere = dir + "/elsewhere";
    mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), trash.c_str()), 0);
    const std::string file = dir + "/x.jpg";
    test_write_file(file, "x");
    char message[256];
    EXPECT_EQ(platform_trash(file.c_str(), message, sizeof message), -1);
    EXPECT_EQ(std::string(message).rfind("the volume's trash folder cannot be used", 0), 0u) << message;
    EXPECT_EQ(test_read_file(file), "x");
    EXPECT_TRUE(test_list_dir(elsewhere).empty());
    unlink(trash.c_str());
    unlink(file.c_str());
    rmdir(elsewhere.c_str());
    rmdir(dir.c_str());
}

TEST(PlatformTrash, Refusals)
{
    char message[128] = "junk";
    EXPECT_EQ(platform_trash("", message, sizeof message), -1);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(platform_trash(NULL, message, sizeof message), -1);
    std::string missing = test_home() + "/no-such-photo.jpg";
    EXPECT_EQ(platform_trash(missing.c_str(), message, sizeof message), -1);
    EXPECT_STREQ(message, "cannot find the file: No such file or directory");
    EXPECT_EQ(platform_trash(missing.c_str(), NULL, 0), -1);
}

TEST(PlatformFolders, FontsPicturesDrivesAndProfile)
{
    char slots[4][PLATFORM_FOLDER_SLOT];
    std::string user_fonts = test_home() + "/.local/share/fonts";
    int before = platform_font_dirs(slots, 4);
    mkdir((test_home() + "/.local").c_str(), 0755);
    mkdir((test_home() + "/.local/share").c_str(), 0755);
    mkdir(user_fonts.c_str(), 0755);
    int n = platform_font_dirs(slots, 4);
    ASSERT_EQ(n, before + 1);
    EXPECT_EQ(std::string(slots[n - 1]), user_fonts);
    if (n == 2) {
        EXPECT_STREQ(slots[0], "/usr/share/fonts");
        EXPECT_EQ(platform_font_dirs(slots, 1), 1);
        EXPECT_STREQ(slots[0], "/usr/share/fonts");
    }
    EXPECT_EQ(platform_font_dirs(slots, 0), 0);

    char pictures[256];
    ASSERT_EQ(platform_pictures_dir(pictures, sizeof pictures), 0);
    EXPECT_EQ(std::string(pictures), test_home() + "/Pictures");
    mkdir((test_home() + "/.config").c_str(), 0755);
    test_write_file(test_home() + "/.config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    ASSERT_EQ(platform_pictures_dir(pictures, sizeof pictures), 0);
    EXPECT_EQ(std::string(pictures), test_home() + "/Bilder");
    EXPECT_EQ(platform_pictures_dir(pictures, 4), -1);
    EXPECT_STREQ(pictures, "");
    unlink((test_home() + "/.config/user-dirs.dirs").c_str());

    /* the file system's root first; volumes under /media/$USER follow */
    char drives[2][PLATFORM_DRIVE_SLOT];
    EXPECT_GE(platform_drives(drives, 2), 1);
    EXPECT_STREQ(drives[0], "/");
    EXPECT_EQ(platform_drives(drives, 0), 0);

    const char *display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsigned char *profile = (unsigned char *)1;
    size_t size = 9;
    EXPECT_EQ(platform_monitor_profile(&profile, &size), 0);
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(size, 0u);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(PlatformMisc, NameLocaltimeAndKeyboardWithoutDevices)
{
    EXPECT_STREQ(platform_name(), "linux");
    EXPECT_EQ(platform_path_separator(), '/');
    EXPECT_EQ(platform_modifiers(), 0);
    EXPECT_EQ(platform_keymap_changed(), 0);

    setenv("TZ", "UTC", 1);
    tzset();
    int64_t when = 1700000000;
    struct tm tm;
    ASSERT_EQ(platform_localtime(&when, &tm), 0);
    EXPECT_EQ(tm.tm_year + 1900, 2023);
    EXPECT_EQ(tm.tm_mon + 1, 11);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_hour, 22);
    EXPECT_EQ(tm.tm_min, 13);
    EXPECT_EQ(tm.tm_wday, 2);
    EXPECT_EQ(platform_localtime(NULL, &tm), -1);
    EXPECT_EQ(platform_localtime(&when, NULL), -1);

    EXPECT_EQ(platform_load_lock(1), 0);
    EXPECT_EQ(platform_load_lock(0), 0);
}

/* A search path keeps only its absolute entries, in order: an empty entry
 * (leading, trailing or doubled ':') and a relative one name the working
 * folder, where a planted program would be found first. */
TEST(PlatformSearchPath, OnlyAbsoluteEntriesAreKept)
{
    struct Case {
        const char *path;
        int dropped;
        const char *kept;
    } cases[] = {
        {"/usr/bin:/bin", 0, "/usr/bin:/bin"},
        {":/usr/bin:/bin", 1, "/usr/bin:/bin"},
        {"/usr/bin:/bin:", 1, "/usr/bin:/bin"},
        {"/usr/bin::/bin", 1, "/usr/bin:/bin"},
        {".:bin:/usr/bin:./tools:/bin:..", 4, "/usr/bin:/bin"},
        {"", 1, PLATFORM_SAFE_PATH},
        {":", 2, PLATFORM_SAFE_PATH},
        {"bin", 1, PLATFORM_SAFE_PATH},
        {nullptr, 0, PLATFORM_SAFE_PATH},
        {"/opt/my tools:/usr/bin", 0, "/opt/my tools:/usr/bin"},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(platform_clean_search_path(c.path, out, sizeof out), c.dropped) << (c.path ? c.path : "(unset)");
        EXPECT_STREQ(out, c.kept) << (c.path ? c.path : "(unset)");
    }
    char small[10];
    EXPECT_EQ(platform_clean_search_path("/usr/bin:/usr/local/bin", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(platform_clean_search_path("/usr/bin:/usr/local/bin", small, 0), -1);
}

/* The process's own PATH is rewritten, so that what it starts inherits the
 * clean one; an unset PATH is set, since GLib would search "." then. */
TEST(PlatformSearchPath, TheProcessPathIsCleanedInPlace)
{
    const char *was = getenv("PATH");
    const std::string saved = was ? was : "";
    setenv("PATH", ":/usr/bin:.:/bin", 1);
    EXPECT_EQ(platform_clean_path_env(), 2);
    EXPECT_STREQ(getenv("PATH"), "/usr/bin:/bin");
    EXPECT_EQ(platform_clean_path_env(), 0) << "a clean PATH stays";
    EXPECT_STREQ(getenv("PATH"), "/usr/bin:/bin");
    unsetenv("PATH");
    EXPECT_EQ(platform_clean_path_env(), 0);
    EXPECT_STREQ(getenv("PATH"), PLATFORM_SAFE_PATH);
    if (was)
        setenv("PATH", saved.c_str(), 1);
    else
        unsetenv("PATH");
}

/* An absolute entry that reaches the working folder (or a folder in it)
 * through a link follows the working folder as an empty entry does, and is
 * left out; the folder named as it is stays, as written for that folder. */
TEST(PlatformSearchPath, EntriesReachingTheWorkingFolderThroughALinkAreLeftOut)
{
    char real[4096];
    ASSERT_NE(realpath(test_make_dir("search-path-work").c_str(), real), nullptr);
    const std::string work = real; /* named as it is, through no link */
    const std::string link = test_make_dir("search-path-links") + "/to-work";
    ASSERT_EQ(mkdir((work + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(work.c_str(), link.c_str()), 0);
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    struct Case {
        std::string path;
        int dropped;
        std::string kept;
    } cases[] = {
        {"/proc/self/cwd:/usr/bin:/bin", 1, "/usr/bin:/bin"},
        {"/usr/bin:/proc/self/cwd/:/bin", 1, "/usr/bin:/bin"},
        {"/proc/self/cwd/bin:/usr/bin", 1, "/usr/bin"},
        {"/proc/thread-self/cwd", 1, PLATFORM_SAFE_PATH},
        {link + ":/usr/bin", 1, "/usr/bin"},
        {link + "/bin:/usr/bin", 1, "/usr/bin"},
        {work + ":" + work + "/bin/:/usr/bin", 0, work + ":" + work + "/bin/:/usr/bin"},
        {"/proc/self/cwd/../x:/usr/bin", 0, "/proc/self/cwd/../x:/usr/bin"}, /* not there: nothing to reach */
    };
    for (const Case &c : cases) {
        char out[512];
        EXPECT_EQ(platform_clean_search_path(c.path.c_str(), out, sizeof out), c.dropped) << c.path;
        EXPECT_EQ(std::string(out), c.kept) << c.path;
    }

    /* the library path of the children: the same entries go, and with
     * none kept it is unset */
    const char *had = getenv("LD_LIBRARY_PATH");
    const std::string saved = had ? had : "";
    setenv("LD_LIBRARY_PATH", ("/opt/lib::lib:/proc/self/cwd:" + link + ":/usr/lib").c_str(), 1);
    EXPECT_EQ(platform_clean_library_path_env(), 4);
    EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/opt/lib:/usr/lib");
    EXPECT_EQ(platform_clean_library_path_env(), 0) << "a clean list stays";
    EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/opt/lib:/usr/lib");
    setenv("LD_LIBRARY_PATH", ":", 1);
    EXPECT_EQ(platform_clean_library_path_env(), 2);
    EXPECT_EQ(getenv("LD_LIBRARY_PATH"), nullptr);
    EXPECT_EQ(platform_clean_library_path_env(), 0) << "unset stays unset";
    EXPECT_EQ(getenv("LD_LIBRARY_PATH"), nullptr);
    if (had)
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    ASSERT_EQ(chdir(was), 0);
}

/* A bare library name is looked up only where nothing planted in the
 * working folder can be: the absolute entries of LD_LIBRARY_PATH that do
 * not reach it, the system's folders and the caller's last folder; never
 * through an empty or relative entry, which the dynamic loader would take
 * for the working folder. */
TEST(PlatformLibraries, ABareNameIsNeverOpenedFromTheWorkingFolder)
{
    char real[4096];
    ASSERT_NE(realpath(test_make_dir("library-work").c_str(), real), nullptr);
    const std::string work = real, kept = test_make_dir("library-kept"), last = test_make_dir("library-last");
    const std::string name = "libveltprobe.so";
    ASSERT_EQ(mkdir((work + "/rel").c_str(), 0755), 0);
    for (const std::string &folder : {work, work + "/rel", kept, last}) {
        ASSERT_TRUE(test_write_file(folder + "/" + name, test_read_file(VELT_TEST_MODULE)));
        ASSERT_EQ(chmod((folder + "/" + name).c_str(), 0644), 0);
    }
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    const char *had = getenv("LD_LIBRARY_PATH");
    const std::string saved = had ? had : "";
    setenv("LD_LIBRARY_PATH", (":rel:/proc/self/cwd:.:" + kept + ":" + kept).c_str(), 1);
    /* the machine's loader configuration is the next test's */
    _platform_set_loader_conf((work + "/no-ld.so.conf").c_str(), -1);

    char folders[32][PLATFORM_FOLDER_SLOT];
    const int n = platform_library_folders(1, last.c_str(), folders, 32);
    ASSERT_GE(n, 3);
    EXPECT_EQ(std::string(folders[0]), kept) << "the absolute entry, once";
    EXPECT_EQ(std::string(folders[n - 1]), last);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(folders[i][0], '/') << folders[i];
        EXPECT_EQ(std::string(folders[i]).find(work), std::string::npos) << folders[i];
    }
    const int system = platform_library_folders(0, NULL, folders, 32);
    EXPECT_EQ(system, n - 2) << "the system's folders alone";
    EXPECT_EQ(std::string(folders[system - 1]), "/lib");
    EXPECT_EQ(platform_library_folders(1, "relative/last", folders, 32), n - 1);
    EXPECT_EQ(platform_library_folders(1, NULL, folders, 1), 1);

    char opened[4096] = "x";
    Q_MODULE *m = platform_open_library(name.c_str(), 1, NULL, NULL, NULL, opened, sizeof opened);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(std::string(opened), kept + "/" + name);
    q_module_close(&m);
    m = platform_open_library(name.c_str(), 0, last.c_str(), NULL, NULL, opened, sizeof opened);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(std::string(opened), last + "/" + name);
    q_module_close(&m);
    EXPECT_EQ(platform_open_library(name.c_str(), 0, NULL, NULL, NULL, opened, sizeof opened), nullptr);
    EXPECT_STREQ(opened, "");
    EXPECT_EQ(platform_open_library("libnothing-by-this-name.so", 1, last.c_str(), NULL, NULL, NULL, 0), nullptr);

    if (had)
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
    _platform_set_loader_conf(NULL, -1);
    ASSERT_EQ(chdir(was), 0);
}

/* A library is looked for folder by folder, and a copy in one of them that
 * its group or others may write (as a runtime file typed by the user
 * would be refused) is passed over with a log line, as is one that loads
 * but that the caller does not take (not the library it wants): the
 * search goes on to the next folder, where it used to end. */
TEST(PlatformLibraries, ALibraryOthersMayChangeOrTheCallerRefusesIsPassedOver)
{
    char real[4096];
    ASSERT_NE(realpath(test_make_dir("library-pick").c_str(), real), nullptr);
    const std::string root = real, name = "libveltpick.so", conf = root + "/ld.so.conf";
    struct Copy {
        const char *folder;
        const char *library;
        mode_t mode;
    } copies[] = {
        {"/f1", VELT_TEST_MODULE, 0666},
        {"/f2", VELT_TEST_MODULE, 0664},
        {"/f3", VELT_TEST_MODULE, 0646},
        {"/f4", VELT_PLANTED_LIBRARY, 0644}, /* loads, but not the one wanted */
        {"/f5", VELT_TEST_MODULE, 0644},
    };
    std::string lines;
    for (const Copy &c : copies) {
        const std::string folder = root + c.folder, file = folder + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(test_write_file(file, test_read_file(c.library)));
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        lines += folder + "\n";
    }
    ASSERT_TRUE(test_write_file(conf, lines));
    ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
    _platform_set_loader_conf(conf.c_str(), (long)getuid());

    LogCapture log;
    int asked = 0;
    auto wanted = [](Q_MODULE *m, void *count) {
        ++*(int *)count;
        return q_module_symbol(m, "test_module_answer") != NULL ? 1 : 0;
    };
    char opened[4096] = "";
    Q_MODULE *m = platform_open_library(name.c_str(), 0, NULL, wanted, &asked, opened, sizeof opened);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(std::string(opened), root + "/f5/" + name);
    EXPECT_EQ(asked, 2) << "asked of the two that may be loaded";
    q_module_close(&m);
    for (const char *f : {"/f1/", "/f2/", "/f3/"})
        EXPECT_TRUE(log.has_message("libraries: " + root + f + name +
                                    " may be changed by others than its owner; it is not loaded"))
            << f << "\n" << log.text();
    /* without a choice of its own the caller gets the first that loads */
    m = platform_open_library(name.c_str(), 0, NULL, NULL, NULL, opened, sizeof opened);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(std::string(opened), root + "/f4/" + name);
    q_module_close(&m);
    /* a path is opened as written, and refused as well */
    const std::string planted = root + "/f4/" + name;
    EXPECT_EQ(platform_open_library(planted.c_str(), 0, NULL, wanted, &asked, opened, sizeof opened), nullptr);
    EXPECT_STREQ(opened, "");
    _platform_set_loader_conf(NULL, -1);
}

/* Configuration files that include one another are each read once: six
 * files each naming a folder and including all six, which read again at
 * every level (down to eight) came to some two million reads, are read in
 * a moment (given 30 seconds). Folders past the room given are left out
 * and the log says from which one on, once until the configuration is set
 * again. */
TEST(PlatformLibraries, EachConfigurationFileIsReadOnceAndACutListIsLogged)
{
    char real[4096];
    ASSERT_NE(realpath(test_make_dir("loader-conf-once").c_str(), real), nullptr);
    const std::string root = real;
    std::vector<std::string> want;
    for (char c = 'a'; c <= 'f'; c++) {
        const std::string folder = root + "/d" + c, file = root + "/" + c + ".conf";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(test_write_file(file, folder + "\ninclude *.conf\n"));
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        want.push_back(folder);
    }
    _platform_set_loader_conf((root + "/a.conf").c_str(), (long)getuid());
    std::vector<std::string> got;
    test_returns_within(30, "reading six configuration files that include one another", [&] {
        char folders[16][PLATFORM_FOLDER_SLOT];
        const int n = platform_loader_folders(folders, 16);
        for (int i = 0; i < n; i++) got.push_back(folders[i]);
    });
    EXPECT_EQ(got, want);

    std::string lines;
    for (int i = 0; i < 70; i++) {
        const std::string folder = root + "/many" + std::to_string(i);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        lines += folder + "\n";
    }
    const std::string conf = root + "/many.conf";
    ASSERT_TRUE(test_write_file(conf, lines));
    ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
    _platform_set_loader_conf(conf.c_str(), (long)getuid());
    const std::string cut = "libraries: the loader's configuration names more folders than the 56 searched; " +
                            root + "/many56 and those after it are not searched";
    static char folders[56][PLATFORM_FOLDER_SLOT];
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        if (pass == 2) _platform_set_loader_conf(conf.c_str(), (long)getuid());
        LogCapture log;
        EXPECT_EQ(platform_loader_folders(folders, 56), 56);
        EXPECT_EQ(std::string(folders[55]), root + "/many55");
        EXPECT_EQ(log.has_message(cut), pass != 1) << log.text();
    }
    _platform_set_loader_conf(NULL, -1);
}

/* The folders the loader's configuration lists, as ldconfig reads it: a
 * comment from '#' on, "include" patterns read where they stand (their
 * files in name order, a relative pattern from the including file's
 * folder), "hwcap" lines ignored, an old "=kind" and trailing slashes
 * dropped; only absolute folders that exist (a relative line is left out
 * though it names a folder from the working folder), each once, and only
 * what the owner alone may change (neither a folder nor an included file
 * that its group, or others alone, may write). The owner trusted is the
 * test's user, so the test holds whoever runs it. */
TEST(PlatformLibraries, TheLoadersConfigurationNamesFurtherFolders)
{
    char real[4096];
    ASSERT_NE(realpath(test_make_dir("loader-conf").c_str(), real), nullptr);
    const std::string root = real;
    for (const char *d : {"a", "b", "c", "y", "z", "s", "w", "o", "open", "others", "conf.d", "sub", "relative",
                          "relative/lib"})
        ASSERT_EQ(mkdir((root + "/" + d).c_str(), 0755), 0) << d;
    ASSERT_EQ(chmod((root + "/open").c_str(), 0777), 0);
    ASSERT_EQ(chmod((root + "/others").c_str(), 0757), 0);
    /* "relative/lib" names a folder from the working folder */
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    const std::string conf = root + "/ld.so.conf";
    ASSERT_TRUE(test_write_file(conf, "# the system's folders\n"
                                      "include " + root + "/conf.d/*.conf\n"
                                      "   " + root + "/a   # a folder of its own\n"
                                      "relative/lib\n"
                                      "\n"
                                      + root + "/b///\n"
                                      + root + "/c=libc6\n"
                                      "hwcap 1 nosegneg\n"
                                      + root + "/missing\n"
                                      + root + "/open\n"
                                      + root + "/others\n"
                                      + root + "/a\n"
                                      "include sub/*.conf\n"
                                      "include " + root + "/none/*.conf\n"
                                      "include " + conf + "\n"));
    ASSERT_TRUE(test_write_file(root + "/conf.d/20-z.conf", root + "/z\n"));
    ASSERT_TRUE(test_write_file(root + "/conf.d/10-y.conf", root + "/y\n"));
    ASSERT_TRUE(test_write_file(root + "/conf.d/30-w.conf", root + "/w\n"));
    ASSERT_EQ(chmod((root + "/conf.d/30-w.conf").c_str(), 0664), 0);
    ASSERT_TRUE(test_write_file(root + "/conf.d/40-o.conf", root + "/o\n"));
    ASSERT_EQ(chmod((root + "/conf.d/40-o.conf").c_str(), 0646), 0);
    ASSERT_TRUE(test_write_file(root + "/sub/1.conf", root + "/s\n"));
    for (const char *f : {"/ld.so.conf", "/conf.d/20-z.conf", "/conf.d/10-y.conf", "/sub/1.conf"})
        ASSERT_EQ(chmod((root + f).c_str(), 0644), 0) << f;

    struct Case {
        const char *what;
        long owner; /* -2: the test's user */
        std::vector<std::string> want;
    } cases[] = {
        {"as the loader reads it", -2, {"/y", "/z", "/a", "/b", "/c", "/s"}},
        {"files of another owner are not read", (long)getuid() + 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _platform_set_loader_conf(conf.c_str(), c.owner == -2 ? (long)getuid() : c.owner);
        char folders[16][PLATFORM_FOLDER_SLOT];
        const int n = platform_loader_folders(folders, 16);
        std::vector<std::string> got;
        for (int i = 0; i < n; i++) got.push_back(folders[i]);
        std::vector<std::string> want;
        for (const std::string &w : c.want) want.push_back(root + w);
        EXPECT_EQ(got, want);
    }
    _platform_set_loader_conf(conf.c_str(), (long)getuid());
    char two[2][PLATFORM_FOLDER_SLOT];
    EXPECT_EQ(platform_loader_folders(two, 2), 2);
    EXPECT_EQ(std::string(two[1]), root + "/z");
    EXPECT_EQ(platform_loader_folders(nullptr, 2), 0);
    _platform_set_loader_conf((root + "/no-such.conf").c_str(), (long)getuid());
    EXPECT_EQ(platform_loader_folders(two, 2), 0);

    /* a bare name is found in such a folder, after the system's own and
     * before the caller's last; not once the file that lists it may be
     * changed by others */
    const std::string name = "libveltconfprobe.so", last = test_make_dir("loader-conf-last");
    ASSERT_TRUE(test_write_file(root + "/y/" + name, test_read_file(VELT_TEST_MODULE)));
    ASSERT_EQ(chmod((root + "/y/" + name).c_str(), 0644), 0);
    _platform_set_loader_conf(conf.c_str(), (long)getuid());
    char folders[32][PLATFORM_FOLDER_SLOT];
    const int n = platform_library_folders(0, last.c_str(), folders, 32);
    ASSERT_GE(n, 8);
    EXPECT_EQ(std::string(folders[n - 1]), last);
    EXPECT_EQ(std::string(folders[n - 2]), root + "/s");
    EXPECT_EQ(std::string(folders[n - 7]), root + "/y");
    EXPECT_EQ(platform_library_folders(0, last.c_str(), folders, n - 1), n - 1) << "last keeps its slot";
    EXPECT_EQ(std::string(folders[n - 2]), last);
    char opened[4096] = "";
    Q_MODULE *m = platform_open_library(name.c_str(), 0, NULL, NULL, NULL, opened, sizeof opened);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(std::string(opened), root + "/y/" + name);
    q_module_close(&m);
    ASSERT_EQ(chmod((root + "/conf.d/10-y.conf").c_str(), 0666), 0);
    EXPECT_EQ(platform_open_library(name.c_str(), 0, NULL, NULL, NULL, opened, sizeof opened), nullptr);
    EXPECT_STREQ(opened, "");
    _platform_set_loader_conf(NULL, -1);
    ASSERT_EQ(chdir(was), 0);
}
