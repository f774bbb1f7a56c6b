/* The parity run's fingerprint (values rounded to 1/10000 before they are
 * hashed, so that values agreeing after rounding print the same line) and
 * its listing of a folder: folders left out, at most 64 files, name order,
 * "file" for one, an unreadable folder a failure. The real photographs'
 * fingerprints are checked on the real program (test_selftest_run). */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "selftest/selftest.h"
#include "test_support.h"

namespace {

struct PrintCase {
    std::vector<float> values;
    uint64_t expected;
};

/* Runs the parity over a folder: its result, and what it printed. */
int parity_of(const std::string &folder, std::string *printed)
{
    ::testing::internal::CaptureStdout();
    const int rc = selftest_parity(folder.c_str());
    *printed = ::testing::internal::GetCapturedStdout();
    return rc;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

} // namespace

TEST(SelftestFingerprint, HashesEachValueRoundedToATenThousandth)
{
    /* FNV-1a from 0x14650fb0739d0383 over the rounded values' four bytes,
     * lowest first, worked out by hand */
    const PrintCase cases[] = {
        {{}, 0x14650fb0739d0383ull},                   /* nothing folded in */
        {{0.0001f}, 0x91599a98306c74a2ull},            /* q = 1: 01 00 00 00 */
        {{0.00006f}, 0x91599a98306c74a2ull},           /* 0.6 rounds up to 1 */
        {{0.00004f}, 0x315446a086a23133ull},           /* 0.4 rounds down to 0 */
        {{0.0f}, 0x315446a086a23133ull},
        {{-0.00006f}, 0x445918642857068full},          /* -1: ff ff ff ff */
        {{1.0f, -1.0f}, 0x72181c383b96e6d8ull},        /* 10000 and -10000 */
    };
    for (const PrintCase &c : cases)
        EXPECT_EQ(selftest_fingerprint(c.values.data(), c.values.size()), c.expected)
            << (c.values.empty() ? -99.0f : c.values[0]);
}

TEST(SelftestFingerprint, ImagesThatAgreeAfterRoundingPrintAlike)
{
    const std::vector<float> a = {0.25f, 0.50001f, -0.3f, 1.2f};
    const std::vector<float> b = {0.250004f, 0.5f, -0.300003f, 1.200001f};
    const std::vector<float> c = {0.2501f, 0.5f, -0.3f, 1.2f}; /* one value a step away */
    EXPECT_EQ(selftest_fingerprint(a.data(), a.size()), selftest_fingerprint(b.data(), b.size()));
    EXPECT_NE(selftest_fingerprint(a.data(), a.size()), selftest_fingerprint(c.data(), c.size()));
}

TEST(SelftestParityEdit, IsTheFixedEditSanitised)
{
    EDIT_PARAMS edit;
    selftest_parity_edit(&edit);
    EXPECT_FLOAT_EQ(edit.temperature, 5200);
    EXPECT_FLOAT_EQ(edit.exposure, 0.4f);
    EXPECT_FLOAT_EQ(edit.crop.w, 0.8f);
    ASSERT_EQ(edit.curves[0].count, 1);
    EXPECT_FLOAT_EQ(edit.curves[0].x[0], 0.35f);
    EXPECT_FLOAT_EQ(edit.curves[0].y[0], 0.3f);
    EDIT_PARAMS again = edit;
    edit_params_sanitise(&again);
    EXPECT_EQ(memcmp(&again, &edit, sizeof edit), 0);
}

/* Files the build cannot read each print their line and fail nothing;
 * subfolders are not counted; 70 files give the first 64 the listing
 * returned, in name order; one file is "1 file". */
TEST(SelftestParityFolder, ListsFilesInNameOrderAndAtMost64)
{
    const std::string dir = test_make_dir("parity-list");
    const std::string one = dir + "/one", many = dir + "/many";
    std::filesystem::create_directories(one + "/a subfolder");
    std::filesystem::create_directories(many + "/zz-folder");
    ASSERT_TRUE(test_write_file(one + "/notes.txt", "not a photograph"));
    for (int i = 69; i >= 0; i--) {
        char name[32];
        snprintf(name, sizeof name, "/f%02d.raw", i);
        ASSERT_TRUE(test_write_file(many + name, "not a photograph"));
    }
    std::string out;
    EXPECT_EQ(parity_of(one, &out), 0);
    std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0].rfind("parity: Veltrano 0.23.9 on ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "parity: computed on the processor");
    EXPECT_EQ(lines[2], "notes.txt                not a photograph this build reads");
    EXPECT_EQ(lines[3], "parity: 1 file");

    EXPECT_EQ(parity_of(many, &out), 0);
    lines = lines_of(out);
    ASSERT_EQ(lines.size(), 2u + 64u + 1u) << out;
    std::string previous;
    for (size_t i = 2; i < 66; i++) {
        const std::string name = lines[i].substr(0, lines[i].find(' '));
        EXPECT_EQ(name.size(), 7u) << lines[i];
        EXPECT_LT(previous, name) << "not in name order";
        EXPECT_NE(name, "zz-folder");
        previous = name;
    }
    EXPECT_EQ(lines.back(), "parity: 64 files");
}

TEST(SelftestParityFolder, AFolderThatCannotBeReadFails)
{
    const std::string missing = test_make_dir("parity-missing") + "/not-there";
    std::string out;
    EXPECT_EQ(parity_of(missing, &out), 1);
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[2], "parity: " + missing + " cannot be read");
}
