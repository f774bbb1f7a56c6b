/* The DNG fallback: sibling DNGs, the cache key, conversions by small
 * converter scripts (copy, fail, write nothing, hang, count calls), the
 * failure ring, the missing-converter flag, legacy names and expiry. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <libraw/libraw.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/velt_paths.h"
#include "dng_writer.h"
#include "q_disk_cache.h"
#include "raw/raw_dng.h"
#include "test_support.h"

namespace {

// Drives raw_dng_find from outside: raw() writes a RAW into the photos folder, script() installs a
// converter that logs each run, find() asks for a DNG, and calls() and entry_for() show whether a
// conversion ran and where it had to land. SetUp empties the cache folder before it initialises
// the module, and TearDown resets the converter and the time limit before shutting it down, as
// both settings outlive the fixture object. Tests compare calls() with absolute counts, so the
// tools folder must start without a call log.
class DngFallback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        dir = test_make_dir("photos");
        tools = test_make_dir("tools");
        // The key holds the path, the size and whole seconds, and tests reuse names such as a.nef.
        // A leftover entry could therefore be a hit and make calls() come out too low. It goes
        // before raw_dng_init so that the module opens an empty cache.
        std::filesystem::remove_all(cache_dir()); /* no conversion of the last test */
        ASSERT_EQ(raw_dng_init(), 0);
    }
    void TearDown() override
    {
        raw_dng_set_converter(NULL);
        // Without this reset the 400 ms limit of the hang test would still apply to the tests that
        // run after it.
        _raw_dng_set_time_limit(0);
        raw_dng_shutdown();
    }

    // Must name the folder the module really uses. If the two drift apart, SetUp clears nothing
    // and the checks for an empty cache look in the wrong place.
    std::string cache_dir() { return test_home() + "/.local/share/veltrano/cache/dng"; }

    /* A converter script; every run appends a line to tools/calls. */
    std::string script(const std::string &name, const std::string &body)
    {
        std::string path = tools + "/" + name;
        // The converter is called with a command word, the RAW and the output file, so $2 is the
        // RAW. The log line comes before the body, which is why runs that fail or hang are counted
        // too.
        EXPECT_TRUE(test_write_file(path, "#!/bin/sh\necho \"$2\" >> '" + tools + "/calls'\n" + body));
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }
    std::string copier() { return script("copy", "cp -- \"$2\" \"$3\"\n"); }
    int calls()
    {
        std::string text = test_read_file(tools + "/calls");
        int n = 0;
        // One newline is one run, so a log with two RAW paths gives 2, and a log that was never
        // written has to read as 0.
        for (char c : text) n += c == '\n';
        return n;
    }

    // Writing the same name again with bytes of another length changes the size and so the key:
    // "raw sensor bytes" has 16 bytes, "changed" has 7.
    std::string raw(const std::string &name, const std::string &bytes = "raw sensor bytes")
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(test_write_file(path, bytes));
        return path;
    }

    /* The cache entry a RAW's current state maps to. */
    std::string entry_for(const std::string &path, const char *suffix = ".dng")
    {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        // The key comes from the file as it is now, so call this after the last change to the RAW,
        // or the result names an older entry.
        uint64_t key = raw_dng_key(path.c_str(), (uint64_t)st.st_size, (int64_t)st.st_mtime);
        unsigned char bytes[8];
        // The cache takes the key as bytes, lowest first: 0xe451b08af2715c3f becomes 3f 5c 71 f2
        // 8a b0 51 e4. Another order would give a different file name than the module uses.
        for (int i = 0; i < 8; i++) bytes[i] = (unsigned char)(key >> (8 * i));
        Q_DISK_CACHE *cache = raw_dng_cache();
        char out[4096] = "";
        EXPECT_TRUE(cache && q_disk_cache_path(cache, bytes, 8, suffix, out, sizeof out));
        return out;
    }

    std::string find(const std::string &path, int may_convert = 1)
    {
        char out[4096] = "";
        // A return of 0 becomes the empty string, so tests can compare one value for both "not
        // found" and the path.
        if (!raw_dng_find(path.c_str(), may_convert, out, sizeof out)) return "";
        return out;
    }

    /* Files of the cache folder that are not finished conversions. */
    std::vector<std::string> parts()
    {
        // Leftovers are judged by the last four characters, case included; a name shorter than
        // four counts as a leftover without being compared.
        std::vector<std::string> left;
        for (const std::string &name : test_list_dir(cache_dir()))
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dng") != 0) left.push_back(name);
        return left;
    }

    std::string dir, tools;
};

} // namespace

TEST(DngKey, FnvOverPathSizeAndTime)
{
    /* Values from an independent FNV-1a over the same bytes. */
    EXPECT_EQ(raw_dng_key("/photos/a.cr2", 1234, 1700000000), 0xe451b08af2715c3fULL);
    // An empty path and a time before 1970 are valid input: the negative time takes part in the
    // hash as a signed value.
    EXPECT_EQ(raw_dng_key("", 0, -1), 0xfd4dd1a5a00296bbULL);
    // One second or one byte of difference is enough for a new key, which is how an edited RAW
    // gets away from its old conversion.
    EXPECT_NE(raw_dng_key("/photos/a.cr2", 1234, 1700000001), raw_dng_key("/photos/a.cr2", 1234, 1700000000));
    EXPECT_NE(raw_dng_key("/photos/a.cr2", 1235, 1700000000), raw_dng_key("/photos/a.cr2", 1234, 1700000000));
}

// A legacy name is exactly 16 lower-case hex digits, an optional "-part" and ".dng", with nothing
// after it. The match has to be this strict because raw_dng_init deletes files by it. The cases
// include 15 and 17 characters, upper-case digits and an upper-case extension.
TEST(DngKey, LegacyNames)
{
    struct Case {
        const char *name;
        int legacy;
    } cases[] = {
        {"0123456789abcdef.dng", 1},  {"0123456789abcdef-part.dng", 1}, {"0123456789ABCDEF.dng", 0},
        {"0123456789abcde.dng", 0},   {"0123456789abcdef0.dng", 0},     {"0123456789abcdef.dng.x", 0},
        {"0123456789abcdefg.dng", 0}, {"0123456789abcdef.DNG", 0},      {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(raw_dng_is_legacy_name(c.name), c.legacy) << c.name;
    EXPECT_EQ(raw_dng_is_legacy_name(NULL), 0);
}

TEST_F(DngFallback, SiblingDngIsUsedWithoutConverting)
{
    // This converter would succeed, so the zero calls at the end show that the siblings were found
    // first and not that conversion failed.
    raw_dng_set_converter(copier().c_str());
    std::string a = raw("a.cr2");
    test_write_file(dir + "/a.dng", "dng");
    std::string b = raw("b.NEF");
    test_write_file(dir + "/b.DNG", "dng");
    // With both spellings present the lower-case one wins. This needs a file system that tells
    // a.dng from a.DNG.
    std::string both = raw("both.arw");
    test_write_file(dir + "/both.dng", "dng");
    test_write_file(dir + "/both.DNG", "dng");

    EXPECT_EQ(find(a), dir + "/a.dng");
    EXPECT_EQ(find(b), dir + "/b.DNG");
    EXPECT_EQ(find(both), dir + "/both.dng");
    EXPECT_EQ(calls(), 0);

    /* A sibling that does not fit the caller's buffer ends the sibling search. */
    char small[8];
    // Eight bytes cannot hold the photos folder plus "/a.dng". Conversion is off, so the 0 comes
    // from the search alone.
    EXPECT_EQ(raw_dng_find(a.c_str(), 0, small, sizeof small), 0);
}

TEST_F(DngFallback, DngsAndOtherKindsGiveNothing)
{
    raw_dng_set_converter(copier().c_str());
    // A DNG in any mix of case is not converted again, and a name without an extension or with
    // another kind of extension never reaches the converter.
    for (const char *name : {"x.dng", "x.DNG", "x.Dng", "photo.jpg", "notes", "frame.fits"}) {
        std::string path = raw(name);
        EXPECT_EQ(find(path), "") << name;
    }
    char out[64];
    // A null path, a null buffer and a zero size each give 0, even with conversion allowed.
    EXPECT_EQ(raw_dng_find(NULL, 1, out, sizeof out), 0);
    EXPECT_EQ(raw_dng_find("a.cr2", 1, NULL, 64), 0);
    EXPECT_EQ(raw_dng_find("a.cr2", 1, out, 0), 0);
    EXPECT_EQ(calls(), 0);
}

TEST_F(DngFallback, ConversionLandsInTheCacheUnderTheKey)
{
    std::string args = tools + "/args";
    // Logs one argument per line, then where the shell's own standard input points, then does the
    // copy. $$ is the shell's process id, so readlink looks at the script's descriptor and not its
    // own; this relies on /proc.
    raw_dng_set_converter(script("conv", "printf '%s\\n' \"$@\" > '" + args + "'\n"
                                         "readlink /proc/$$/fd/0 >> '" + args + "'\n"
                                         "cp -- \"$2\" \"$3\"\n")
                              .c_str());
    std::string path = raw("IMG_0001.CR2", "the sensor");
    LogCapture log;
    std::string dng = find(path);
    ASSERT_EQ(dng, entry_for(path));
    EXPECT_EQ(test_read_file(dng), "the sensor");
    EXPECT_TRUE(log.has_message("raw_dng: " + tools + "/conv convert " + path));
    EXPECT_TRUE(log.has_message("raw_dng: " + path + " read through " + dng));

    /* The converter saw the word convert, the RAW and a ".part" file in the
     * cache, all absolute, with standard input on the null device. */
    std::string seen = test_read_file(args);
    std::vector<std::string> lines;
    // Cuts the log at each newline: three arguments and the readlink result make the four lines
    // expected below.
    for (size_t at = 0, nl; (nl = seen.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(seen.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "convert");
    EXPECT_EQ(lines[1], path);
    // rfind with position 0 can only match at the start, so this tests that the output path begins
    // with the cache folder.
    EXPECT_EQ(lines[2].rfind(cache_dir() + "/", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 5), ".part");
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_TRUE(parts().empty());

    /* A cached conversion is found again without the converter, also with
     * conversion not allowed. */
    EXPECT_EQ(find(path), dng);
    EXPECT_EQ(find(path, 0), dng);
    // Still 1 after three lookups, so the last two were answered from the cache.
    EXPECT_EQ(calls(), 1);
}

TEST_F(DngFallback, ConvertedDngOpensInTheDecoder)
{
    /* A converter that "converts" by writing a prepared DNG, so the
     * cached entry is a real DNG that the decoder reads. */
    TEST_DNG desc;
    desc.model = "Newer Body";
    std::string prepared = tools + "/prepared.dng";
    ASSERT_TRUE(test_dng_write(prepared, desc));
    // The script ignores the content of $2, so the RAW can be plain text. LibRaw can only report
    // the model below if the cached bytes are those of the prepared file.
    raw_dng_set_converter(script("todng", "cp -- '" + prepared + "' \"$3\"\n").c_str());
    std::string dng = find(raw("IMG_0002.CR3", "a body LibRaw does not know"));
    ASSERT_FALSE(dng.empty());
    libraw_data_t *d = libraw_init(0);
    ASSERT_EQ(libraw_open_file(d, dng.c_str()), LIBRAW_SUCCESS);
    EXPECT_STREQ(d->idata.model, "Newer Body");
    EXPECT_EQ(d->sizes.width, 64);
    libraw_close(d);
}

TEST_F(DngFallback, NothingIsConvertedWhenNotAllowed)
{
    raw_dng_set_converter(copier().c_str());
    // There is no sibling and no cache entry, and the converter would work, so only the 0 for
    // may_convert keeps the result empty.
    EXPECT_EQ(find(raw("a.rw2"), 0), "");
    EXPECT_EQ(calls(), 0);
}

TEST_F(DngFallback, TouchingTheRawMakesANewConversion)
{
    raw_dng_set_converter(copier().c_str());
    std::string path = raw("a.orf");
    std::string first = find(path);
    ASSERT_FALSE(first.empty());
    // The first value is the access time, the second the modification time. Content and size stay
    // the same, so only the time can change the key.
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::string second = find(path);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(second, entry_for(path));
    EXPECT_TRUE(test_exists(first)); /* the old entry ages out */
    EXPECT_EQ(calls(), 2);
}

TEST_F(DngFallback, RelativePathAndLeadingDashReachTheConverterAbsolute)
{
    std::string args = tools + "/args";
    raw_dng_set_converter(script("conv", "printf '%s\\n' \"$@\" > '" + args + "'\ncp -- \"$2\" \"$3\"\n").c_str());
    raw("-rf.pef", "dash");
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The relative name and the stat in entry_for both need the photos folder as the working
    // directory. The old one is restored before the results are asserted, so a failed assertion
    // does not leave later tests in another folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char out[4096];
    int found = raw_dng_find("-rf.pef", 1, out, sizeof out);
    std::string expected = entry_for("-rf.pef"); /* keyed by the path as given */
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(test_read_file(out), "dash");
    // 8 is the length of "convert" with its newline and 9 that of "/-rf.pef" with its newline. The
    // output path that follows is left out of the comparison.
    EXPECT_EQ(test_read_file(args).substr(0, 8 + dir.size() + 9), "convert\n" + dir + "/-rf.pef\n");
}

TEST_F(DngFallback, MissingConverterIsReportedOnceAndNotStartedAgain)
{
    // A working script without the execute bit. If it were run through a shell all the same, it
    // would write to the call log and the zero count below would fail.
    std::string not_executable = tools + "/plain";
    test_write_file(not_executable, "#!/bin/sh\necho run >> '" + tools + "/calls'\ncp \"$2\" \"$3\"\n");
    // Three ways to be missing: a bare name that is not on PATH, an absolute path with no file,
    // and a file that may not be executed. Setting the converter in each round clears the flag, so
    // each one gets its own message.
    for (std::string converter : {std::string("velt-no-such-converter"), tools + "/absent", not_executable}) {
        SCOPED_TRACE(converter);
        raw_dng_set_converter(converter.c_str());
        LogCapture log;
        std::string message = "raw_dng: the DNG converter " + converter +
                              " could not be run; install dnglab or set one in Settings";
        EXPECT_EQ(find(raw("a.cr3")), "");
        EXPECT_TRUE(log.has_message(message));
        log.clear();
        EXPECT_EQ(find(raw("b.cr3")), "");
        // The new size gives a new key, so a remembered failure of this RAW cannot explain the
        // silence; the flag for the whole converter does.
        EXPECT_EQ(find(raw("a.cr3", "changed")), "");
        EXPECT_EQ(log.text().find("raw_dng:"), std::string::npos) << log.text();
        EXPECT_TRUE(parts().empty());
    }
    EXPECT_EQ(calls(), 0);

    /* Setting the converter again clears the flag. */
    raw_dng_set_converter(copier().c_str());
    // No sibling was added and the RAW still holds "changed", so this success depends on the
    // cleared flag.
    EXPECT_FALSE(find(dir + "/a.cr3").empty());
    EXPECT_EQ(calls(), 1);
}

TEST_F(DngFallback, DefaultConverterIsDnglab)
{
    /* PATH holds only a folder with a fake dnglab, so the default name is
     * looked up there; a relative PATH entry is never searched. */
    std::string bin = test_make_dir("bin");
    test_write_file(bin + "/dnglab", "#!/bin/sh\necho \"$2\" >> '" + tools + "/calls'\ncp -- \"$2\" \"$3\"\n");
    chmod((bin + "/dnglab").c_str(), 0755);
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // The fake folder comes before the system ones, so an installed dnglab there is not picked.
    // The system folders stay because the script needs cp.
    setenv("PATH", (".:" + bin + ":/usr/bin:/bin").c_str(), 1);
    // An empty string selects the default name, and the log shows that bare name, not the path
    // found on PATH.
    raw_dng_set_converter("");
    LogCapture log;
    std::string dng = find(raw("a.raf"));
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(dng.empty());
    EXPECT_TRUE(log.has_message("raw_dng: dnglab convert " + dir + "/a.raf"));
    EXPECT_EQ(calls(), 1);
}

TEST_F(DngFallback, ConverterThatWritesNothingFailsThatRawOnly)
{
    // Exit status 0 alone is not success: without an output file the run is a failure, logged with
    // "exit 0".
    raw_dng_set_converter(script("nothing", "exit 0\n").c_str());
    std::string a = raw("a.nef"), b = raw("b.nef");
    LogCapture log;
    EXPECT_EQ(find(a), "");
    EXPECT_TRUE(log.has_message("raw_dng: " + tools + "/nothing could not convert " + a + " (exit 0)"));
    EXPECT_EQ(find(a), ""); /* remembered: not started again */
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(find(b), ""); /* not a missing converter: the next RAW is tried */
    EXPECT_EQ(calls(), 2);

    /* An empty output file is no conversion either. */
    raw_dng_set_converter(script("empty", ": > \"$3\"\n").c_str());
    // The same RAW is tried again because setting the converter emptied the ring, which brings the
    // count from 2 to 3.
    EXPECT_EQ(find(a), "");
    EXPECT_EQ(calls(), 3);
    EXPECT_TRUE(parts().empty());
    EXPECT_TRUE(test_list_dir(cache_dir()).empty());
}

TEST_F(DngFallback, FailedConversionLeavesNoPartAndIsRemembered)
{
    // Writes a complete copy and then fails, so a non-zero status must discard output that looks
    // good.
    raw_dng_set_converter(script("fail", "cp -- \"$2\" \"$3\"\nexit 3\n").c_str());
    std::string a = raw("a.srw");
    LogCapture log;
    EXPECT_EQ(find(a), "");
    EXPECT_TRUE(log.has_message("raw_dng: " + tools + "/fail could not convert " + a + " (exit 3)"));
    // The whole folder is checked, so neither a part file nor a finished entry may remain.
    EXPECT_TRUE(test_list_dir(cache_dir()).empty());
    EXPECT_EQ(find(a), "");
    EXPECT_EQ(calls(), 1);

    /* Setting the converter clears the ring. */
    raw_dng_set_converter(copier().c_str());
    EXPECT_EQ(find(a), entry_for(a));
    EXPECT_EQ(calls(), 2);
}

TEST_F(DngFallback, RingForgetsTheOldestFailureFirst)
{
    raw_dng_set_converter(script("fail", "exit 1\n").c_str());
    std::vector<std::string> raws;
    // The loop runs to RAW_DNG_RING inclusive and so makes one more failure than the ring has
    // slots.
    for (int i = 0; i <= RAW_DNG_RING; i++) raws.push_back(raw("f" + std::to_string(i) + ".dcr"));
    for (const std::string &r : raws) EXPECT_EQ(find(r), "");
    EXPECT_EQ(calls(), RAW_DNG_RING + 1);
    /* The 65th failure took the first one's slot: it is tried again, the
     * second (still in the ring) is not. */
    EXPECT_EQ(find(raws[1]), "");
    EXPECT_EQ(calls(), RAW_DNG_RING + 1);
    EXPECT_EQ(find(raws[0]), "");
    EXPECT_EQ(calls(), RAW_DNG_RING + 2);
}

TEST_F(DngFallback, HungConverterIsStoppedAndDoesNotBlockOthers)
{
    _raw_dng_set_time_limit(400);
    // Only the RAW with "hang" in its path sleeps, far beyond the limit. Its log line is written
    // before the sleep, so the wait loop below can see that the conversion has begun.
    raw_dng_set_converter(script("slow", "case \"$2\" in *hang*) sleep 30;; esac\n"
                                         "cp -- \"$2\" \"$3\"\n")
                              .c_str());
    std::string hang = raw("hang.x3f"), fine = raw("fine.x3f");
    LogCapture log;
    // "unset" tells a thread that never stored a result from a lookup that returned the empty
    // string.
    std::string hang_result = "unset", fine_result = "unset";
    std::thread first([&] { hang_result = find(hang); });
    while (calls() == 0) usleep(1000); /* the hung conversion holds the lock */
    std::thread second([&] { fine_result = find(fine); });
    first.join();
    second.join();
    EXPECT_EQ(hang_result, "");
    // The second lookup must still get its conversion after the first was stopped, in place of
    // failing along with it.
    EXPECT_EQ(fine_result, entry_for(fine));
    EXPECT_TRUE(log.has_message("raw_dng: " + tools + "/slow was still running after 400 ms; stopped"));
    // A stopped converter has no exit status of its own and is reported as -1.
    EXPECT_TRUE(log.has_message("raw_dng: " + tools + "/slow could not convert " + hang + " (exit -1)"));
    EXPECT_TRUE(parts().empty());
}

TEST_F(DngFallback, EightThreadsMakeOneConversion)
{
    // The short sleep keeps the first conversion running while the other threads arrive, so they
    // meet it unfinished.
    raw_dng_set_converter(script("count", "sleep 0.05\ncp -- \"$2\" \"$3\"\n").c_str());
    std::string path = raw("busy.3fr");
    std::vector<std::string> results(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] {
            ready++;
            // Each thread spins until all eight have started, which makes the lookups begin close
            // together. The results vector already has its full size, so every thread writes only
            // its own element.
            while (ready.load() < 8) {
            }
            results[i] = find(path);
        });
    for (std::thread &t : threads) t.join();
    for (const std::string &r : results) EXPECT_EQ(r, entry_for(path));
    // A thread that waited has to look in the cache again before converting, or this count would
    // be above 1.
    EXPECT_EQ(calls(), 1);
}

TEST_F(DngFallback, StalePartOfTheKeyIsRemovedBeforeConverting)
{
    raw_dng_set_converter(copier().c_str());
    std::string path = raw("a.mos");
    // Three part files differ in one respect each: stale is old and has this RAW's key, fresh has
    // the key but is new, and other is old but belongs to another RAW. Only old age together with
    // the matching key leads to removal.
    std::string stale = entry_for(path, ".1-1.part"), fresh = entry_for(path, ".2-2.part");
    std::string other = entry_for(raw("b.mos"), ".1-1.part");
    for (const std::string &p : {stale, fresh, other}) test_write_file(p, "partial");
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, stale.c_str(), old, 0);
    utimensat(AT_FDCWD, other.c_str(), old, 0);
    EXPECT_EQ(find(path), entry_for(path));
    EXPECT_FALSE(test_exists(stale));
    EXPECT_TRUE(test_exists(fresh)); /* may belong to a conversion still running */
    EXPECT_TRUE(test_exists(other));
}

TEST_F(DngFallback, WithoutInitOnlySiblingsAreFound)
{
    // TearDown shuts the module down a second time, which has to be accepted.
    raw_dng_shutdown();
    raw_dng_set_converter(copier().c_str());
    std::string a = raw("a.kdc");
    test_write_file(dir + "/a.dng", "dng");
    EXPECT_EQ(find(a), dir + "/a.dng");
    // With no sibling a conversion would need the cache, so an uninitialised module gives nothing
    // even though the converter works.
    EXPECT_EQ(find(raw("b.kdc")), "");
    EXPECT_EQ(raw_dng_cache(), nullptr);
    EXPECT_EQ(raw_dng_expire(1), 0);
    EXPECT_EQ(calls(), 0);
}

TEST_F(DngFallback, InitRemovesLegacyNamesOnly)
{
    // The old names are removed during raw_dng_init, so the files are planted between a shutdown
    // and the next init.
    raw_dng_shutdown();
    std::string cache = cache_dir();
    for (const char *name : {"0123456789abcdef.dng", "fedcba9876543210-part.dng", "0123456789ABCDEF.dng",
                             "0123456789abcdef.dng.keep"})
        test_write_file(cache + "/" + name, "x");
    // A folder can carry a legacy name too. It is neither removed nor counted, so the message says
    // 2.
    mkdir((cache + "/aaaaaaaaaaaaaaaa.dng").c_str(), 0755);
    LogCapture log;
    ASSERT_EQ(raw_dng_init(), 0);
    EXPECT_TRUE(log.has_message("raw_dng: removed 2 conversion(s) under their old names"));
    // The expected list is in byte order, where "A" sorts before "a".
    EXPECT_EQ(test_list_dir(cache),
              (std::vector<std::string>{"0123456789ABCDEF.dng", "0123456789abcdef.dng.keep",
                                        "aaaaaaaaaaaaaaaa.dng"}));
    EXPECT_EQ(raw_dng_init(), 0); /* a second call does nothing */
}

TEST_F(DngFallback, ExpireRemovesConversionsUnusedForLong)
{
    raw_dng_set_converter(copier().c_str());
    std::string old_dng = find(raw("old.erf")), new_dng = find(raw("new.erf"));
    ASSERT_FALSE(old_dng.empty());
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Both times are set back to 2001, so the entry is old by either one, while the other entry
    // was made just now.
    ASSERT_EQ(utimensat(AT_FDCWD, old_dng.c_str(), old, 0), 0);
    LogCapture log;
    EXPECT_EQ(raw_dng_expire(86400), 1);
    EXPECT_TRUE(log.has_message("DNG cache: removed 1 conversion(s) unused for 86400 second(s)"));
    EXPECT_FALSE(test_exists(old_dng));
    EXPECT_TRUE(test_exists(new_dng));
    // The return value counts removals: the recent entry is within the day, so a second pass finds
    // nothing.
    EXPECT_EQ(raw_dng_expire(86400), 0);
}
