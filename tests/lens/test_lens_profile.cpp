/* Lens profile files: names, the written bytes, reading back, the lenient
 * reader's rules, deleting and listing. */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "app/velt_paths.h"
#include "lens/lens.h"
#include "test_support.h"

namespace {

// Checks the life of a lens profile on disk: the name gives the path, saving writes JSON text
// there, and loading, listing and deleting work on that same file. The fixture clears the folder
// before each test and keeps its path, so tests can place hand-written files beside saved ones and
// look at the result directly. Most calls answer with one set of codes: 0 for success, 1 for a bad
// argument or name, 2 for nothing found, 3 for a failed read or write and 4 for a wrong format.
class LensFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        char path[LENS_PATH_SIZE];
        ASSERT_EQ(lens_profile_path("x", path), 0);
        // The path is worked out afresh for each test and kept, since the tests build file names
        // from it without going through the profile functions.
        folder_ = std::filesystem::path(path).parent_path().string();
        std::filesystem::remove_all(folder_);
        // Tests that write their own files need the folder to exist already; only saving a profile
        // would make it.
        std::filesystem::create_directories(folder_);
    }
    std::string file(const std::string &stem) { return folder_ + "/" + stem + LENS_PROFILE_SUFFIX; }
    std::string folder_;
};

// The corrections are sums of powers of two, so they are exact as floats and have short decimal
// forms that the byte comparison can spell out. The upper aperture bound stays 0, which means no
// bound.
LENS_PROFILE kit_zoom()
{
    LENS_PROFILE p;
    lens_profile_init(&p);
    snprintf(p.name, sizeof p.name, "Kit zoom");
    snprintf(p.lens, sizeof p.lens, "EF-S 18-55mm f/3.5-5.6");
    snprintf(p.camera, sizeof p.camera, "Canon EOS 600D");
    p.focal_min = 18;
    p.focal_max = 55;
    p.aperture_min = 3.5f;
    p.correction.distortion[2] = -0.125f;
    p.correction.tca[4] = 0.25f;
    p.correction.vignetting[0] = -0.5f;
    p.correction.vignetting[1] = 0.25f;
    return p;
}

std::vector<std::string> listed()
{
    LIST *names = new_generic_list(-1);
    std::vector<std::string> out;
    // This is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(lens_profile_list(names), 0);
    list_foreach(names, node) out.push_back((const char *)node->ptr);
    list_destroy(&names);
    // Sorting makes the comparison independent of the order in which the folder is read.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(LensFiles, RefusedNames)
{
    // The name field has 96 bytes, so 95 characters and the terminator just fit and 96 characters
    // are one too many.
    const std::string longest(95, 'a'), too_long(96, 'a');
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"Kit zoom", 0}, {"...", 0},        {longest, 0},   {"", 1},      {".", 1},   {"..", 1},
        {"a/b", 1},      {"a\\b", 1},       {"a:b", 1},     {"a*b", 1},   {"a?b", 1}, {"a\"b", 1},
        {"a<b", 1},      {"a>b", 1},        {"a|b", 1},     {"tab\there", 1}, {too_long, 1},
    };
    for (const Case &k : cases) {
        char path[LENS_PATH_SIZE];
        EXPECT_EQ(lens_profile_path(k.name.c_str(), path), k.code) << "'" << k.name << "'";
        LENS_PROFILE p;
        lens_profile_init(&p);
        snprintf(p.name, sizeof p.name, "%s", k.name.c_str());
        if (k.code) {
            // The copy above would cut the 96-character name to 95, which is a valid name, and the
            // save would then succeed. Load and delete take the full text and can still refuse it.
            if (k.name.size() < sizeof p.name) { /* a 96-byte name cannot even be held */
                EXPECT_EQ(lens_profile_save(&p), 1) << k.name;
            }
            EXPECT_EQ(lens_profile_load(k.name.c_str(), &p), 1) << k.name;
            EXPECT_EQ(lens_profile_delete(k.name.c_str()), 1) << k.name;
        }
    }
    EXPECT_EQ(lens_profile_path(nullptr, nullptr), 1);
    EXPECT_EQ(lens_profile_save(nullptr), 1);
    EXPECT_EQ(lens_profile_load("Kit zoom", nullptr), 1);
}

TEST(LensProfileText, ErrorTexts)
{
    // The position in this table is the return code of the profile functions, so the order of the
    // texts must follow the codes.
    const char *texts[] = {"no error", "bad lens profile name", "no lens profile matches",
                           "the lens profile could not be read or written",
                           "the lens profile is not in the expected format"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(lens_profile_strerror(i), texts[i]);
    // One step past either end of the table has to give the fallback text instead of reading
    // outside it.
    EXPECT_STREQ(lens_profile_strerror(5), "unknown error");
    EXPECT_STREQ(lens_profile_strerror(-1), "unknown error");
}

TEST_F(LensFiles, SaveWritesTheKeysInOrder)
{
    LENS_PROFILE p = kit_zoom();
    // The capture has to exist before the save, since it is there to catch the message logged
    // during it.
    LogCapture log;
    ASSERT_EQ(lens_profile_save(&p), 0);
    EXPECT_TRUE(log.has_message("lens profile saved: Kit zoom"));
    // The whole text is compared, so key order, tabs, number forms and the lack of a final newline
    // are all fixed. Unset bounds are written as 0, and the terms the helper leaves alone show the
    // identity: 1 for the first distortion term and the first two tca terms, 0 elsewhere.
    EXPECT_EQ(test_read_file(file("Kit zoom")), "{\n"
                                                 "\t\"velt_lens\":\t1,\n"
                                                 "\t\"name\":\t\"Kit zoom\",\n"
                                                 "\t\"lens\":\t\"EF-S 18-55mm f/3.5-5.6\",\n"
                                                 "\t\"camera\":\t\"Canon EOS 600D\",\n"
                                                 "\t\"focal_min\":\t18,\n"
                                                 "\t\"focal_max\":\t55,\n"
                                                 "\t\"aperture_min\":\t3.5,\n"
                                                 "\t\"aperture_max\":\t0,\n"
                                                 "\t\"distortion\":\t[1, 0, -0.125, 0, 0],\n"
                                                 "\t\"tca\":\t[1, 1, 0, 0, 0.25, 0],\n"
                                                 "\t\"vignetting\":\t[-0.5, 0.25, 0]\n"
                                                 "}");
    // The owner may read and write, and everyone else may only read.
    EXPECT_EQ(std::filesystem::status(file("Kit zoom")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST_F(LensFiles, SavedProfileReadsBackExactly)
{
    LENS_PROFILE p = kit_zoom();
    p.correction.distortion[1] = 0.01f; /* not exact in binary: must survive the text form */
    p.correction.tca[0] = 1.0013f;
    p.aperture_max = 22.4f;
    ASSERT_EQ(lens_profile_save(&p), 0);
    LENS_PROFILE back;
    // Because the whole record is compared byte by byte, a byte that the load left alone would
    // show up as 0x5a. Even the unused tail of each text field has to match.
    memset(&back, 0x5a, sizeof back);
    ASSERT_EQ(lens_profile_load("Kit zoom", &back), 0);
    EXPECT_EQ(memcmp(&p, &back, sizeof p), 0);
}

TEST_F(LensFiles, WriteFailureIsReported)
{
    /* A folder where the file should be: the rename over it fails. */
    std::filesystem::create_directories(file("Blocked") + "/inside");
    LENS_PROFILE p = kit_zoom();
    snprintf(p.name, sizeof p.name, "Blocked");
    LogCapture log;
    // The caller gets the read or write code, and the log names the full path, which the code
    // alone cannot tell.
    EXPECT_EQ(lens_profile_save(&p), 3);
    EXPECT_TRUE(log.has_message("cannot write the lens profile " + file("Blocked")));
}

TEST_F(LensFiles, ReaderRules)
{
    const std::string long_lens(120, 'L');
    // The check is a plain function pointer, so the lambdas below cannot capture anything and see
    // only the loaded profile.
    struct Case {
        const char *what;
        std::string json;
        int code;
        void (*check)(const LENS_PROFILE &);
    } cases[] = {
        {"version 2 refused", R"({"velt_lens": 2})", 4, nullptr},
        {"version as text refused", R"({"velt_lens": "1"})", 4, nullptr},
        {"no version refused", R"({"lens": "x y"})", 4, nullptr},
        {"not JSON", "velt_lens 1", 4, nullptr},
        {"an array", "[1]", 4, nullptr},
        {"version 1.5 read", R"({"velt_lens": 1.5, "lens": "A 50mm"})", 0,
         [](const LENS_PROFILE &p) { EXPECT_STREQ(p.lens, "A 50mm"); }},
        {"only a version gives the identity", R"({"velt_lens": 0})", 0,
         [](const LENS_PROFILE &p) {
             EXPECT_EQ(edit_lens_is_identity(&p.correction), 1);
             EXPECT_EQ(p.correction.distortion[0], 1.0f);
             EXPECT_EQ(p.focal_min, 0.0f);
         }},
        {"short distortion array", R"({"velt_lens": 1, "distortion": [0.5, 0.1, 0.2]})", 0,
         [](const LENS_PROFILE &p) {
             // The three given terms replace the identity, even the leading 1, and the two that
             // are not given stay at their identity value of 0.
             const float want[5] = {0.5f, 0.1f, 0.2f, 0, 0};
             for (int i = 0; i < 5; i++) EXPECT_EQ(p.correction.distortion[i], want[i]) << i;
         }},
        {"bad entries keep the identity, extras ignored",
         R"({"velt_lens": 1, "tca": ["a", 1.1, null, 0.1, 0, 0, 7, 8], "vignetting": {"a": 1}})", 0,
         [](const LENS_PROFILE &p) {
             // The text in place 0 leaves the 1 there and the null in place 2 leaves the 0.
             // Entries keep their own positions, so 1.1 still lands in place 1.
             const float want[6] = {1, 1.1f, 0, 0.1f, 0, 0};
             for (int i = 0; i < 6; i++) EXPECT_EQ(p.correction.tca[i], want[i]) << i;
             EXPECT_EQ(p.correction.vignetting[0], 0.0f);
         }},
        {"wrong types are skipped", R"({"velt_lens": 1, "lens": 5, "focal_min": "18", "camera": "Nikon D750"})", 0,
         [](const LENS_PROFILE &p) {
             EXPECT_STREQ(p.lens, "");
             EXPECT_EQ(p.focal_min, 0.0f);
             EXPECT_STREQ(p.camera, "Nikon D750");
         }},
        {"the file name wins over the name inside", R"({"velt_lens": 1, "name": "Other"})", 0,
         [](const LENS_PROFILE &p) { EXPECT_STREQ(p.name, "Probe"); }},
        {"long texts are cut to 95 bytes", "{\"velt_lens\": 1, \"lens\": \"" + long_lens + "\"}", 0,
         [](const LENS_PROFILE &p) { EXPECT_EQ(std::string(p.lens), std::string(95, 'L')); }},
    };
    for (const Case &k : cases) {
        // Each case overwrites the same file, so the name to load is Probe throughout, whatever
        // the text inside says.
        ASSERT_TRUE(test_write_file(file("Probe"), k.json));
        LENS_PROFILE p;
        // The fill stands for a caller's uninitialised record; without it, fields that the load
        // forgot to set could pass by chance.
        memset(&p, 0x5a, sizeof p);
        EXPECT_EQ(lens_profile_load("Probe", &p), k.code) << k.what;
        if (k.check) k.check(p);
        if (k.code) {
            // A refused file must not leave old or half-read terms behind, so a caller that
            // ignores the code still gets a correction that changes nothing.
            EXPECT_EQ(edit_lens_is_identity(&p.correction), 1) << k.what << ": out is cleared";
        }
    }
}

TEST_F(LensFiles, MissingAndOversizedFiles)
{
    LENS_PROFILE p;
    EXPECT_EQ(lens_profile_load("Nowhere", &p), 2);
    // The text is well formed and comes to 65564 bytes, so only its size can be the reason for
    // refusing it. That counts as a read failure, 3, and not as a wrong format, 4.
    std::string big = "{\"velt_lens\": 1, \"lens\": \"" + std::string(65536, 'x') + "\"}";
    ASSERT_TRUE(test_write_file(file("Big"), big));
    EXPECT_EQ(lens_profile_load("Big", &p), 3);
}

TEST_F(LensFiles, DeleteAndList)
{
    LENS_PROFILE p = kit_zoom();
    ASSERT_EQ(lens_profile_save(&p), 0);
    // Only the name changes, and since the name decides the path, the second save makes a second
    // file and leaves the first alone.
    snprintf(p.name, sizeof p.name, "Prime");
    ASSERT_EQ(lens_profile_save(&p), 0);
    /* Not profiles: the bare suffix, another ending, the suffix in capitals. */
    ASSERT_TRUE(test_write_file(folder_ + "/.velt-lens", "{}"));
    ASSERT_TRUE(test_write_file(folder_ + "/Old.velt-lens.bak", "{}"));
    ASSERT_TRUE(test_write_file(folder_ + "/Caps.VELT-LENS", "{}"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Kit zoom", "Prime"}));

    EXPECT_EQ(lens_profile_delete("Prime"), 0);
    EXPECT_FALSE(test_exists(file("Prime")));
    // A second delete finds nothing and says so with 2, so a caller can tell it from a delete that
    // worked.
    EXPECT_EQ(lens_profile_delete("Prime"), 2);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Kit zoom"}));
    EXPECT_EQ(lens_profile_list(nullptr), 1);
}

TEST_F(LensFiles, ListingWithoutTheFolderListsNothingAndMakesNoFolder)
{
    std::filesystem::remove_all(folder_);
    // The helper also expects code 0 here, so a missing folder counts as an empty list and not as
    // an error.
    EXPECT_EQ(listed(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(folder_)) << "only a save makes the lens folder";
    LENS_PROFILE p = kit_zoom();
    // The folder is still gone at this point, so the save has to create it before it can write the
    // file.
    ASSERT_EQ(lens_profile_save(&p), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Kit zoom"}));
}
