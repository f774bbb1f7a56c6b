/*
 * Checks run-time loading of shared libraries: opening one, finding symbols in it, closing it, and
 * the text that explains a failure. That text is state kept per thread: a failed open or lookup
 * fills it and a later success empties it, so each test reads it before making another call. Where
 * the log is checked too, the capture is set up before the failing call and must hold the same
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "q_module.h"
#include "test_support.h"

namespace {

bool starts_with(const std::string &s, const std::string &prefix)
{
    // The count is clamped to the length of s, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(Module, LoadsTheTestLibraryAndFindsItsSymbols)
{
    Q_MODULE *m = q_module_open(VELT_TEST_MODULE);
    ASSERT_NE(m, nullptr) << q_module_error();
    EXPECT_STREQ(q_module_error(), "");
    typedef int (*ANSWER)(void);
    ANSWER answer = (ANSWER)q_module_symbol(m, "test_module_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    const char *name = (const char *)q_module_symbol(m, "test_module_name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "test module");

    LogCapture log;
    EXPECT_EQ(q_module_symbol(m, "velt_plugin_describe"), nullptr);
    // Copied into a string because later calls on this thread change the reason.
    std::string err = q_module_error();
    EXPECT_TRUE(starts_with(err, "no symbol velt_plugin_describe: error ")) << err;
    EXPECT_NE(err.find("velt_plugin_describe"), std::string::npos);
    EXPECT_TRUE(log.has_message(err));
    /* A later lookup empties the reason. */
    EXPECT_NE(q_module_symbol(m, "test_module_answer"), nullptr);
    EXPECT_STREQ(q_module_error(), "");

    // The close takes the address of the handle and sets it to null, which is why a second close
    // of m is harmless and still returns 1. The pointers answer and name lead into the library, so
    // they must not be used from here on.
    EXPECT_EQ(q_module_close(&m), 1);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(q_module_close(&m), 1);
    EXPECT_EQ(q_module_close(NULL), 1);
}

TEST(Module, MissingLibraryReportsWhy)
{
    LogCapture log;
    const std::string path = test_home() + "/no-such-plugin.so";
    EXPECT_EQ(q_module_open(path.c_str()), nullptr);
    std::string err = q_module_error();
    EXPECT_TRUE(starts_with(err, "cannot open " + path + ": error ")) << err;
    /* The loader's own reason follows the code. */
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    EXPECT_TRUE(log.has_message(err));

    /* A file that is not a library. */
    const std::string junk = test_home() + "/junk.so";
    ASSERT_TRUE(test_write_file(junk, "not an ELF file"));
    EXPECT_EQ(q_module_open(junk.c_str()), nullptr);
    err = q_module_error();
    EXPECT_TRUE(starts_with(err, "cannot open " + junk + ": error ")) << err;
    // With a one-digit code, a strictly longer text must carry at least one character of reason
    // after the comma.
    EXPECT_GT(err.size(), ("cannot open " + junk + ": error 0, ").size());

    /* A path that is not valid UTF-8 is still tried as it is. */
    const std::string odd = test_home() + "/\xff\xfe.so";
    EXPECT_EQ(q_module_open(odd.c_str()), nullptr);
    EXPECT_TRUE(starts_with(q_module_error(), "cannot open " + odd + ": error "));

    /* A success after a failure leaves the text empty. */
    Q_MODULE *m = q_module_open(VELT_TEST_MODULE);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(q_module_error(), "");
    q_module_close(&m);

    EXPECT_EQ(q_module_open(NULL), nullptr);
    EXPECT_STREQ(q_module_suffix(), ".so");
}

TEST(Module, TheReasonBelongsToTheThread)
{
    EXPECT_EQ(q_module_open("/nonexistent/a.so"), nullptr);
    std::string other;
    std::thread([&] {
        other = q_module_error(); /* empty: nothing failed on this thread */
        EXPECT_EQ(q_module_open("/nonexistent/b.so"), nullptr);
    }).join();
    EXPECT_EQ(other, "");
    // The failure on b.so came later but on the other thread, so this thread must still see its
    // own reason, the one for a.so.
    EXPECT_TRUE(starts_with(q_module_error(), "cannot open /nonexistent/a.so: error "));
}
