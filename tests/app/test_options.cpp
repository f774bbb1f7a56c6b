/* The command line: what each argument vector gives, and the exact texts
 * printed on the standard output and the standard error stream. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_options.h"
#include "test_support.h"

namespace {

// Runs options_parse on made-up argument vectors and compares its result, both output streams and
// the filled options. parse gathers these in one Parsed, and the tests go through it except the
// last, which calls options_parse directly to pass null pointers. In these tests 0 means the
// arguments were taken, 1 that the version or help was printed, and 2 a refusal. The message texts
// are compared byte for byte, so a change of wording has to be made here too.
struct Parsed {
    int result;
    std::string out, err;
    APP_OPTIONS options;
};

Parsed parse(std::vector<std::string> args)
{
    std::vector<char *> argv;
    // The loop variable must be a reference: argv keeps pointers into the strings of args, and a
    // copy would be gone after each turn.
    for (std::string &a : args) argv.push_back(a.data());
    // A C argument vector ends in a null pointer that the count leaves out, hence args.size()
    // below and not argv.size().
    argv.push_back(nullptr);
    Parsed p;
    // Capturing has to start before the call, and reading the captured text ends it, so each parse
    // starts with empty streams.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.result = options_parse((int)args.size(), argv.data(), &p.options);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// One row of the refusal table. An empty err means that nothing at all may be printed there.
struct Case {
    std::vector<std::string> args; /* after the program name */
    int result;
    std::string err; /* the whole standard error text */
};

} // namespace

TEST(Options, EachArgumentIsTakenOrRefusedWithItsMessage)
{
    const std::string bad_threads = "Veltrano: --threads needs a count between 0 and 4096, got ";
    // Both ends of each range are tried, such as 4096 taken and 4097 refused. A number must fill
    // the whole value, so '2x', ' 4' and an empty one are refused, and one too big for an integer
    // is still quoted as typed.
    const Case cases[] = {
        {{"--threads=4096"}, 0, ""},
        {{"--threads=0"}, 0, ""},
        {{"--threads=4097"}, 2, bad_threads + "'4097'\n"},
        {{"--threads=-1"}, 2, bad_threads + "'-1'\n"},
        {{"--threads="}, 2, bad_threads + "''\n"},
        {{"--threads=2x"}, 2, bad_threads + "'2x'\n"},
        {{"--threads= 4"}, 2, bad_threads + "' 4'\n"},
        {{"--threads=99999999999999999999"}, 2, bad_threads + "'99999999999999999999'\n"},
        {{"--log-level=8"}, 2, "Veltrano: --log-level needs a level between 0 and 7, got '8'\n"},
        {{"--log-level=7"}, 0, ""},
        {{"--log-level=0"}, 0, ""},
        {{"--accel"}, 2, "Veltrano: unknown option '--accel', try --help\n"},
        {{"--accelerate=cpu"}, 2, "Veltrano: unknown option '--accelerate=cpu', try --help\n"},
        {{"--accel=gpu"}, 2, "Veltrano: unknown acceleration backend 'gpu', expected auto, cpu or opencl\n"},
        {{"--theme=abc"}, 0, ""},
        {{"--theme="}, 2, "Veltrano: --theme needs a number\n"},
        {{"--selftest-bogus"}, 2, "Veltrano: unknown option '--selftest-bogus', try --help\n"},
        {{"--selftest-shot"}, 2, "Veltrano: --selftest-shot needs a file name\n"}, /* no "=" either */
        {{"--selftest-parity"}, 2, "Veltrano: --selftest-parity needs a folder\n"},
        {{"--selftest-shot="}, 2, "Veltrano: --selftest-shot needs a file name\n"},
        {{"--selftest-parity="}, 2, "Veltrano: --selftest-parity needs a folder\n"},
        {{"-"}, 0, ""},
        {{"a.crw", "b.crw"}, 2, "Veltrano: only one file or folder can be given, got 'b.crw' after 'a.crw'\n"},
        {{"-x"}, 2, "Veltrano: unknown option '-x', try --help\n"},
        {{"--bogus", "--help"}, 2, "Veltrano: unknown option '--bogus', try --help\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"veltrano"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Parsed p = parse(args);
        std::string what = c.args[0];
        EXPECT_EQ(p.result, c.result) << what;
        EXPECT_EQ(p.err, c.err) << what;
        // Holds for the row with --help after --bogus as well: the refusal ends the parse before
        // any help is printed.
        EXPECT_EQ(p.out, "") << what;
    }
}

TEST(Options, ValuesReachTheRecord)
{
    // --accel=opencl and --no-opencl stand together on purpose: both are recorded as given, and
    // neither cancels the other here.
    Parsed p = parse({"veltrano", "--threads=4096", "--accel=opencl", "--no-opencl", "--log-level=7", "--theme=12",
                      "--selftest-export-run", "--selftest-about", "--selftest-shot=a b.png", "--selftest-parity=/x",
                      "-"});
    ASSERT_EQ(p.result, 0) << p.err;
    const APP_OPTIONS &o = p.options;
    EXPECT_EQ(o.threads, 4096);
    EXPECT_EQ(o.threads_given, 1);
    // The index of the choice, 2 for opencl, as accel_choice_name gives it in the last test.
    EXPECT_EQ(o.accel, 2);
    EXPECT_EQ(o.accel_given, 1);
    EXPECT_EQ(o.no_opencl, 1);
    EXPECT_EQ(o.log_level, 7);
    EXPECT_EQ(o.theme, 12);
    EXPECT_EQ(o.selftest, 1);
    EXPECT_EQ(o.selftest_flags[SELFTEST_EXPORT_RUN], 1);
    EXPECT_EQ(o.selftest_flags[SELFTEST_ABOUT], 1);
    EXPECT_EQ(o.selftest_flags[SELFTEST_EXPORT], 0);
    EXPECT_STREQ(o.shot_png, "a b.png");
    EXPECT_STREQ(o.parity_dir, "/x");
    // A lone dash is taken as the path, not as an unknown option.
    EXPECT_STREQ(o.path, "-");

    Parsed none = parse({"veltrano"});
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.options.log_level, 5);
    // The default is the same number that --theme=-1 gives, so the record does not tell the two
    // apart.
    EXPECT_EQ(none.options.theme, -1);
    EXPECT_EQ(none.options.threads_given, 0);
    EXPECT_EQ(none.options.selftest, 0);
    EXPECT_STREQ(none.options.path, "");

    /* every self-test switch reaches its own flag */
    for (int i = 0; i < SELFTEST_FLAG_COUNT; i++) {
        // The switch is built from the name table, so a flag added to it is tried here without a
        // change to the test.
        Parsed one = parse({"veltrano", std::string("--selftest-") + options_selftest_name(i)});
        ASSERT_EQ(one.result, 0) << options_selftest_name(i);
        // i == j is 1 for the flag asked for and 0 for the others, so a switch that sets a second
        // flag fails too.
        for (int j = 0; j < SELFTEST_FLAG_COUNT; j++) EXPECT_EQ(one.options.selftest_flags[j], i == j);
    }
}

TEST(Options, ThemeReadsLikeAtoiWithinTheIntRange)
{
    // Unlike --threads, which refuses '2x', the theme takes the leading digits of '7x' and gives 0
    // for text without any. Values out of range stop at the limits of int. The lowest is written
    // as a difference because 2147483648 itself does not fit an int.
    const struct {
        const char *arg;
        int theme;
    } cases[] = {{"--theme=abc", 0},
                 {"--theme=7x", 7},
                 {"--theme=-1", -1},
                 {"--theme=40", 40},
                 {"--theme=99999999999999999999", 2147483647},
                 {"--theme=-99999999999999999999", -2147483647 - 1}};
    for (const auto &c : cases) {
        Parsed p = parse({"veltrano", c.arg});
        EXPECT_EQ(p.result, 0) << c.arg;
        EXPECT_EQ(p.options.theme, c.theme) << c.arg;
    }
}

TEST(Options, SelftestIsSetBeforeARefusal)
{
    Parsed p = parse({"veltrano", "--selftest-bogus"});
    EXPECT_EQ(p.result, 2);
    // The switch is unknown, but its --selftest- start is enough to set the flag, so a caller can
    // still tell that a self-test was asked for.
    EXPECT_EQ(p.options.selftest, 1);
}

TEST(Options, VersionAndHelpEndTheParseWhereTheyStand)
{
    // Had the parse gone on to --bogus, the result would be 2 with a message; 1 and an empty error
    // text show that it stopped.
    Parsed v = parse({"veltrano", "--version", "--bogus"});
    EXPECT_EQ(v.result, 1);
    EXPECT_EQ(v.out, "Veltrano 0.23.9\n");
    EXPECT_EQ(v.err, "");
    Parsed shortv = parse({"veltrano", "-v"});
    EXPECT_EQ(shortv.result, 1);
    EXPECT_EQ(shortv.out, "Veltrano 0.23.9\n");

    const std::string golden = test_read_file(std::string(VELT_TEST_DATA_DIR) + "/app/help.txt");
    // Stops here if there is no reference text, as the comparisons below would then say nothing
    // about the help.
    ASSERT_FALSE(golden.empty());
    size_t lines = 0;
    for (char ch : golden) lines += ch == '\n';
    EXPECT_EQ(lines, 97u); /* 94 lines, three of them with an extra break */
    Parsed h = parse({"veltrano", "--help", "--bogus"});
    EXPECT_EQ(h.result, 1);
    // Matches only because the program is started as veltrano here, since the usage line repeats
    // argv[0].
    EXPECT_EQ(h.out, golden);
    EXPECT_EQ(h.err, "");
    Parsed shorth = parse({"veltrano", "-h"});
    EXPECT_EQ(shorth.out, golden);
    /* the usage line names the program as it was started */
    Parsed named = parse({"/opt/bin/veltrano", "--help"});
    EXPECT_NE(named.out.find("\nUsage: /opt/bin/veltrano [options] [file or folder]\n\n"), std::string::npos);
}

TEST(Options, TextsLongerThanTheirFieldAreRefusedNotCut)
{
    // The longest value taken; one more byte makes the 4096 of the messages below.
    std::string path(4095, 'p');
    Parsed fits = parse({"veltrano", path});
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(std::string(fits.options.path), path);

    Parsed too_long = parse({"veltrano", path + "p"});
    EXPECT_EQ(too_long.result, 2);
    EXPECT_EQ(too_long.err, "Veltrano: value too long for the file or folder (4096 bytes, max 4095)\n");
    // The field stays empty instead of holding the first 4095 bytes, which could name another
    // file.
    EXPECT_STREQ(too_long.options.path, "");

    Parsed shot = parse({"veltrano", "--selftest-shot=" + path + "p"});
    EXPECT_EQ(shot.result, 2);
    // The count is that of the value alone, without the 16 characters of "--selftest-shot=".
    EXPECT_EQ(shot.err, "Veltrano: value too long for --selftest-shot (4096 bytes, max 4095)\n");
}

TEST(Options, MissingArgumentsGiveTheDefaultsOrARefusal)
{
    APP_OPTIONS o;
    // No arguments at all, not even a program name, still fill in the defaults.
    EXPECT_EQ(options_parse(0, nullptr, &o), 0);
    EXPECT_EQ(o.log_level, 5);
    EXPECT_EQ(o.theme, -1);
    char name[] = "veltrano";
    char *argv[] = {name, nullptr};
    // Without a record to fill the call is refused, even though the arguments are fine.
    EXPECT_EQ(options_parse(1, argv, nullptr), 2);
    // The count is 2, so the null at index 1 is counted as an argument; it is passed over without
    // a refusal.
    char *with_null[] = {name, nullptr, nullptr};
    EXPECT_EQ(options_parse(2, with_null, &o), 0);
    EXPECT_STREQ(accel_choice_name(1), "cpu");
    EXPECT_STREQ(accel_choice_name(2), "opencl");
    // A number outside the choices gets the name of the automatic one.
    EXPECT_STREQ(accel_choice_name(7), "auto");
}
