/* Finding, choosing, caching and importing the DNG camera profiles of a
 * camera body across the user's, the delivered and other programs' folders. */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "camera/dcp.h"
#include "dcp_test_util.h"
#include "test_support.h"

namespace fs = std::filesystem;

static const char *MAKE = "Canon";
static const char *MODEL = "EOS 5D Mark III";
// MAKE and MODEL joined by a space. The test profiles store this as their camera name, so a lookup
// by make and model can match them.
static const char *UNIQUE = "Canon EOS 5D Mark III";

static std::vector<std::string> listed(const char *make, const char *model, int max = 64)
{
    // dcp_list fills fixed slots, name i starting at i * DCP_NAME_SIZE, so room for max slots is
    // needed. The returned count, not max, bounds the loop below.
    std::vector<char> names((size_t)max * DCP_NAME_SIZE);
    int n = dcp_list(make, model, names.data(), max);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(names.data() + (size_t)i * DCP_NAME_SIZE);
    return out;
}

static void put(const std::string &folder, const std::string &file, const std::string &unique = UNIQUE,
                const std::string &profile_name = "")
{
    fs::create_directories(folder);
    // A failed ASSERT leaves this helper, not the calling test: the failure is recorded and the
    // test carries on.
    ASSERT_TRUE(DcpWriter::basic(unique, profile_name).write(folder + "/" + file));
}

using DcpSelect = DcpTest;

TEST_F(DcpSelect, UserProfileHidesDeliveredOneOfTheSameName)
{
    put(data_dcp(), "Canon EOS 5D Mark III Adobe Standard.dcp", UNIQUE, "delivered");
    put(data_dcp(), "Canon EOS 5D Mark III Vivid.dcp");
    put(user_dcp(), "Canon EOS 5D Mark III Vivid.dcp", UNIQUE, "mine");
    EXPECT_EQ(listed(MAKE, MODEL),
              (std::vector<std::string>{"Canon EOS 5D Mark III Vivid.dcp", "Canon EOS 5D Mark III Adobe Standard.dcp"}));
    // The user's folder outranks the preference for an Adobe Standard name: Vivid is chosen
    // although the delivered Adobe Standard profile is listed too.
    const DCP_PROFILE *p = dcp_select(MAKE, MODEL, "");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->profile_name, "mine");
    EXPECT_EQ(std::string(p->path), user_dcp() + "/Canon EOS 5D Mark III Vivid.dcp");
    // Null and empty both ask for the automatic choice. The equal pointer shows that a repeated
    // selection hands out the profile already loaded.
    EXPECT_EQ(dcp_select(MAKE, MODEL, NULL), p);
    const DCP_PROFILE *named = dcp_select(MAKE, MODEL, "Canon EOS 5D Mark III Adobe Standard.dcp");
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->profile_name, "delivered");
}

TEST_F(DcpSelect, AutomaticChoiceAmongDeliveredProfiles)
{
    // Among delivered files a name with the words "adobe standard" wins, whatever its case,
    // separators or a suffix such as v2. Without one the first in name order is taken, so Faithful
    // beats Portrait although it is written second.
    struct Case {
        std::vector<std::string> files;
        const char *chosen;
    } cases[] = {
        {{"Canon EOS 5D Mark III Camera Faithful.dcp", "Canon EOS 5D Mark III ADOBE -- standard.dcp"},
         "Canon EOS 5D Mark III ADOBE -- standard.dcp"},
        {{"Canon EOS 5D Mark III Camera Faithful.dcp", "Canon_EOS_5D_Mark_III_Adobe_Standard_v2.dcp"},
         "Canon_EOS_5D_Mark_III_Adobe_Standard_v2.dcp"},
        {{"Canon EOS 5D Mark III Portrait.dcp", "Canon EOS 5D Mark III Faithful.dcp"},
         "Canon EOS 5D Mark III Faithful.dcp"}, /* first in name order */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        // The files are swapped while support is off, so dcp_init starts afresh and nothing found
        // or loaded in the previous case is reused.
        dcp_shutdown();
        fs::remove_all(data_dcp());
        for (const std::string &f : c.files) put(data_dcp(), f);
        ASSERT_EQ(dcp_init(), 0);
        const DCP_PROFILE *p = dcp_select(MAKE, MODEL, NULL);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->file_name, c.chosen);
    }
}

TEST_F(DcpSelect, WantedNamesAndRefusals)
{
    put(data_dcp(), "Canon EOS 5D Mark III Standard.dcp");
    EXPECT_EQ(dcp_select(MAKE, MODEL, "builtin"), nullptr);
    // A wanted name that is not found gives null, with no fallback to the automatic choice. The
    // next check shows that upper and lower case must match too.
    EXPECT_EQ(dcp_select(MAKE, MODEL, "Canon EOS 5D Mark III Other.dcp"), nullptr);
    EXPECT_EQ(dcp_select(MAKE, MODEL, "canon eos 5d mark iii standard.dcp"), nullptr);
    EXPECT_NE(dcp_select(MAKE, MODEL, "Canon EOS 5D Mark III Standard.dcp"), nullptr);
    EXPECT_EQ(dcp_select(MAKE, NULL, ""), nullptr);
    EXPECT_EQ(dcp_select(MAKE, "Other Body", ""), nullptr);
    /* No make: the model must then name the camera on its own. */
    EXPECT_EQ(dcp_select(NULL, MODEL, ""), nullptr);
    EXPECT_NE(dcp_select(NULL, UNIQUE, ""), nullptr);
}

TEST_F(DcpSelect, FileNameRules)
{
    put(data_dcp(), "Canon EOS 5D Mark III Upper.DCP");
    put(data_dcp(), "Canon EOS 5D Mark III Backup.dcp.bak");
    put(data_dcp(), "Canon EOS 5D Mark III Text.txt");
    put(data_dcp(), "Canon EOS 5D Mark II Neutral.dcp", "Canon EOS 5D Mark II");  /* name holds no "mark iii" */
    put(data_dcp(), "Canon EOS 5D Mark III Wrong body.dcp", "Canon EOS 6D");       /* name fits, profile does not */
    put(data_dcp(), "Canon EOS 5D Mark IIIa.dcp", "Canon EOS 5D Mark IIIa");
    ASSERT_TRUE(test_write_file(data_dcp() + "/Canon EOS 5D Mark III Broken.dcp", "II+C"));
    EXPECT_EQ(listed(MAKE, MODEL), (std::vector<std::string>{"Canon EOS 5D Mark III Upper.DCP"}));
    // The Mark III file names also contain "mark ii", so the name filter alone would let them in
    // here. The camera name stored in the profile keeps them out.
    EXPECT_EQ(listed("Canon", "EOS 5D Mark II"), (std::vector<std::string>{"Canon EOS 5D Mark II Neutral.dcp"}));
    /* A model of punctuation only has no filter: nothing is found. */
    put(data_dcp(), "-- --.dcp", "-- --");
    EXPECT_EQ(listed("", "-- --"), std::vector<std::string>{});
    EXPECT_EQ(dcp_list(MAKE, MODEL, NULL, 4), 0);
    std::vector<char> one(DCP_NAME_SIZE);
    EXPECT_EQ(dcp_list(MAKE, MODEL, one.data(), 0), 0);
}

TEST_F(DcpSelect, ThirtyThirdProfileIsNotListed)
{
    for (int i = 0; i < 33; i++) {
        char name[64];
        snprintf(name, sizeof name, "Canon EOS 5D Mark III %02d.dcp", i);
        // Even numbers go to the user's folder and odd ones to the delivered folder, so the folder
        // has to outrank the name: 32 comes before 01.
        put(i % 2 ? data_dcp() : user_dcp(), name);
    }
    std::vector<std::string> names = listed(MAKE, MODEL);
    ASSERT_EQ(names.size(), 32u);
    /* The user's folder first (17 even numbers), then the delivered one
     * until 32: 31 is the one left out. */
    EXPECT_EQ(names[0], "Canon EOS 5D Mark III 00.dcp");
    EXPECT_EQ(names[16], "Canon EOS 5D Mark III 32.dcp");
    EXPECT_EQ(names[17], "Canon EOS 5D Mark III 01.dcp");
    // The 17 user entries leave 15 places, so index 31 is the delivered entry 31 - 17 = 14, whose
    // number is 2 * 14 + 1 = 29.
    EXPECT_EQ(names[31], "Canon EOS 5D Mark III 29.dcp");
    EXPECT_EQ(listed(MAKE, MODEL, 3).size(), 3u);
}

TEST_F(DcpSelect, OtherProgramsFoldersAreEnteredThreeLevelsDeep)
{
    put(other_dcp() + "/b", "Canon EOS 5D Mark III B.dcp");
    put(other_dcp() + "/a/x/y", "Canon EOS 5D Mark III Deep3.dcp");
    put(other_dcp() + "/a/x/y/z", "Canon EOS 5D Mark III Deep4.dcp");
    put(other_dcp() + "/.hidden", "Canon EOS 5D Mark III Hidden.dcp");
    put(other_dcp(), "Canon EOS 5D Mark III Top.dcp");
    put(user_dcp() + "/sub", "Canon EOS 5D Mark III InUserSub.dcp");
    // a/x/y is the third level and is entered, a/x/y/z the fourth and is not. A folder's own files
    // come before those of its subfolders, which follow in name order, so Deep3 precedes B
    // although b was created first. The hidden folder and the user's subfolder are passed over.
    EXPECT_EQ(listed(MAKE, MODEL), (std::vector<std::string>{"Canon EOS 5D Mark III Top.dcp",
                                                            "Canon EOS 5D Mark III Deep3.dcp",
                                                            "Canon EOS 5D Mark III B.dcp"}));
    const DCP_PROFILE *p = dcp_select(MAKE, MODEL, "");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->file_name, "Canon EOS 5D Mark III Top.dcp");
}

TEST_F(DcpSelect, ImportRescansButKeepsLoadedProfiles)
{
    put(user_dcp(), "Canon EOS 5D Mark III Mine.dcp", UNIQUE, "old contents");
    const DCP_PROFILE *before = dcp_select(MAKE, MODEL, "");
    ASSERT_NE(before, nullptr);
    // Listing once before the import matters: Added has to appear in the later list, so dcp_import
    // must not leave an earlier scan in use.
    EXPECT_EQ(listed(MAKE, MODEL).size(), 1u);

    std::string source = test_make_dir("import");
    put(source, "Canon EOS 5D Mark III Mine.dcp", UNIQUE, "new contents");
    put(source, "Canon EOS 5D Mark III Added.dcp");
    ASSERT_TRUE(test_write_file(source + "/Canon EOS 5D Mark III Bad.dcp", "garbage"));
    ASSERT_TRUE(test_write_file(source + "/readme.txt", "not a profile"));
    fs::create_directories(source + "/folder.dcp");
    LogCapture log;
    int imported = -1, refused = -1;
    // Mine and Added count as imported, although the user already has a Mine, and Bad as refused.
    // readme.txt and the folder named like a profile count as neither.
    ASSERT_EQ(dcp_import(source.c_str(), &imported, &refused), 0);
    EXPECT_EQ(imported, 2);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(log.has_message("dcp " + source +
                                "/Canon EOS 5D Mark III Bad.dcp refused: not a DCP this build can use, or not copied"));
    EXPECT_EQ(test_read_file(user_dcp() + "/Canon EOS 5D Mark III Added.dcp"),
              test_read_file(source + "/Canon EOS 5D Mark III Added.dcp"));
    EXPECT_FALSE(test_exists(user_dcp() + "/readme.txt"));
    EXPECT_EQ(listed(MAKE, MODEL),
              (std::vector<std::string>{"Canon EOS 5D Mark III Added.dcp", "Canon EOS 5D Mark III Mine.dcp"}));
    const DCP_PROFILE *again = dcp_select(MAKE, MODEL, "Canon EOS 5D Mark III Mine.dcp");
    // Callers hold bare pointers to loaded profiles, so an import must neither free nor refill
    // them. The old pointer stays in use with its old contents, even though a file of the same
    // name has just been imported.
    EXPECT_EQ(again, before);
    EXPECT_STREQ(again->profile_name, "old contents");

    // A failed import still resets the counter, here from 2 to 0. The call after it shows that
    // null counters are accepted.
    EXPECT_EQ(dcp_import(NULL, &imported, &refused), -1);
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(dcp_import((source + "/missing").c_str(), NULL, NULL), -1);
}

TEST_F(DcpSelect, SupportOffListsNothingButImportStillWorks)
{
    put(data_dcp(), "Canon EOS 5D Mark III Standard.dcp");
    dcp_shutdown();
    EXPECT_EQ(listed(MAKE, MODEL).size(), 0u);
    EXPECT_EQ(dcp_select(MAKE, MODEL, ""), nullptr);
    int imported = 0;
    EXPECT_EQ(dcp_import(data_dcp().c_str(), &imported, NULL), 0);
    EXPECT_EQ(imported, 1);
    ASSERT_EQ(dcp_init(), 0);
    // A second dcp_init with no shutdown in between must also report success and leave support on.
    EXPECT_EQ(dcp_init(), 0);
    /* Imported now: the user's copy wins. */
    const DCP_PROFILE *p = dcp_select(MAKE, MODEL, "");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->path), user_dcp() + "/Canon EOS 5D Mark III Standard.dcp");
}

TEST_F(DcpSelect, ConcurrentSelectionsShareOneCachedProfile)
{
    put(data_dcp(), "Canon EOS 5D Mark III Standard.dcp");
    const DCP_PROFILE *got[8] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own element of got, so the array needs no lock, and i is captured by
    // value because the loop goes on changing it. Nothing is selected beforehand, so the threads
    // compete for the very first load.
    for (int i = 0; i < 8; i++) threads.emplace_back([&got, i] { got[i] = dcp_select(MAKE, MODEL, ""); });
    for (auto &t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (int i = 1; i < 8; i++) EXPECT_EQ(got[i], got[0]);
}
