/* The file and folder choosers as the rest of the program sees them through
 * the test override: what each kind answers for a given answer, what it
 * records of the request, and which names a pattern list offers. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

TEST(Chooser, PatternListsOfferTheNamesTheyName)
{
    // Matching looks at the last path component only, so a folder called p.icc does not help, and
    // it respects case: Icc fails although icc and ICC are listed. Blanks around a pattern are
    // ignored, and an empty one between two semicolons matches nothing. An absent or empty list
    // accepts any name, and *.* accepts one without a dot. Each question mark stands for one
    // character, so IMG_01 is too short for four of them.
    const struct {
        const char *patterns, *path;
        int accepted;
    } cases[] = {
        {"*.icc;*.icm;*.ICC;*.ICM", "/p/monitor.icc", 1},
        {"*.icc;*.icm;*.ICC;*.ICM", "/p/MONITOR.ICM", 1},
        {"*.icc;*.icm;*.ICC;*.ICM", "/p/monitor.Icc", 0},
        {"*.icc;*.icm", "/p/monitor.icc.txt", 0},
        {"*.icc;*.icm", "/p.icc/monitor", 0},
        {"*.ser; *.avi ;*.mp4", "/v/clip.avi", 1},
        {"*.ser; *.avi ;*.mp4", "/v/clip.mp4", 1},
        {"*.ser;;*.avi", "/v/clip.mov", 0},
        {"*.*", "/any/name", 1},
        {"", "/any/name", 1},
        {nullptr, "/any/name", 1},
        {"IMG_????.CR2", "/r/IMG_0001.CR2", 1},
        {"IMG_????.CR2", "/r/IMG_01.CR2", 0},
        {"*.jpg", nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform_chooser_accepts(c.patterns, c.path), c.accepted)
            << (c.patterns ? c.patterns : "NULL") << " / " << (c.path ? c.path : "NULL");
}

TEST(Chooser, TheOverrideAnswersLikeTheSystemChooserWould)
{
    std::string dir = test_make_dir("chooser");
    std::string photo = dir + "/a.jpg", other = dir + "/b.JPG", text = dir + "/notes.txt";
    // The files have to exist on disk, because opening rejects an answer that names a missing one.
    ASSERT_TRUE(test_write_file(photo, "x"));
    ASSERT_TRUE(test_write_file(other, "x"));
    ASSERT_TRUE(test_write_file(text, "x"));
    const char *jpegs = "*.jpg;*.JPG";
    // An answer with several files joins their paths with newlines.
    std::string both = photo + "\n" + other;
    std::string long_path = dir + "/" + std::string(40, 'n') + ".jpg";

    // rc is the number of files chosen, 0 for none, or one of the PLATFORM_CHOOSER codes. Saving
    // accepts a name that neither exists nor fits the patterns, while opening demands both. The
    // size must leave room for the terminating zero: long_path.size() is one too small and size()
    // + 1 just fits.
    const struct {
        const char *what;
        int folder, mode;
        int status;
        std::string answer;
        size_t size;
        int rc;
        std::string path;
    } cases[] = {
        {"an existing listed file", 0, PLATFORM_CHOOSE_OPEN, 1, photo, 4096, 1, photo},
        {"a file the patterns do not list", 0, PLATFORM_CHOOSE_OPEN, 1, text, 4096, 0, ""},
        {"a missing file", 0, PLATFORM_CHOOSE_OPEN, 1, dir + "/gone.jpg", 4096, 0, ""},
        {"a new name to save to", 0, PLATFORM_CHOOSE_SAVE, 1, dir + "/sheet.txt", 4096, 1, dir + "/sheet.txt"},
        {"several files", 0, PLATFORM_CHOOSE_SEVERAL, 1, both, 4096, 2, photo},
        {"several answers to a one-file chooser", 0, PLATFORM_CHOOSE_OPEN, 1, both, 4096, 1, photo},
        {"cancelled", 0, PLATFORM_CHOOSE_OPEN, 0, "", 4096, 0, ""},
        {"a chooser that cannot be made", 0, PLATFORM_CHOOSE_SAVE, PLATFORM_CHOOSER_UNAVAILABLE, "", 4096,
         PLATFORM_CHOOSER_UNAVAILABLE, ""},
        {"a path longer than the buffer", 0, PLATFORM_CHOOSE_SAVE, 1, long_path, long_path.size(),
         PLATFORM_CHOOSER_TOO_LONG, ""},
        {"a path that just fits", 0, PLATFORM_CHOOSE_SAVE, 1, long_path, long_path.size() + 1, 1, long_path},
        {"an existing folder", 1, PLATFORM_CHOOSE_FOLDER, 1, dir, 4096, 1, dir},
        {"a file offered as a folder", 1, PLATFORM_CHOOSE_FOLDER, 1, photo, 4096, 0, ""},
        {"an empty answer", 1, PLATFORM_CHOOSE_FOLDER, 1, "", 4096, 0, ""},
    };
    for (const auto &c : cases) {
        // Answers are queued, so one left over from the previous case would be served first
        // without this reset.
        _platform_chooser_reset();
        _platform_chooser_answer(c.status, c.answer.c_str());
        char path[4096];
        // The fill shows whether the call writes the buffer when it fails: the expected empty
        // string then has to come from the chooser.
        memset(path, 'z', sizeof path);
        // The size passed is the case's own, not sizeof path, which lets a large buffer stand in
        // for a short one.
        int rc = c.folder ? platform_choose_folder(nullptr, "Export to", dir.c_str(), path, c.size)
                          : platform_choose_file(nullptr, "Open image", dir.c_str(), jpegs, c.mode, path, c.size);
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(std::string(path), c.path) << c.what;
    }
    // Removes the override, so that later tests do not inherit it.
    _platform_chooser_reset();
}

TEST(Chooser, SeveralFilesComeBackEveryOne)
{
    std::string dir = test_make_dir("chooser_several");
    std::vector<std::string> files;
    for (const char *name : {"dark-1.CR2", "dark-2.CR2", "dark-3.CR2"}) {
        files.push_back(dir + "/" + name);
        ASSERT_TRUE(test_write_file(files.back(), "x"));
    }
    const std::string all = files[0] + "\n" + files[1] + "\n" + files[2];
    // One missing file voids the whole answer: with three good paths and gone.CR2 the result is 0
    // and no paths, not the three that exist.
    const struct {
        const char *what;
        int status;
        std::string answer;
        int rc;
        std::vector<std::string> paths;
    } cases[] = {
        {"three files", 1, all, 3, files},
        {"one file", 1, files[1], 1, {files[1]}},
        {"one of them missing", 1, all + "\n" + dir + "/gone.CR2", 0, {}},
        {"cancelled", 0, "", 0, {}},
        {"a chooser that cannot be made", PLATFORM_CHOOSER_UNAVAILABLE, "", PLATFORM_CHOOSER_UNAVAILABLE, {}},
    };
    for (const auto &c : cases) {
        _platform_chooser_reset();
        _platform_chooser_answer(c.status, c.answer.c_str());
        // A non-null junk pointer proves that the call sets paths itself, even when it returns
        // nothing; were it left alone, the null check below would fail.
        char **paths = (char **)&c; /* must be replaced */
        const int rc = platform_choose_files(nullptr, "Darks for the deep-sky stack", nullptr, "*.CR2", &paths);
        EXPECT_EQ(rc, c.rc) << c.what;
        std::vector<std::string> got;
        // rc bounds the loop, so for a cancelled or unavailable chooser paths is not read at all.
        for (int i = 0; i < rc; i++) got.push_back(paths[i]);
        EXPECT_EQ(got, c.paths) << c.what;
        if (rc <= 0) {
            EXPECT_EQ(paths, nullptr) << c.what;
        }
        // Called for failed cases too, so it must accept a null list with a count of zero or an
        // error code. It takes the address in order to null the caller's pointer.
        platform_free_paths(&paths, rc);
        EXPECT_EQ(paths, nullptr);
        PLATFORM_CHOOSER_ASK ask;
        // The request is recorded whatever the outcome, including when the chooser is cancelled or
        // cannot be made.
        ASSERT_EQ(platform_chooser_last(&ask), 0);
        EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_SEVERAL);
    }
    _platform_chooser_reset();
}

TEST(Chooser, AnswersQueueAndTheLastRequestIsRecorded)
{
    _platform_chooser_reset();
    PLATFORM_CHOOSER_ASK ask;
    // After a reset there is no request to report, so the call fails until a chooser has been
    // asked for.
    EXPECT_EQ(platform_chooser_last(&ask), -1);

    std::string dir = test_make_dir("chooser_queue");
    // Answers are used in the order they were queued: the folder request takes dir and the save
    // request takes the cancellation, for which a null path is allowed.
    _platform_chooser_answer(1, dir.c_str());
    _platform_chooser_answer(0, nullptr);
    char path[256];
    EXPECT_EQ(platform_choose_folder(nullptr, "Gallery folder", "/start/here", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir);
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_FOLDER);
    EXPECT_STREQ(ask.title, "Gallery folder");
    EXPECT_STREQ(ask.start, "/start/here");
    // A folder request has no patterns, and this is recorded as an empty string.
    EXPECT_STREQ(ask.patterns, "");

    EXPECT_EQ(platform_choose_file(nullptr, "Save the contact sheet", nullptr, "*.jpg", PLATFORM_CHOOSE_SAVE, path,
                                   sizeof path),
              0);
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_SAVE);
    EXPECT_STREQ(ask.title, "Save the contact sheet");
    // The null start folder is also recorded as an empty string, so ask needs no null checks.
    EXPECT_STREQ(ask.start, "");
    EXPECT_STREQ(ask.patterns, "*.jpg");

    /* The queue is empty but the override stays: cancelled, nothing opens. */
    EXPECT_EQ(platform_choose_folder(nullptr, "Move to", nullptr, path, sizeof path), 0);
    // The buffer must come back empty on a cancel, so a caller cannot mistake an earlier path for
    // a new answer.
    EXPECT_STREQ(path, "");
    _platform_chooser_reset();
    // The reset discards the recorded request along with the queue.
    EXPECT_EQ(platform_chooser_last(&ask), -1);
}
