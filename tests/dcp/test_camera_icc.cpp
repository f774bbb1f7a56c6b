/* Camera ICC profiles: listing for a body, transforms into linear sRGB with
 * the highlight guard, the intents, the cache and the import's refusals.
 * Every profile is built here with Little CMS. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <lcms2.h>

#include "camera/camera_icc.h"
#include "dcp_test_util.h"
#include "pipe/pipe_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

// Serializes in two calls: with a NULL buffer cmsSaveProfileToMem only stores the needed size in
// n, and the second call fills a string of that length. The function takes over p and closes it,
// so a caller must not use the handle afterwards.
static std::string save(cmsHPROFILE p)
{
    cmsUInt32Number n = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(p, NULL, &n));
    std::string bytes(n, '\0');
    EXPECT_TRUE(cmsSaveProfileToMem(p, bytes.data(), &n));
    cmsCloseProfile(p);
    return bytes;
}

/* A linear matrix/shaper RGB profile; swapped exchanges the red and green
 * primaries, so camera red becomes working-space green. */
static std::string matrix_profile(cmsProfileClassSignature cls, bool swapped = false)
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyY r = {0.64, 0.33, 1.0}, g = {0.30, 0.60, 1.0}, b = {0.15, 0.06, 1.0};
    cmsCIExyYTRIPLE primaries = {swapped ? g : r, swapped ? r : g, b};
    // The three channels share one linear curve. Little CMS copies curves when it writes the tags,
    // so this one can be freed as soon as the profile exists.
    cmsToneCurve *linear = cmsBuildGamma(NULL, 1.0);
    cmsToneCurve *curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    // cmsCreateRGBProfile marks its result as a display profile. Overwriting the class lets the
    // tests vary it while the colours stay identical, so a differing outcome can only come from
    // the class.
    cmsSetDeviceClass(p, cls);
    return save(p);
}

/* An RGB input profile whose AToB0 is a 2-point CLUT of linear sRGB into
 * XYZ D50: exact inside 0..1, clipping outside it. */
static std::string clut_profile()
{
    static const double s[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                   {0.2225045, 0.7168786, 0.0606169},
                                   {0.0139322, 0.0971045, 0.7141733}};
    cmsUInt16Number table[8 * 3];
    // The CLUT's first input varies slowest, so red is the high bit of i: i = 4 is the corner (1,
    // 0, 0) and i = 1 is (0, 0, 1).
    for (int i = 0; i < 8; i++) {
        int rgb[3] = {(i >> 2) & 1, (i >> 1) & 1, i & 1};
        for (int k = 0; k < 3; k++) {
            double xyz = s[k][0] * rgb[0] + s[k][1] * rgb[1] + s[k][2] * rgb[2];
            // In 16-bit XYZ encoding 1.0 is 32768, not 65535. White, i = 7, has Y = 1.0 and is
            // stored as 32768; blue's X of 0.1430804 becomes 4688.
            table[i * 3 + k] = (cmsUInt16Number)std::lround(xyz * 32768.0);
        }
    }
    cmsHPROFILE p = cmsCreateProfilePlaceholder(NULL);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline *lut = cmsPipelineAlloc(NULL, 3, 3);
    // Curves built from NULL are identities. They surround the CLUT because a version 4 AToB tag
    // stores the order curves, CLUT, curves; the colour conversion itself happens in the table
    // alone.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(NULL, 3, NULL));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(NULL, 2, 3, 3, table));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(NULL, 3, NULL));
    EXPECT_TRUE(cmsWriteTag(p, cmsSigAToB0Tag, lut));
    // cmsWriteTag keeps its own copy, so the pipeline and its stages still belong to this
    // function.
    cmsPipelineFree(lut);
    return save(p);
}

// A usable profile of the display class, which is accepted for RGB; what sets it apart is the
// single grey channel.
static std::string grey_profile()
{
    cmsToneCurve *g = cmsBuildGamma(NULL, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    return save(p);
}

// Lab as device space and an abstract class, with D50 as the white point that NULL selects.
static std::string lab_profile()
{
    return save(cmsCreateLab4Profile(NULL));
}

// Holds just a header and a white point, without any CMYK table: it can be opened, but no colour
// conversion can be built from it.
static std::string cmyk_profile()
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(NULL);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return save(p);
}

// Gives each test empty profile folders and a freshly initialised module. The base class is set up
// first and torn down last, and the module is shut down before its folders are removed.
class CameraIcc : public DcpTest {
protected:
    void SetUp() override
    {
        DcpTest::SetUp();
        // The intent belongs to no handle and outlives a test: the highlight test ends on intent
        // 3. Setting it before camera_icc_init starts each test with relative colorimetric and no
        // black point compensation.
        camera_icc_set_intent(1, 0);
        fs::remove_all(user_icc()); /* nothing of the last test's profiles */
        fs::remove_all(data_icc());
        fs::create_directories(user_icc());
        fs::create_directories(data_icc());
        ASSERT_EQ(camera_icc_init(), 0);
    }
    void TearDown() override
    {
        camera_icc_shutdown();
        fs::remove_all(user_icc());
        fs::remove_all(data_icc());
        DcpTest::TearDown();
    }
    // The user's own folder; data_icc() holds the delivered profiles. The tests put files of the
    // same name into both to see which one is taken.
    std::string user_icc() { return test_home() + "/.config/veltrano/icc"; }
    std::string data_icc() { return test_home() + "/data/icc"; }
};

// The list is one flat buffer of max slots, each CAMERA_ICC_NAME_SIZE bytes wide, so name i starts
// at i times that size and ends at its NUL. Order is kept, since the tests compare it.
static std::vector<std::string> offered(const char *make, const char *model, int max = 16)
{
    std::vector<char> names((size_t)max * CAMERA_ICC_NAME_SIZE);
    int n = camera_icc_list(make, model, names.data(), max);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(names.data() + (size_t)i * CAMERA_ICC_NAME_SIZE);
    return out;
}

// Transforms the first pixel in place and copies it out, so the tests pass a 1 x 1 image. A
// failing ASSERT leaves only this helper: the caller goes on with out unset.
static void run(void *t, PIPE_IMAGE *img, float r, float g, float b, float out[3])
{
    img->rgb[0] = r, img->rgb[1] = g, img->rgb[2] = b;
    ASSERT_EQ(camera_icc_apply(t, img), 0);
    memcpy(out, img->rgb, 3 * sizeof(float));
}

TEST(CameraIccIntent, ValuesOutsideTheRangeBecomeRelativeColorimetric)
{
    // Intents 0 to 3 are kept, while 7, -1 and 4 fall back to 1. Any non-zero compensation flag is
    // stored as 1, as the 5 shows.
    struct Case {
        int intent, bpc, want_intent, want_bpc;
    } cases[] = {{7, 0, 1, 0}, {-1, 5, 1, 1}, {0, 1, 0, 1}, {2, 0, 2, 0}, {3, 0, 3, 0}, {4, 0, 1, 0}};
    for (const Case &c : cases) {
        camera_icc_set_intent(c.intent, c.bpc);
        // -5 is no valid result for either value, so an output that was never written fails the
        // comparison.
        int intent = -5, bpc = -5;
        camera_icc_get_intent(&intent, &bpc);
        EXPECT_EQ(intent, c.want_intent) << c.intent;
        EXPECT_EQ(bpc, c.want_bpc) << c.intent;
    }
    EXPECT_EQ(camera_icc_available(), 1);
}

TEST_F(CameraIcc, ListsUserProfilesAndTheBodysDeliveredOnes)
{
    std::string good = matrix_profile(cmsSigInputClass);
    // The names are near misses: "D7000" begins with "D700" and "extra" follows a full match, yet
    // neither may be offered for the D700. The model alone, with an upper-case extension, does
    // match.
    for (const char *f : {"Nikon D700.icc", "Nikon D7000.icc", "D700.ICM", "Nikon D700 extra.icc", "notes.txt"})
        ASSERT_TRUE(test_write_file(data_icc() + "/" + f, good));
    for (const char *f : {"mine.icm", "Nikon D700.icc", ".icc"}) ASSERT_TRUE(test_write_file(user_icc() + "/" + f, good));
    fs::create_directories(user_icc() + "/folder.icc");
    // User files come first, and the name present in both folders appears once. Upper case sorts
    // before lower case, hence "Nikon" ahead of "mine". A bare ".icc" and a folder with the
    // extension are left out.
    EXPECT_EQ(offered("NIKON", "D700"), (std::vector<std::string>{"Nikon D700.icc", "mine.icm", "D700.ICM"}));
    // The user's D700 profile is offered for a D7000 as well: only delivered profiles are filtered
    // by body.
    EXPECT_EQ(offered("NIKON", "D7000"), (std::vector<std::string>{"Nikon D700.icc", "mine.icm", "Nikon D7000.icc"}));
    EXPECT_EQ(offered("NIKON", ""), (std::vector<std::string>{"Nikon D700.icc", "mine.icm"}));
    EXPECT_EQ(offered(NULL, NULL), (std::vector<std::string>{"Nikon D700.icc", "mine.icm"}));
    EXPECT_EQ(offered("NIKON", "D700", 2).size(), 2u);
    EXPECT_EQ(camera_icc_list("NIKON", "D700", NULL, 4), 0);
    /* Listing needs no lock. */
    camera_icc_shutdown();
    EXPECT_EQ(offered("NIKON", "D700").size(), 3u);
    EXPECT_EQ(camera_icc_transform("mine.icm"), nullptr);
}

TEST_F(CameraIcc, UsersFileWinsAndTransformsAreCached)
{
    // Body.icc exists twice with different colours, so the pixel computed below reveals which file
    // was opened.
    ASSERT_TRUE(test_write_file(data_icc() + "/Body.icc", matrix_profile(cmsSigInputClass)));
    ASSERT_TRUE(test_write_file(data_icc() + "/Delivered.icc", matrix_profile(cmsSigInputClass)));
    ASSERT_TRUE(test_write_file(user_icc() + "/Body.icc", matrix_profile(cmsSigDisplayClass, true)));
    LogCapture log(4);
    void *t = camera_icc_transform("Body.icc");
    ASSERT_NE(t, nullptr);
    // The same pointer, not merely an equal result, shows that the second call was served from the
    // cache.
    EXPECT_EQ(camera_icc_transform("Body.icc"), t);
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    float out[3];
    run(t, img, 3.0f, 0.0f, 0.0f, out); /* swapped primaries: red becomes green */
    EXPECT_NEAR(out[0], 0.0f, 1e-3);
    EXPECT_NEAR(out[1], 3.0f, 3e-3);
    EXPECT_NEAR(out[2], 0.0f, 1e-3);
    void *d = camera_icc_transform("Delivered.icc");
    ASSERT_NE(d, nullptr);
    // Unswapped sRGB primaries with linear curves describe the working space, so the values must
    // come back unchanged.
    run(d, img, 0.2f, 0.5f, 0.7f, out); /* the working space itself */
    EXPECT_NEAR(out[0], 0.2f, 1e-3);
    EXPECT_NEAR(out[1], 0.5f, 1e-3);
    EXPECT_NEAR(out[2], 0.7f, 1e-3);
    EXPECT_EQ(log.text(), "");
    pipe_image_free(&img);
}

TEST_F(CameraIcc, RefusedNamesAndProfiles)
{
    ASSERT_TRUE(test_write_file(user_icc() + "/grey.icc", grey_profile()));
    ASSERT_TRUE(test_write_file(user_icc() + "/lab.icc", lab_profile()));
    ASSERT_TRUE(test_write_file(user_icc() + "/cmyk.icc", cmyk_profile()));
    ASSERT_TRUE(test_write_file(data_icc() + "/printer.icc", matrix_profile(cmsSigOutputClass)));
    ASSERT_TRUE(test_write_file(data_icc() + "/garbage.icc", "not a profile"));
    LogCapture log;
    // Names with a path separator, an empty name and NULL are turned down silently, unlike the
    // unusable files below, which are logged.
    for (const char *name : {"a/b.icc", "..\\x.icc", "", "/etc/x.icc"}) EXPECT_EQ(camera_icc_transform(name), nullptr);
    EXPECT_EQ(camera_icc_transform(NULL), nullptr);
    EXPECT_EQ(log.text(), "");
    for (const char *name : {"grey.icc", "lab.icc", "cmyk.icc", "printer.icc", "garbage.icc", "nowhere.icc"}) {
        SCOPED_TRACE(name);
        // The second attempt must report the failure again. Clearing the log before each one keeps
        // the first message from satisfying the check.
        for (int attempt = 0; attempt < 2; attempt++) {
            log.clear();
            EXPECT_EQ(camera_icc_transform(name), nullptr);
            EXPECT_TRUE(log.has_message(std::string("camera icc ") + name + " cannot be used")) << log.text();
        }
    }
}

TEST_F(CameraIcc, HighlightsSurviveAClutProfile)
{
    ASSERT_TRUE(test_write_file(user_icc() + "/clut.icc", clut_profile()));
    for (int intent = 0; intent <= 3; intent++) {
        SCOPED_TRACE(intent);
        // Restarting the module drops the transform made for the previous intent, so each round
        // builds its own. Black point compensation is switched on for intent 1 only.
        camera_icc_shutdown();
        camera_icc_set_intent(intent, intent == 1);
        ASSERT_EQ(camera_icc_init(), 0);
        void *t = camera_icc_transform("clut.icc");
        ASSERT_NE(t, nullptr);
        PIPE_IMAGE *img = pipe_image_new(1, 1);
        float out[3];
        run(t, img, 0.5f, 0.25f, 0.125f, out);
        // A two-point CLUT interpolates a linear function without error, so the tolerance only has
        // to absorb rounding.
        EXPECT_NEAR(out[0], 0.5f, 3e-3);
        EXPECT_NEAR(out[1], 0.25f, 3e-3);
        EXPECT_NEAR(out[2], 0.125f, 3e-3);
        /* Scaled to (1, 0.5, 0.25), transformed, multiplied by 2 again. */
        run(t, img, 2.0f, 1.0f, 0.5f, out);
        // The tolerances are doubled because multiplying back by 2 doubles the rounding error too.
        EXPECT_NEAR(out[0], 2.0f, 6e-3);
        EXPECT_NEAR(out[1], 1.0f, 6e-3);
        EXPECT_NEAR(out[2], 0.5f, 6e-3);
        /* At or below 1: transformed as it is, so the CLUT clips -0.1. */
        run(t, img, 0.5f, 0.25f, -0.1f, out);
        EXPECT_NEAR(out[0], 0.5f, 3e-3);
        EXPECT_NEAR(out[1], 0.25f, 3e-3);
        EXPECT_NEAR(out[2], 0.0f, 5e-3);
        pipe_image_free(&img);
    }
}

TEST_F(CameraIcc, ApplyOverManyRowsMatchesOnePixelAtATime)
{
    ASSERT_TRUE(test_write_file(user_icc() + "/clut.icc", clut_profile()));
    void *t = camera_icc_transform("clut.icc");
    ASSERT_NE(t, nullptr);
    PIPE_IMAGE *img = pipe_image_new(33, 200);
    PIPE_IMAGE *one = pipe_image_new(1, 1);
    // The values run from -0.2 to 2.3, mixing pixels that need scaling with pixels that do not.
    // The first pixel is (-0.2, 0.725, 1.65).
    for (uint32_t i = 0; i < 33 * 200 * 3; i++) img->rgb[i] = (float)((i * 37) % 101) / 40.0f - 0.2f;
    std::vector<float> before(img->rgb, img->rgb + 33 * 200 * 3);
    ASSERT_EQ(camera_icc_apply(t, img), 0);
    // 97 shares no factor with the width 33, so the 69 samples reach every column.
    for (uint32_t p = 0; p < 33 * 200; p += 97) {
        float out[3];
        run(t, one, before[3 * p], before[3 * p + 1], before[3 * p + 2], out);
        // Equality is exact: a pixel's result may not depend on its neighbours or on how the rows
        // are divided up.
        for (int c = 0; c < 3; c++) EXPECT_EQ(img->rgb[3 * p + c], out[c]) << p;
    }
    EXPECT_EQ(camera_icc_apply(NULL, img), -1);
    EXPECT_EQ(camera_icc_apply(t, NULL), -1);
    pipe_image_free(&img);
    pipe_image_free(&one);
}

TEST_F(CameraIcc, ImportCopiesOnlyRgbCameraProfiles)
{
    std::string source = test_make_dir("icc-import");
    struct File {
        const char *name;
        std::string bytes;
        bool imported;
    } files[] = {
        {"input.icc", matrix_profile(cmsSigInputClass), true},
        {"display.ICM", matrix_profile(cmsSigDisplayClass), true},
        {"space.icc", matrix_profile(cmsSigColorSpaceClass), true},
        {"clut.icm", clut_profile(), true},
        {"printer.icc", matrix_profile(cmsSigOutputClass), false},
        {"cmyk.icc", cmyk_profile(), false},
        {"grey.icc", grey_profile(), false},
        {"lab.icc", lab_profile(), false},
        {"broken.icm", "broken", false},
    };
    for (const File &f : files) ASSERT_TRUE(test_write_file(source + "/" + f.name, f.bytes));
    ASSERT_TRUE(test_write_file(source + "/readme.txt", "text"));
    // Neither this folder nor the text file may count as refused: the nine profiles alone make up
    // the 4 and 5 expected below.
    fs::create_directories(source + "/sub.icc");
    LogCapture log;
    int imported = -1, refused = -1;
    ASSERT_EQ(camera_icc_import(source.c_str(), &imported, &refused), 0);
    EXPECT_EQ(imported, 4);
    EXPECT_EQ(refused, 5);
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        std::string to = user_icc() + "/" + f.name;
        if (f.imported) {
            // The import copies byte for byte; it does not write the profile anew through Little
            // CMS.
            EXPECT_EQ(test_read_file(to), f.bytes);
        } else {
            EXPECT_FALSE(test_exists(to));
            EXPECT_TRUE(log.has_message("camera icc " + source + "/" + f.name +
                                        " refused: not an RGB profile lcms2 opens, or not copied"));
        }
    }
    EXPECT_FALSE(test_exists(user_icc() + "/readme.txt"));
    // An imported profile is usable at once, without another camera_icc_init.
    EXPECT_NE(camera_icc_transform("display.ICM"), nullptr);
    EXPECT_EQ(camera_icc_import(NULL, &imported, &refused), -1);
    // The failed call resets the count, which still held 4 from the import before.
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(camera_icc_import((source + "/none").c_str(), NULL, NULL), -1);
}
