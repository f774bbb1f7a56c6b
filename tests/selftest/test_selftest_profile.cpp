/* Which runs count as the account's own profile, where a writing self test
 * refuses to run, and the refusal's exact words. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/app_options.h"
#include "selftest/selftest.h"

namespace {

/* Sets or (nullptr) unsets a variable for the life of the object. */
class EnvVar {
public:
    EnvVar(const char *name, const char *value) : name_(name)
    {
        // The old value has to be read before the change below, and copied: getenv's pointer leads
        // into the environment, which setenv or unsetenv may alter.
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the state the constructor found. A variable that was unset is unset again, not
    // left as an empty string.
    ~EnvVar()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    // Tells a variable that was unset from one set to "", since old_ is empty in both cases.
    bool had_ = false;
};

} // namespace

TEST(SelftestProfile, OnlyTheAccountsOwnHomeWithoutOtherXdgFoldersIsRefused)
{
    // One row is one environment, nullptr meaning the variable is unset; own is the answer
    // expected when the account's home is /home/ann.
    const struct {
        const char *home, *config, *data, *cache, *allow;
        int own;
    } cases[] = {
        {"/home/ann", nullptr, nullptr, nullptr, nullptr, 1},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 1},                     /* no HOME: the account's */
        {"/home/ann", "/home/ann/.config", "/home/ann/.local/share", nullptr, nullptr, 1}, /* inside it */
        {"/tmp/scratch", nullptr, nullptr, nullptr, nullptr, 0},
        {"/home/ann", "/tmp/scratch/.config", nullptr, nullptr, nullptr, 0},
        {"/home/ann", nullptr, nullptr, "/tmp/scratch/.cache", nullptr, 0},
        {"/home/ann", nullptr, "/home/annex/data", nullptr, nullptr, 0},      /* a prefix is not inside */
        {"/home/ann", nullptr, nullptr, nullptr, "1", 0},
        {"/home/ann", nullptr, nullptr, nullptr, "yes", 1},
    };
    for (const auto &c : cases) {
        // All five are set or unset for each row, so the environment of whoever runs the tests
        // cannot sway the result. They are restored at the end of each pass, before the next row.
        EnvVar home("HOME", c.home), config("XDG_CONFIG_HOME", c.config), data("XDG_DATA_HOME", c.data),
            cache("XDG_CACHE_HOME", c.cache), allow("VELT_SELFTEST_ALLOW_WRITES", c.allow);
        EXPECT_EQ(selftest_own_profile("/home/ann"), c.own)
            << (c.home ? c.home : "-") << " " << (c.config ? c.config : "-") << " " << (c.data ? c.data : "-")
            << " " << (c.cache ? c.cache : "-") << " " << (c.allow ? c.allow : "-");
    }
}

TEST(SelftestProfile, AWritingTestRefusesWithItsNameAndAReadingOneRuns)
{
    // With HOME and the XDG folders unset the run counts as the account's own, as in the second
    // row of the table above.
    EnvVar allow("VELT_SELFTEST_ALLOW_WRITES", nullptr), config("XDG_CONFIG_HOME", nullptr),
        data("XDG_DATA_HOME", nullptr), cache("XDG_CACHE_HOME", nullptr), home("HOME", nullptr);
    EXPECT_TRUE(selftest_flag_writes(SELFTEST_COPIES));
    EXPECT_TRUE(selftest_flag_writes(SELFTEST_BACKUP));
    EXPECT_FALSE(selftest_flag_writes(SELFTEST_NOTIFY));
    EXPECT_FALSE(selftest_flag_writes(SELFTEST_BUTTONS));
    // One capture spans both calls, so the exact match below also shows that notify prints
    // nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(selftest_refuse_own_profile("copies", SELFTEST_COPIES), 1);
    EXPECT_EQ(selftest_refuse_own_profile("notify", SELFTEST_NOTIFY), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "copies: FAILED, the self test writes beside the photographs; run it with a scratch HOME, or set "
              "VELT_SELFTEST_ALLOW_WRITES=1\n");
    // Declared after home, so destroyed first: it unsets HOME again, then home restores the value
    // from before the test.
    EnvVar scratch("HOME", "/tmp/somewhere-else");
    testing::internal::CaptureStdout();
    EXPECT_EQ(selftest_refuse_own_profile("copies", SELFTEST_COPIES), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
