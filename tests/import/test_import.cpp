/* Import into dated folders: small JPEGs whose capture dates exiftool
 * writes, scanned from a card-like folder, copied by date below a base
 * folder (and a backup base), named by the export's templates, with
 * clashes numbered and second imports copying nothing. Copies are checked
 * with sha256sum. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture_files.h"
#include "dng_writer.h"
#include "import/import.h"
#include "test_support.h"

namespace {

/* Runs a shell command line; its standard output. */
std::string output_of(const std::string &command)
{
    // Standard output is gathered until the command closes the pipe. If popen fails the result is
    // empty. The exit status is dropped, so a command that fails shows only by what it did not
    // print.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// sha256sum prints the digest, spaces and then the path, so cutting at the first space leaves the
// digest alone. The single quotes let a name such as "IMG_7 (2).jpg" reach the shell as one word;
// the path itself must not hold a single quote.
std::string sha256sum(const std::string &path)
{
    std::string line = output_of("sha256sum '" + path + "'");
    return line.substr(0, line.find(' '));
}

// mkdir -p also succeeds when the folder exists, so jpeg can call this for each file it writes. A
// failed ASSERT returns from this helper only, not from the test that called it.
void make_folder(const std::string &path)
{
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0) << path;
}

/* A small JPEG of one colour (varied by shade, so that files differ),
 * with a capture date written by exiftool ("" for none). */
void jpeg(const std::string &path, int shade, const std::string &taken = "")
{
    // The path must hold a slash: what comes before the last one is made as the folder. Without a
    // slash, rfind gives npos and the whole path would become a folder.
    make_folder(path.substr(0, path.rfind('/')));
    // One byte value for each of the 768 samples gives a grey picture. The shade is cut to 8 bits,
    // so two files that must differ need shades that differ within 0 to 255.
    std::vector<uint8_t> rgb(16 * 16 * 3, (uint8_t)shade);
    ASSERT_TRUE(test_write_file(path, test_jpeg_blocks(16, 16, rgb)));
    if (!taken.empty()) {
        // Without -overwrite_original exiftool keeps the old file beside the new one under a
        // longer name, and the tests that list a card folder would find it.
        std::string cmd = "exiftool -q -overwrite_original -DateTimeOriginal='" + taken + "' '" + path + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
}

// Sets access and modification time to the same whole second. It has to run after the file is
// written, since writing moves the modification time to now.
void set_mtime(const std::string &path, time_t when)
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Builds settings from zeroed memory, so a field not named here is 0. An empty backup means a
// single base, and an empty pattern keeps the file's own name. snprintf ends each text with a zero
// byte and cuts one that is too long for its field.
IMPORT_SETTINGS settings_for(const std::string &base, const std::string &backup = "", const std::string &pattern = "")
{
    IMPORT_SETTINGS s;
    memset(&s, 0, sizeof s);
    snprintf(s.base, sizeof s.base, "%s", base.c_str());
    snprintf(s.backup, sizeof s.backup, "%s", backup.c_str());
    snprintf(s.pattern, sizeof s.pattern, "%s", pattern.c_str());
    return s;
}

/* Room for count paths. */
struct Slots {
    // The extra byte keeps the vector from being empty when count is 0, so that get() still has
    // storage to point at.
    explicit Slots(size_t count) : bytes(count * IMPORT_PATH_SIZE + 1) {}
    // Views the flat bytes as rows of IMPORT_PATH_SIZE characters, the shape import_scan and
    // import_run take. The pointer is good only while this object lives.
    char (*get())[IMPORT_PATH_SIZE] { return reinterpret_cast<char (*)[IMPORT_PATH_SIZE]>(bytes.data()); }
    std::vector<char> bytes;
};

// Runs import_scan into room for capacity paths and copies the n rows it reports into strings,
// because the room is gone when this returns. A small capacity lets a test fill the list.
std::vector<std::string> scan(const std::string &source, size_t capacity = IMPORT_SCAN_MAX)
{
    Slots room(capacity);
    char(*slots)[IMPORT_PATH_SIZE] = room.get();
    size_t n = import_scan(source.c_str(), slots, capacity);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++) out.push_back(slots[i]);
    return out;
}

// What one import_run gave back: its return value and the totals it filled in. The totals have no
// initial value here; run() gives them one.
struct Import {
    uint64_t result = 0;
    IMPORT_TOTALS totals;
};

// Lays the paths out in fixed rows and imports them in one go. The cancel and progress pointers
// are handed on as they are, and both may be null.
Import run(const std::vector<std::string> &paths, const IMPORT_SETTINGS &s, const int *cancel = nullptr,
           int *progress = nullptr)
{
    Slots room(paths.size());
    char(*slots)[IMPORT_PATH_SIZE] = room.get();
    for (size_t i = 0; i < paths.size(); i++) snprintf(slots[i], IMPORT_PATH_SIZE, "%s", paths[i].c_str());
    Import r;
    // The totals start as junk, not zeros, so a count of 0 or an empty folder in a test proves
    // that import_run wrote it.
    memset(&r.totals, 0x5a, sizeof r.totals);
    r.result = import_run(slots, paths.size(), &s, cancel, progress, &r.totals);
    return r;
}

} // namespace

TEST(ImportScan, PhotographsBelowTheSourceInByteOrder)
{
    std::string card = test_make_dir("card");
    // IMG_0002 is written before IMG_0001, so the expected order cannot come from the order of
    // creation.
    jpeg(card + "/DCIM/100CANON/IMG_0002.JPG", 10);
    jpeg(card + "/DCIM/100CANON/IMG_0001.JPG", 20);
    jpeg(card + "/DCIM/101CANON/a.jpg", 30);
    jpeg(card + "/top.jpeg", 40);
    ASSERT_TRUE(test_write_file(card + "/DCIM/100CANON/notes.txt", "not a photograph"));
    // The content is plain text, yet the file is expected in the list: the scan goes by the name's
    // ending and does not look inside.
    ASSERT_TRUE(test_write_file(card + "/DCIM/100CANON/IMG_0003.CR2", "a RAW by its name"));
    /* Dot names, files and folders alike, are skipped. */
    jpeg(card + "/.hidden.jpg", 50);
    jpeg(card + "/.Trashes/old.jpg", 60);
    jpeg(card + "/DCIM/.thumbs/t.jpg", 70);

    // The source is given with a trailing slash, and the expected paths still have a single one.
    // In byte order capitals come before small letters, so DCIM (D is 0x44) stands before top.jpeg
    // (t is 0x74).
    EXPECT_EQ(scan(card + "/"), (std::vector<std::string>{card + "/DCIM/100CANON/IMG_0001.JPG",
                                                          card + "/DCIM/100CANON/IMG_0002.JPG",
                                                          card + "/DCIM/100CANON/IMG_0003.CR2",
                                                          card + "/DCIM/101CANON/a.jpg", card + "/top.jpeg"}));
    // With a null source, null room, no capacity or a missing folder the scan finds 0 paths and
    // needs no other error value.
    Slots slots(4);
    EXPECT_EQ(import_scan(NULL, slots.get(), 4), 0u);
    EXPECT_EQ(import_scan(card.c_str(), NULL, 4), 0u);
    EXPECT_EQ(import_scan(card.c_str(), slots.get(), 0), 0u);
    EXPECT_EQ(import_scan((card + "/missing").c_str(), slots.get(), 4), 0u);
}

TEST(ImportScan, EightFoldersDownAreSearchedNineAreNot)
{
    std::string card = test_make_dir("deep"), folder = card;
    // Each pass goes one folder deeper and leaves one picture there, so the number in a file's
    // name tells its depth. level8.jpg lies in d1/d2/.../d8, and level9.jpg one folder further.
    for (int depth = 1; depth <= 9; depth++) {
        folder += "/d" + std::to_string(depth);
        jpeg(folder + "/level" + std::to_string(depth) + ".jpg", depth * 10);
    }
    std::vector<std::string> names;
    for (const std::string &path : scan(card)) names.push_back(path.substr(path.rfind('/') + 1));
    // The scan's byte order puts d1/d2/... before d1/level1.jpg, deeper files first. Sorting the
    // bare names makes the expected list read by level.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"level1.jpg", "level2.jpg", "level3.jpg", "level4.jpg", "level5.jpg",
                                               "level6.jpg", "level7.jpg", "level8.jpg"}));
}

TEST(ImportScan, AFullListSaysWhatWasLeftOut)
{
    LogCapture log;
    std::string card = test_make_dir("many");
    for (int i = 0; i < 5; i++) jpeg(card + "/IMG_" + std::to_string(i) + ".jpg", i * 30);
    // Five pictures for three places: the list is cut at 3 and the log says so. With exactly five
    // places nothing is left out, so a full list alone must not bring the message.
    EXPECT_EQ(scan(card, 3).size(), 3u);
    EXPECT_TRUE(log.has_message("import: " + card + " holds more than 3 photographs; the rest were not imported"))
        << log.text();
    // Without this the message from the first scan would still be in the log and fail the check
    // below.
    log.clear();
    EXPECT_EQ(scan(card, 5).size(), 5u);
    EXPECT_EQ(log.text().find("were not imported"), std::string::npos);
}

TEST(Import, DatedFoldersAndNames)
{
    // The folder B is not made here, so the import has to create the base as well as the dated
    // folders below it.
    std::string card = test_make_dir("dated"), base = test_make_dir("dated-base") + "/B";
    jpeg(card + "/IMG_0042.JPG", 90, "2024:03:07 12:30:05");
    jpeg(card + "/no-time.jpg", 100);
    // A modification time of 0 counts as no date at all, so this file goes to "undated" and not to
    // 1970.
    set_mtime(card + "/no-time.jpg", 0);
    jpeg(card + "/file-time.jpg", 110);
    struct tm day = {};
    // Years count from 1900 and months from 0, so this is 24 December 2023. It is noon in local
    // time, and tm_isdst of -1 lets mktime work out summer time, so the local day is the same on
    // each computer.
    day.tm_year = 2023 - 1900, day.tm_mon = 11, day.tm_mday = 24, day.tm_hour = 12, day.tm_isdst = -1;
    set_mtime(card + "/file-time.jpg", mktime(&day));

    // The file's own time is used when there is no capture date. The pattern covers the name
    // without its ending, which is kept as it was (.JPG stays in capitals). Sequence number 7
    // through {seq:3} gives 007, and {year} without a date gives 0000.
    struct Case {
        const char *file, *pattern, *target;
    } cases[] = {
        {"IMG_0042.JPG", "", "/2024/2024-03-07/IMG_0042.JPG"},
        {"IMG_0042.JPG", "{date}_{name}-{seq:3}", "/2024/2024-03-07/2024-03-07_IMG_0042-007.JPG"},
        {"no-time.jpg", "", "/undated/no-time.jpg"},
        {"no-time.jpg", "{year}_{name}", "/undated/0000_no-time.jpg"},
        {"file-time.jpg", "", "/2023/2023-12-24/file-time.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.pattern);
        // The row's index gives each case its own base. IMG_0042.JPG is imported twice, and the
        // listing below expects one file in each folder.
        std::string b = base + "-" + std::to_string(&c - cases);
        IMPORT_SETTINGS s = settings_for(b, "", c.pattern);
        // Starts with a text that is no path, so the comparison shows that import_file filled it
        // in.
        char folder[IMPORT_PATH_SIZE] = "unset";
        EXPECT_EQ(import_file((card + "/" + c.file).c_str(), 7, &s, folder), IMPORT_COPIED);
        std::string target = b + c.target;
        EXPECT_STREQ(folder, target.substr(0, target.rfind('/')).c_str());
        EXPECT_EQ(sha256sum(target), sha256sum(card + "/" + c.file));
        EXPECT_EQ(test_list_dir(folder).size(), 1u); /* nothing else, no part file */
    }
    /* The source is read only. */
    EXPECT_EQ(test_list_dir(card), (std::vector<std::string>{"IMG_0042.JPG", "file-time.jpg", "no-time.jpg"}));
}

/* The dated folder and a {datetime} name follow the camera's clock reading
 * whatever the computer's time zone, for every way a file keeps its time (a
 * CRW's went into the next day's folder in Japan). */
TEST(Import, DatedFoldersAndNamesFollowTheCamerasClockInEveryTimeZone)
{
    std::string missing;
    const std::vector<CAPTURE_FILE> files = capture_files(test_make_dir("clock-card"), &missing);
    ASSERT_GE(files.size(), 3u);
    // Counts through both loops, so each file in each zone gets a base of its own and never meets
    // an earlier copy.
    int n = 0;
    for (const std::string &zone : capture_time_zones()) {
        ScopedTimeZone tz(zone);
        for (const CAPTURE_FILE &f : files) {
            SCOPED_TRACE(zone + ", " + f.path);
            const std::string base = test_make_dir("clock-base-" + std::to_string(++n));
            IMPORT_SETTINGS s = settings_for(base, "", "{datetime}");
            char folder[IMPORT_PATH_SIZE] = "unset";
            EXPECT_EQ(import_file(f.path.c_str(), 1, &s, folder), IMPORT_COPIED);
            // The reading starts with the date in the folder's own form: "2024-03-07 12:30:05"
            // gives the day 2024-03-07 and the year 2024.
            const std::string day = f.reading.substr(0, 10);
            EXPECT_EQ(std::string(folder), base + "/" + day.substr(0, 4) + "/" + day);
            std::string name = f.reading + f.path.substr(f.path.rfind('.'));
            // Turns the reading into the form {datetime} gives a file name: "2024-03-07
            // 12:30:05.CR2" becomes "2024-03-07_12-30-05.CR2".
            for (char &c : name)
                if (c == ' ') c = '_';
                else if (c == ':') c = '-';
            EXPECT_EQ(test_list_dir(folder), std::vector<std::string>{name});
        }
    }
    // Comes last so that the files that could be made are checked first; the skip then tells that
    // one kind was left out.
    if (!missing.empty()) GTEST_SKIP() << "checked without the CR2: " << missing;
}

TEST(Import, SecondImportCopiesNothing)
{
    LogCapture log;
    std::string card = test_make_dir("twice"), base = test_make_dir("twice-base");
    for (int i = 0; i < 3; i++) jpeg(card + "/IMG_" + std::to_string(i) + ".jpg", 20 + i * 40, "2024:03:07 12:00:00");
    std::vector<std::string> paths = scan(card);
    IMPORT_SETTINGS s = settings_for(base);
    int progress = -1;
    Import first = run(paths, s, nullptr, &progress);
    // The result counts files that are in place afterwards, copied now or there before: it is 3
    // here and 3 again for the second import, which copies none.
    EXPECT_EQ(first.result, 3u);
    EXPECT_EQ(first.totals.found, 3u);
    EXPECT_EQ(first.totals.copied, 3u);
    EXPECT_EQ(first.totals.there, 0u);
    EXPECT_EQ(first.totals.failed, 0u);
    EXPECT_STREQ(first.totals.folder, (base + "/2024/2024-03-07").c_str());
    EXPECT_EQ(progress, 3);
    EXPECT_TRUE(log.has_message("import: 3 found, 3 copied, 0 already there, 0 failed"));
    // The inode number is kept to tell an untouched file from one that was replaced by a new file
    // of the same content.
    struct stat before;
    ASSERT_EQ(stat((base + "/2024/2024-03-07/IMG_1.jpg").c_str(), &before), 0);

    Import second = run(paths, s);
    EXPECT_EQ(second.result, 3u);
    EXPECT_EQ(second.totals.copied, 0u);
    EXPECT_EQ(second.totals.there, 3u);
    EXPECT_TRUE(log.has_message("import: 3 found, 0 copied, 3 already there, 0 failed"));
    struct stat after;
    ASSERT_EQ(stat((base + "/2024/2024-03-07/IMG_1.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Still three files: the second import made no numbered copies such as "IMG_1 (2).jpg".
    EXPECT_EQ(test_list_dir(base + "/2024/2024-03-07").size(), 3u);
}

TEST(Import, ClashesTakeNumberedNames)
{
    std::string card = test_make_dir("clash"), base = test_make_dir("clash-base");
    jpeg(card + "/IMG_7.jpg", 200, "2024:03:07 12:00:00");
    std::string folder = base + "/2024/2024-03-07";
    make_folder(folder);
    // Same name but different content, so the import can neither count the file as already there
    // nor take its name.
    ASSERT_TRUE(test_write_file(folder + "/IMG_7.jpg", "another photograph"));
    IMPORT_SETTINGS s = settings_for(base);
    // The folder argument may be null when the caller does not need the place.
    EXPECT_EQ(import_file((card + "/IMG_7.jpg").c_str(), 1, &s, NULL), IMPORT_COPIED);
    EXPECT_EQ(sha256sum(folder + "/IMG_7 (2).jpg"), sha256sum(card + "/IMG_7.jpg"));

    /* (2) now holds this very file: already there. Another file of the
     * same name goes to (3). */
    EXPECT_EQ(import_file((card + "/IMG_7.jpg").c_str(), 1, &s, NULL), IMPORT_THERE);
    std::string other = test_make_dir("clash-card2") + "/IMG_7.jpg";
    // Another hour of the same day leads to the same dated folder, where both IMG_7.jpg and "IMG_7
    // (2).jpg" are taken by other content.
    jpeg(other, 30, "2024:03:07 18:00:00");
    EXPECT_EQ(import_file(other.c_str(), 1, &s, NULL), IMPORT_COPIED);
    EXPECT_EQ(sha256sum(folder + "/IMG_7 (3).jpg"), sha256sum(other));
    EXPECT_EQ(test_read_file(folder + "/IMG_7.jpg"), "another photograph");
}

TEST(Import, BackupBase)
{
    std::string card = test_make_dir("backup"), base = test_make_dir("backup-main"),
                backup = test_make_dir("backup-second");
    jpeg(card + "/a.jpg", 10, "2024:03:07 12:00:00");
    IMPORT_SETTINGS main_only = settings_for(base);
    ASSERT_EQ(import_file((card + "/a.jpg").c_str(), 1, &main_only, NULL), IMPORT_COPIED);

    /* Already in the main base, copied into the backup now: copied. */
    IMPORT_SETTINGS both = settings_for(base, backup);
    char folder[IMPORT_PATH_SIZE];
    EXPECT_EQ(import_file((card + "/a.jpg").c_str(), 1, &both, folder), IMPORT_COPIED);
    // With two bases the folder reported is the one below the main base, even though only the
    // backup got a new copy.
    EXPECT_STREQ(folder, (base + "/2024/2024-03-07").c_str());
    EXPECT_EQ(sha256sum(backup + "/2024/2024-03-07/a.jpg"), sha256sum(card + "/a.jpg"));
    /* Both there: already there. */
    EXPECT_EQ(import_file((card + "/a.jpg").c_str(), 1, &both, NULL), IMPORT_THERE);

    /* A backup that cannot be made fails the file. */
    LogCapture log;
    // A plain file stands where the backup base should be, so no folder can be made below it. The
    // main base already holds the picture, so the failure comes from the backup alone.
    ASSERT_TRUE(test_write_file(backup + "/blocked", "a file where a folder should be"));
    IMPORT_SETTINGS blocked = settings_for(base, backup + "/blocked");
    EXPECT_EQ(import_file((card + "/a.jpg").c_str(), 1, &blocked, NULL), IMPORT_FAILED);
    EXPECT_TRUE(log.has_message("import: cannot make " + backup + "/blocked/2024/2024-03-07"));
}

TEST(Import, CancelAndMissingSettings)
{
    std::string card = test_make_dir("cancel"), base = test_make_dir("cancel-base");
    for (int i = 0; i < 3; i++) jpeg(card + "/c" + std::to_string(i) + ".jpg", 60 + i * 50);
    std::vector<std::string> paths = scan(card);
    // Cancel is set before the start: the files are counted as found but none is handled, and
    // progress keeps its -1 because it is not written before a file is done.
    int cancel = 1, progress = -1;
    Import stopped = run(paths, settings_for(base), &cancel, &progress);
    EXPECT_EQ(stopped.result, 0u);
    EXPECT_EQ(stopped.totals.found, 3u);
    EXPECT_EQ(stopped.totals.copied + stopped.totals.there + stopped.totals.failed, 0u);
    EXPECT_EQ(progress, -1);
    EXPECT_TRUE(test_list_dir(base).empty());

    // An empty base stops the run before it counts anything, so found is 0 here, unlike the 3 of
    // the cancelled run. The totals are cleared all the same.
    Import no_base = run(paths, settings_for(""));
    EXPECT_EQ(no_base.result, 0u);
    EXPECT_EQ(no_base.totals.found, 0u);
    EXPECT_STREQ(no_base.totals.folder, "");
    IMPORT_SETTINGS s = settings_for(base);
    char folder[IMPORT_PATH_SIZE] = "unset";
    // Even when a file is refused for its null path, the folder is emptied, so a caller does not
    // read an old value.
    EXPECT_EQ(import_file(NULL, 1, &s, folder), IMPORT_FAILED);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(import_file(paths[0].c_str(), 1, NULL, NULL), IMPORT_FAILED);
    IMPORT_SETTINGS empty = settings_for("");
    EXPECT_EQ(import_file(paths[0].c_str(), 1, &empty, NULL), IMPORT_FAILED);

    /* A file that vanished after the scan fails alone; the rest go on. */
    ASSERT_EQ(unlink(paths[1].c_str()), 0);
    Import rest = run(paths, s);
    EXPECT_EQ(rest.totals.copied, 2u);
    EXPECT_EQ(rest.totals.failed, 1u);
}
