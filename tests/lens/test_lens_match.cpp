/* Lens lookup: name similarity, the score of a profile for a photograph,
 * choosing the best profile, the correction lookup, putting a correction
 * into an edit, and the database stand-in. */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <allegro5/allegro.h>

#include "app/velt_paths.h"
#include "lens/lens.h"
#include "test_support.h"

namespace {

// Checks how the lens, camera, focal length and aperture of a photograph lead to a lens
// correction. The name and score tests work on profiles in memory, while the lookup tests save
// profiles first, because the search reads them back from the profile folder. The fixture empties
// that folder before each test, so a result depends only on what the test itself wrote. The helper
// here starts from an initialised profile, in which an empty text or a zero bound makes no demand
// on the photograph.
LENS_PROFILE profile(const char *name, const char *lens, const char *camera, float fmin = 0, float fmax = 0,
                     float amin = 0, float amax = 0)
{
    LENS_PROFILE p;
    lens_profile_init(&p);
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.lens, sizeof p.lens, "%s", lens);
    snprintf(p.camera, sizeof p.camera, "%s", camera);
    p.focal_min = fmin;
    p.focal_max = fmax;
    p.aperture_min = amin;
    p.aperture_max = amax;
    return p;
}

// The folder is one place on disk, so two of these tests running on it at once would remove each
// other's files.
class LensLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allegro builds its standard user folders from the app name, so the name is set before a
        // path is asked for.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        // The folder is taken as the parent of some profile's path, which keeps its location out
        // of the test; no file for x is made.
        char path[LENS_PATH_SIZE];
        ASSERT_EQ(lens_profile_path("x", path), 0);
        std::string folder = std::filesystem::path(path).parent_path().string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
};

} // namespace

TEST(LensNames, Similarity)
{
    // The score is the lower of two percentages, shared tokens and shared numbers, each counted
    // against the name that has fewer. For 18-55mm and 18-135mm the tokens give 66 and the numbers
    // 50, so the result is 50.
    struct Case {
        const char *a, *b;
        int score;
    } cases[] = {
        {"18-55mm f/3.5-5.6 II", "18-55mm f/3.5-5.6", 100},
        {"18-55mm", "18-135mm", 50},             /* 2 of 3 tokens, 1 of 2 numbers */
        {"Macro", "Macro 100mm", 0},              /* one token never matches */
        {"EF50mm F1.8", "ef 50 MM f/1.8 STM", 100}, /* letters and digits split, case ignored */
        {"EF 50mm f/1.8", "EF 50mm f/1.4", 66},   /* 5 of 6 tokens, 2 of 3 numbers */
        {"Zeiss Planar", "Planar T* Zeiss", 100}, /* no numbers on one side: only tokens count */
        {"Nikkor Lens", "Nikkor 50 Lens", 100},
        {"Sigma 35mm Art", "Tamron 35mm Di", 50},
        {"", "EF 50mm", 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(lens_name_similarity(k.a, k.b), k.score) << k.a << " | " << k.b;
        // The bar for a match is 60: f/1.8 against f/1.4 passes with 66, and two 35mm lenses of
        // different makers fail with 50.
        EXPECT_EQ(lens_name_matches(k.a, k.b), k.score >= 60 ? 1 : 0) << k.a << " | " << k.b;
    }
    EXPECT_EQ(lens_name_similarity("EF 50mm", nullptr), 0);
    EXPECT_EQ(lens_name_similarity(nullptr, "EF 50mm"), 0);

    /* A token keeps 23 characters: longer runs differing after them agree. */
    std::string a = "Lens " + std::string(23, 'q') + "aaa", b = "Lens " + std::string(23, 'q') + "bbb";
    EXPECT_EQ(lens_name_similarity(a.c_str(), b.c_str()), 100);
    /* At most 32 tokens are read: a difference in the 33rd is not seen. */
    std::string many;
    // Each word is letters only and so a single token, which fills the limit exactly before x1 or
    // y2 is reached.
    for (int i = 0; i < 32; i++) many += "t" + std::string(1, (char)('a' + i % 26)) + " ";
    EXPECT_EQ(lens_name_similarity((many + "x1").c_str(), (many + "y2").c_str()), 100);
}

TEST(LensScore, CriteriaAndPoints)
{
    const char *lens = "EF-S 18-55mm f/3.5-5.6 IS", *camera = "Canon EOS 600D";
    // A profile starts at 1 and gains 4 for the lens, 2 for the focal range, 2 for the camera and
    // 1 for the aperture, so all of them give 10. A demand that is not met, or that the photograph
    // has no value for, makes the whole score 0 instead of just losing its points.
    struct Case {
        const char *what;
        LENS_PROFILE p;
        const char *lens;
        float focal, aperture;
        int score;
    } cases[] = {
        {"sets nothing", profile("a", "", ""), lens, 35, 8, 1},
        {"sets nothing, photograph without facts", profile("a", "", ""), "", 0, 0, 1},
        {"lens matches", profile("a", "EF-S 18-55mm f/3.5-5.6", ""), lens, 35, 8, 5},
        {"lens differs", profile("a", "EF 70-200mm f/4L", ""), lens, 35, 8, 0},
        {"photograph without lens name", profile("a", "EF-S 18-55mm f/3.5-5.6", ""), "", 35, 8, 0},
        {"lens and focal inside", profile("a", "EF-S 18-55mm", "", 18, 55), lens, 35, 8, 7},
        {"lens and focal outside", profile("a", "EF-S 18-55mm", "", 18, 55), lens, 70, 8, 0},
        {"focal at the bound", profile("a", "", "", 18, 55), lens, 55, 8, 3},
        {"only a lower focal bound", profile("a", "", "", 18, 0), lens, 300, 8, 3},
        {"no focal recorded", profile("a", "", "", 18, 55), lens, 0, 8, 0},
        {"camera matches", profile("a", "", "canon eos-600d"), lens, 35, 8, 3},
        {"camera differs", profile("a", "", "Canon EOS 700D"), lens, 35, 8, 0},
        {"aperture inside", profile("a", "", "", 0, 0, 2.8f, 11), lens, 35, 8, 2},
        {"aperture outside", profile("a", "", "", 0, 0, 2.8f, 11), lens, 35, 16, 0},
        {"everything", profile("a", "EF-S 18-55mm f/3.5-5.6", "Canon EOS 600D", 18, 55, 3.5f, 22), lens, 35, 8, 10},
    };
    for (const Case &k : cases)
        EXPECT_EQ(lens_profile_match_score(&k.p, k.lens, camera, k.focal, k.aperture), k.score) << k.what;
    EXPECT_EQ(lens_profile_match_score(nullptr, lens, camera, 35, 8), 0);
}

TEST_F(LensLookup, BestProfileWins)
{
    // At 24 mm the zoom scores 1 + 4 + 2 = 7 against 1 for the general profile. At 100 mm its
    // focal range fails and it drops to 0, so the general profile wins with its 1.
    LENS_PROFILE general = profile("General", "", "");
    general.correction.distortion[2] = 0.01f;
    LENS_PROFILE zoom = profile("Zoom", "EF-S 18-55mm f/3.5-5.6", "", 18, 55);
    zoom.correction.distortion[2] = -0.03f;
    LENS_PROFILE other = profile("Other", "EF 70-200mm f/4L", "");
    ASSERT_EQ(lens_profile_save(&general), 0);
    ASSERT_EQ(lens_profile_save(&zoom), 0);
    ASSERT_EQ(lens_profile_save(&other), 0);

    LENS_PROFILE out;
    ASSERT_EQ(lens_profile_find_best("EF-S18-55mm f/3.5-5.6 IS II", "Canon EOS 600D", 24, 5.6f, &out), 0);
    EXPECT_STREQ(out.name, "Zoom");
    EXPECT_EQ(out.correction.distortion[2], -0.03f);
    /* Outside the zoom's range only the general profile is left. */
    ASSERT_EQ(lens_profile_find_best("EF-S18-55mm f/3.5-5.6 IS II", "Canon EOS 600D", 100, 5.6f, &out), 0);
    EXPECT_STREQ(out.name, "General");
    EXPECT_EQ(lens_profile_find_best("x", "y", 1, 1, nullptr), 1);
}

TEST_F(LensLookup, AmongEqualsTheFirstListedWins)
{
    // Both names contain every token of the photograph's lens, so both profiles score 5 and only
    // the listing order can decide.
    LENS_PROFILE a = profile("Alpha", "Sigma 35mm F1.4 DG", ""), b = profile("Beta", "Sigma 35mm F1.4 Art", "");
    ASSERT_EQ(lens_profile_save(&a), 0);
    ASSERT_EQ(lens_profile_save(&b), 0);
    LIST *names = new_generic_list(-1);
    ASSERT_EQ(lens_profile_list(names), 0);
    // The order is read from the listing itself, not assumed to be alphabetical. The name is
    // copied into a string before the list is destroyed.
    std::string first = (const char *)names->start->ptr;
    list_destroy(&names);
    LENS_PROFILE out;
    ASSERT_EQ(lens_profile_find_best("Sigma 35mm F1.4", "", 35, 2, &out), 0);
    EXPECT_EQ(std::string(out.name), first);
}

TEST_F(LensLookup, BrokenFilesAreSkipped)
{
    char path[LENS_PATH_SIZE];
    ASSERT_EQ(lens_profile_path("Broken", path), 0);
    // This is valid JSON with a version the reader refuses. The search has to go on past it, or
    // one such file would hide the usable profiles.
    ASSERT_TRUE(test_write_file(path, "{\"velt_lens\": 9}"));
    LENS_PROFILE only = profile("Only", "Samyang 14mm f/2.8", "");
    ASSERT_EQ(lens_profile_save(&only), 0);
    LENS_PROFILE out;
    ASSERT_EQ(lens_profile_find_best("Samyang 14mm f/2.8 ED", "", 14, 2.8f, &out), 0);
    EXPECT_STREQ(out.name, "Only");
}

TEST_F(LensLookup, CorrectionFindAndApply)
{
    EDIT_LENS out;
    char name[96] = "stale";
    // The fill and the stale name show that a search without a match still writes both outputs:
    // the identity correction and an empty name.
    memset(&out, 0x5a, sizeof out);
    EXPECT_EQ(lens_correction_find("Canon", "Canon EOS 600D", "EF-S 18-55mm", 35, 8, &out, name, sizeof name), 2);
    EXPECT_EQ(edit_lens_is_identity(&out), 1);
    EXPECT_EQ(out.distortion[0], 1.0f);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(lens_correction_find("Canon", "x", "y", 1, 1, nullptr, name, sizeof name), 1);

    LENS_PROFILE zoom = profile("Kit zoom for the 600D", "EF-S 18-55mm", "Canon EOS 600D");
    zoom.correction.distortion[2] = -0.03f;
    zoom.correction.tca[0] = 1.002f;
    zoom.correction.vignetting[0] = -0.4f;
    ASSERT_EQ(lens_profile_save(&zoom), 0);
    // Five bytes hold four characters and the terminator, so the name is cut and the call still
    // succeeds.
    char small[5];
    ASSERT_EQ(lens_correction_find("Canon", "Canon EOS 600D", "EF-S 18-55mm IS", 35, 8, &out, small, sizeof small),
              0);
    EXPECT_STREQ(small, "Kit ");
    EXPECT_EQ(memcmp(&out, &zoom.correction, sizeof out), 0);
    ASSERT_EQ(lens_correction_find("Canon", "Canon EOS 600D", "EF-S 18-55mm IS", 35, 8, &out, nullptr, 0), 0);

    std::unique_ptr<EDIT_PARAMS> edit(new EDIT_PARAMS);
    // The new record has no set values until this call, so it must come before the correction is
    // applied.
    edit_params_init(edit.get());
    lens_profile_apply(&out, "Kit zoom for the 600D", edit.get());
    EXPECT_EQ(memcmp(&edit->lens, &zoom.correction, sizeof out), 0);
    EXPECT_STREQ(edit->lens_profile, "Kit zoom for the 600D");

    /* The edit is sanitised: an out-of-range term is brought into range. */
    EDIT_LENS wild = zoom.correction;
    wild.distortion[1] = 9;
    lens_profile_apply(&wild, nullptr, edit.get());
    EXPECT_EQ(edit->lens.distortion[1], 4.0f);
    EXPECT_STREQ(edit->lens_profile, "");
    // Without a correction the name x is not recorded either, so an edit cannot name a profile it
    // did not get.
    lens_profile_apply(nullptr, "x", edit.get());
    EXPECT_STREQ(edit->lens_profile, "");
    lens_profile_apply(&wild, "x", nullptr);
}

TEST(LensDatabase, NoneInThisBuild)
{
    lens_db_set_path("/opt/lensfun", 1);
    lens_db_set_path(nullptr, 0);
    EXPECT_EQ(lens_db_available(), 0);
    EXPECT_STREQ(lens_db_name(), "none");
    EDIT_LENS out;
    // Zeros are not the identity, whose scale terms are 1, so the checks below prove that the
    // lookup wrote the correction even though it found nothing.
    memset(&out, 0, sizeof out);
    char name[8] = "old";
    EXPECT_EQ(lens_db_lookup("Canon", "EOS", "EF 50mm", 50, 2, &out, name, sizeof name), 2);
    EXPECT_EQ(out.distortion[0], 1.0f);
    EXPECT_EQ(out.tca[1], 1.0f);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(lens_db_lookup("Canon", "EOS", "EF 50mm", 50, 2, nullptr, name, sizeof name), 1);
}
