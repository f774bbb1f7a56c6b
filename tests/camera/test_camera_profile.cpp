/* Camera profiles: names and styles, the camera-to-sRGB matrix, the
 * ".velt-camera" format (exact bytes, decimal round trip, every refusal),
 * the two folders, import and matching a body. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <cmath>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "camera_test_util.h"
#include "test_support.h"

namespace {

/* A profile's JSON: a valid base with keys replaced by raw JSON text, or
 * removed when the text is empty. */
std::string profile_json(const std::vector<std::pair<std::string, std::string>> &changes)
{
    // The base holds only a version, a model and the nine matrix numbers. It has no name, so a
    // test that loads it from a folder sees the file's stem unless it adds a "name" key.
    cJSON *root = cJSON_Parse("{\"velt_camera\": 1, \"model\": \"Body\", "
                              "\"xyz_cam\": [0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, "
                              "-0.0819, 0.1944, 0.5931]}");
    for (const auto &[key, value] : changes) {
        // Deleting a key that is absent does nothing, so one path both replaces and adds. The
        // delete has to come first: cJSON would otherwise keep two items under the same key.
        cJSON_DeleteItemFromObjectCaseSensitive(root, key.c_str());
        // Only truly empty text removes a key; an empty JSON string is passed as two quote
        // characters and is added. The text must be valid JSON, because cJSON_Parse gives NULL
        // otherwise and the key would then simply be missing.
        if (!value.empty()) cJSON_AddItemToObject(root, key.c_str(), cJSON_Parse(value.c_str()));
    }
    // The printed text belongs to cJSON's allocator, so it is copied into a std::string before
    // cJSON_free releases it.
    char *text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// A JSON array of n copies of value, with the element at odd_at swapped for odd. numbers(3, "0.5",
// 1, "9") gives [0.5,9,0.5]. The default SIZE_MAX is an index the loop does not reach, so all
// elements are then equal.
std::string numbers(size_t n, const std::string &value, size_t odd_at = SIZE_MAX, const std::string &odd = "")
{
    std::string out = "[";
    for (size_t i = 0; i < n; i++) out += (i ? "," : "") + (i == odd_at ? odd : value);
    return out + "]";
}

// A look object whose declared sizes and cell count can be set apart from each other. The count
// the reader accepts is 82368 = 72 x 11 x 13 x 8; passing 71 hues with that same count checks the
// declared size alone.
std::string look_json(size_t cells, size_t odd_at = SIZE_MAX, const std::string &odd = "",
                      int hues = 72)
{
    return "{\"hues\": " + std::to_string(hues) + ", \"chromas\": 11, \"levels\": 13, \"cells\": " +
           numbers(cells, "0.5", odd_at, odd) + "}";
}

class CameraFile : public CameraTest {
protected:
    // Each call overwrites the same probe file and clears the profile first. A field the reader
    // leaves alone is therefore seen in its cleared state and not with a value from the previous
    // case.
    int read_text(const std::string &json, CAMERA_PROFILE *p)
    {
        std::string path = put(test_home(), "probe", json);
        camera_profile_clear(p);
        return camera_profile_read(path.c_str(), p);
    }
};

// Adds nothing to CameraTest. TEST_F takes the suite name from the fixture class, so a type of its
// own is what groups the folder tests under a separate name.
class CameraStore : public CameraTest {};

} // namespace

// ---- names, styles, results ----

TEST(CameraNames, UsableFileStems)
{
    // The longest usable name is 95 bytes. "." and ".." are refused as directory entries while
    // "..." is an ordinary name, and bytes outside ASCII are accepted. The literal with \x1f is
    // split in two because the following b is a hex digit and would be read as part of the escape.
    struct Case {
        std::string name;
        int ok;
    } cases[] = {
        {"Canon EOS R5", 1}, {"a", 1}, {std::string(95, 'x'), 1}, {std::string(96, 'x'), 0}, {"", 0},
        {".", 0}, {"..", 0}, {"...", 1}, {"a/b", 0}, {"a\\b", 0}, {"a:b", 0}, {"a*b", 0}, {"a?b", 0},
        {"a\"b", 0}, {"a<b", 0}, {"a>b", 0}, {"a|b", 0}, {"a\tb", 0}, {"a\x1f" "b", 0}, {"Größe", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(camera_profile_name_ok(c.name.c_str()), c.ok) << c.name;
    EXPECT_EQ(camera_profile_name_ok(NULL), 0);
}

TEST(CameraNames, ComparedInReducedForm)
{
    // Letter case, spaces and punctuation drop out, so "X-T4" becomes "xt4". A name with nothing
    // left equals no other, not even another empty one; otherwise two blank names would match. In
    // the long cases the strings have 192 and 191 characters: the first pair differs only in the
    // character that is cut, the second in the last one kept.
    struct Case {
        std::string a, b;
        int equal;
    } cases[] = {
        {"Canon EOS 5D Mark IV", "canoneos5dmarkiv", 1},
        {"X-T4", "xt4", 1},
        {"ILCE-7M3", "ILCE 7M3", 1},
        {"D850", "D 8 5 0!", 1},
        {"D850", "D810", 0},
        {"", "", 0},
        {"---", "  ", 0},
        {"Émile", "mile", 1}, /* only ASCII letters count */
        {std::string(191, 'a') + "b", std::string(191, 'a') + "c", 1}, /* at most 191 kept */
        {std::string(190, 'a') + "b", std::string(190, 'a') + "c", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(camera_profile_name_equal(c.a.c_str(), c.b.c_str()), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(camera_profile_name_equal(NULL, "a"), 0);
}

TEST(CameraNames, StylesAndResultTexts)
{
    const char *names[] = {"Standard", "Portrait", "Landscape", "Neutral", "Faithful", "Monochrome", "Auto",
                           "Fine Detail"};
    // The code is the index into names plus 129, so 136 is names[7], "Fine Detail".
    for (int code = 129; code <= 136; code++) EXPECT_STREQ(camera_profile_style_name(code), names[code - 129]);
    // 128 and 137 are the neighbours of the valid range. 0 is the value a profile without a style
    // holds after reading, so it must have no name either.
    EXPECT_EQ(camera_profile_style_name(128), nullptr);
    EXPECT_EQ(camera_profile_style_name(137), nullptr);
    EXPECT_EQ(camera_profile_style_name(0), nullptr);

    // The tests below compare with these bare numbers: 1 for an unusable name or a NULL argument,
    // 2 for no such profile, 3 for a file that cannot be read or written, 4 for content that
    // breaks the format. Numbers outside 0 to 4 on either side share one text.
    EXPECT_STREQ(camera_profile_strerror(0), "no error");
    EXPECT_STREQ(camera_profile_strerror(1), "bad camera profile name");
    EXPECT_STREQ(camera_profile_strerror(2), "there is no camera profile for that body");
    EXPECT_STREQ(camera_profile_strerror(3), "the camera profile could not be read or written");
    EXPECT_STREQ(camera_profile_strerror(4), "the camera profile is not in the expected format");
    EXPECT_STREQ(camera_profile_strerror(5), "unknown error");
    EXPECT_STREQ(camera_profile_strerror(-1), "unknown error");
}

// ---- the camera-to-sRGB matrix ----

TEST(CameraRgbCam, SrgbCameraGivesIdentity)
{
    /* A "camera" whose channels are linear sRGB: XYZ -> sRGB. */
    const float xyz_srgb[3][3] = {{3.2404542f, -1.5371385f, -0.4985314f},
                                  {-0.9692660f, 1.8760108f, 0.0415560f},
                                  {0.0556434f, -0.2040259f, 1.0572252f}};
    float rgb_cam[3][4];
    ASSERT_EQ(camera_profile_rgb_cam(xyz_srgb, rgb_cam), 0);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) EXPECT_NEAR(rgb_cam[i][j], i == j ? 1.0f : 0.0f, 1e-4f) << i << "," << j;
        // The fourth column is compared exactly: it is set to zero, not computed, so it needs no
        // tolerance.
        EXPECT_EQ(rgb_cam[i][3], 0.0f);
    }
}

TEST(CameraRgbCam, InvertsTheNormalisedCameraMatrix)
{
    // Linear sRGB to XYZ, the inverse of the matrix used in the test above. It is kept in double
    // so that the check adds less rounding error than the float result it judges.
    const double m[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                            {0.2126729, 0.7151522, 0.0721750},
                            {0.0193339, 0.1191920, 0.9503041}};
    float rgb_cam[3][4];
    ASSERT_EQ(camera_profile_rgb_cam(test_xyz_d65, rgb_cam), 0);
    /* Independently: A = xyz_cam x M with rows summing to 1; rgb_cam x A = I. */
    double a[3][3];
    for (int i = 0; i < 3; i++) {
        // The row sum is the camera channel's response to sRGB white (1, 1, 1). Dividing by it
        // makes white give 1 in all three channels, and it can only be done once the whole row has
        // been added up.
        double sum = 0;
        for (int j = 0; j < 3; j++) {
            a[i][j] = 0;
            for (int k = 0; k < 3; k++) a[i][j] += test_xyz_d65[i][k] * m[k][j];
            sum += a[i][j];
        }
        for (int j = 0; j < 3; j++) a[i][j] /= sum;
    }
    for (int i = 0; i < 3; i++) {
        double row = 0;
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += rgb_cam[i][k] * a[k][j];
            EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
            // Each row of A sums to 1, so A maps (1, 1, 1) to itself and its inverse must do the
            // same. A row sum away from 1 would tint neutral tones even if the colours looked
            // plausible.
            row += rgb_cam[i][j];
        }
        EXPECT_NEAR(row, 1.0, 1e-5); /* camera white stays white */
    }
}

TEST(CameraRgbCam, SingularMatricesAreRefused)
{
    // Two different ways to have no inverse. Equal rows stay equal after scaling, so the
    // determinant is zero; a row of zeros already fails at the scaling, where its sum would be the
    // divisor. Both give the format code 4, while a NULL argument gives 1.
    const float same_rows[3][3] = {{0.5f, 0.3f, 0.2f}, {0.5f, 0.3f, 0.2f}, {0.5f, 0.3f, 0.2f}};
    const float zero_row[3][3] = {{0.6f, -0.1f, -0.1f}, {0, 0, 0}, {-0.1f, 0.2f, 0.6f}};
    float rgb_cam[3][4];
    EXPECT_EQ(camera_profile_rgb_cam(same_rows, rgb_cam), 4);
    EXPECT_EQ(camera_profile_rgb_cam(zero_row, rgb_cam), 4);
    EXPECT_EQ(camera_profile_rgb_cam(NULL, rgb_cam), 1);
    EXPECT_EQ(camera_profile_rgb_cam(test_xyz_d65, NULL), 1);
}

// ---- the file format ----

TEST_F(CameraFile, WrittenBytesInKeyOrder)
{
    ProfilePtr p = new_profile("Body Std", "Maker", "Body");
    snprintf(p->source, sizeof p->source, "measured");
    // Optional parts are written according to their has_ flags, so filling the array alone is not
    // enough.
    p->has_xyz_cam_a = 1;
    memcpy(p->xyz_cam_a, test_xyz_a, sizeof p->xyz_cam_a);
    p->shoulder_at_white = 0.25f;
    p->shoulder_top = 1.5f;
    p->picture_style = 136;
    p->toe_scale = 0.75f;
    p->has_tone_gains = 1;
    // Steps of 1/8 are exact in binary and need at most three decimals, from 1 up to 1 + 26/8 =
    // 4.25. Rounding on writing leaves them unchanged, so the expected text can be given exactly.
    for (int k = 0; k < 27; k++) p->tone_gains[k] = 1.0f + k / 8.0f;
    std::string path = test_home() + "/out.velt-camera";
    LogCapture log;
    ASSERT_EQ(camera_profile_write(p.get(), path.c_str()), 0);
    EXPECT_TRUE(log.has_message("camera profile saved: Body Std"));
    // Key order, tabs and the lack of a final line feed are all part of what is pinned here. The
    // matrix is held in floats, and 0.6461 as a float is about 0.64609998 when widened to double;
    // it appears as 0.6461 only because values are rounded to six decimals before they are
    // printed.
    EXPECT_EQ(test_read_file(path),
              "{\n"
              "\t\"velt_camera\":\t2,\n"
              "\t\"name\":\t\"Body Std\",\n"
              "\t\"make\":\t\"Maker\",\n"
              "\t\"model\":\t\"Body\",\n"
              "\t\"source\":\t\"measured\",\n"
              "\t\"xyz_cam\":\t[0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931],\n"
              "\t\"xyz_cam_a\":\t[0.781, -0.235, -0.039, -0.368, 1.154, 0.241, -0.045, 0.132, 0.762],\n"
              "\t\"shoulder_at_white\":\t0.25,\n"
              "\t\"shoulder_top\":\t1.5,\n"
              "\t\"picture_style\":\t\"Fine Detail\",\n"
              "\t\"toe_scale\":\t0.75,\n"
              "\t\"tone_gains\":\t[1, 1.125, 1.25, 1.375, 1.5, 1.625, 1.75, 1.875, 2, 2.125, 2.25, 2.375, 2.5, "
              "2.625, 2.75, 2.875, 3, 3.125, 3.25, 3.375, 3.5, 3.625, 3.75, 3.875, 4, 4.125, 4.25]\n"
              "}");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CameraFile, OneMatrixProfileOmitsWhatIsAbsent)
{
    ProfilePtr p = new_profile("", "", "Body");
    // Style codes run from 129 to 136, so 140 has no name that could be written. The key is left
    // out and the write still succeeds, and the profile read back has style 0.
    p->picture_style = 140; /* not a style: not written */
    std::string path = test_home() + "/min.velt-camera";
    ASSERT_EQ(camera_profile_write(p.get(), path.c_str()), 0);
    EXPECT_EQ(test_read_file(path),
              "{\n\t\"velt_camera\":\t1,\n\t\"name\":\t\"\",\n\t\"make\":\t\"\",\n\t\"model\":\t\"Body\",\n"
              "\t\"source\":\t\"\",\n"
              "\t\"xyz_cam\":\t[0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931]\n}");
    ProfilePtr back = new_profile();
    // Cleared first, so that the zero flags checked below cannot be leftovers from new_profile.
    camera_profile_clear(back.get());
    ASSERT_EQ(camera_profile_read(path.c_str(), back.get()), 0);
    EXPECT_EQ(back->has_xyz_cam_a, 0);
    EXPECT_EQ(back->has_look, 0);
    EXPECT_EQ(back->has_tone_gains, 0);
    EXPECT_EQ(back->picture_style, 0);
}

TEST_F(CameraFile, DecimalRoundTrip)
{
    ProfilePtr p = new_profile("Round", "Maker", "Body");
    /* Halfway cases that are exact in binary: rounding is half away from zero. */
    p->xyz_cam[0][0] = 0.0078125f;   /* 7812.5e-6 */
    // The negative twin catches rounding done by adding one half and taking the floor: -7812.5
    // would become -7812 that way, where away from zero gives -7813.
    p->xyz_cam[0][1] = -0.0078125f;
    p->xyz_cam[0][2] = 0.1234567f;
    p->shoulder_at_white = 0.3333333f;
    p->has_tone_gains = 1;
    for (int k = 0; k < 27; k++) p->tone_gains[k] = 1.03125f; /* 10312.5e-4 */
    p->tone_gains[1] = 2.71828f;
    p->has_look = 1;
    // The values run from -8/2.3 to 8/2.3, about -3.48 to 3.48, which stays inside the limit of 4
    // that the reader puts on look cells. The divisor 2.3 makes nearly all of them need rounding.
    for (int i = 0; i < CAMERA_LOOK_VALUES; i++) p->look.values[i] = (float)((i % 17) - 8) / 2.3f;
    p->look.values[5] = -0.03125f; /* -312.5e-4 */

    std::string first = test_home() + "/first.velt-camera", second = test_home() + "/second.velt-camera";
    ASSERT_EQ(camera_profile_write(p.get(), first.c_str()), 0);
    ProfilePtr back = new_profile();
    camera_profile_clear(back.get());
    ASSERT_EQ(camera_profile_read(first.c_str(), back.get()), 0);

    EXPECT_FLOAT_EQ(back->xyz_cam[0][0], 0.007813f);
    EXPECT_FLOAT_EQ(back->xyz_cam[0][1], -0.007813f);
    EXPECT_FLOAT_EQ(back->xyz_cam[0][2], 0.123457f);
    EXPECT_FLOAT_EQ(back->shoulder_at_white, 0.333333f);
    EXPECT_FLOAT_EQ(back->tone_gains[0], 1.0313f);
    EXPECT_FLOAT_EQ(back->tone_gains[1], 2.7183f);
    EXPECT_FLOAT_EQ(back->look.values[5], -0.0313f);
    // Look cells keep four decimals, so rounding moves a value by at most 0.5e-4. Cell 5 is a
    // halfway case that moves by that full amount, hence the small extra for float error. ASSERT
    // stops at the first bad cell instead of reporting tens of thousands.
    for (int i = 0; i < CAMERA_LOOK_VALUES; i++)
        ASSERT_NEAR(back->look.values[i], p->look.values[i], 0.5e-4 + 1e-7) << i;
    EXPECT_STREQ(back->name, "Round");
    EXPECT_STREQ(back->make, "Maker");
    EXPECT_EQ(back->has_look, 1);

    /* What was read writes back to the same bytes. */
    ASSERT_EQ(camera_profile_write(back.get(), second.c_str()), 0);
    // Rounding a value that is already rounded changes nothing, so only the first write may lose
    // digits. If this failed, a profile would drift each time it was loaded and saved.
    EXPECT_EQ(test_read_file(first), test_read_file(second));
}

TEST_F(CameraFile, EveryBrokenRuleRefusesTheFile)
{
    // Each row changes one thing in a file that is otherwise accepted, so its code can be put down
    // to that rule. Accepted ranges: shoulder_at_white 0 to 1 with both ends, shoulder_top above 1
    // up to 4, toe_scale above 0 up to 4, tone gains 0.1 to 10 with both ends. An optional key may
    // be absent, but once present in a wrong form it refuses the whole file; for xyz_cam_a even
    // null counts as present.
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> changes;
        int code;
    } cases[] = {
        {"base", {}, 0},
        {"version 2.5", {{"velt_camera", "2.5"}}, 0},
        {"version -7", {{"velt_camera", "-7"}}, 0},
        {"version 3", {{"velt_camera", "3"}}, 4},
        {"version missing", {{"velt_camera", ""}}, 4},
        {"version text", {{"velt_camera", "\"1\""}}, 4},
        {"model missing", {{"model", ""}}, 4},
        {"model empty", {{"model", "\"\""}}, 4},
        {"model number", {{"model", "5"}}, 4},
        {"xyz_cam missing", {{"xyz_cam", ""}}, 4},
        {"xyz_cam 8", {{"xyz_cam", numbers(8, "0.5")}}, 4},
        {"xyz_cam 10", {{"xyz_cam", numbers(10, "0.5")}}, 4},
        {"xyz_cam text", {{"xyz_cam", numbers(9, "0.5", 4, "\"x\"")}}, 4},
        {"xyz_cam largest float", {{"xyz_cam", numbers(9, "0.5", 2, "-3.4e38")}}, 0},
        {"xyz_cam past a float", {{"xyz_cam", numbers(9, "0.5", 0, "1e39")}}, 4},
        {"xyz_cam past a double", {{"xyz_cam", numbers(9, "0.5", 8, "-1e400")}}, 4},
        {"xyz_cam_a past a float", {{"xyz_cam_a", numbers(9, "0.5", 3, "-4e38")}}, 4},
        {"xyz_cam_a 9", {{"xyz_cam_a", numbers(9, "0.5")}}, 0},
        {"xyz_cam_a 8", {{"xyz_cam_a", numbers(8, "0.5")}}, 4},
        {"xyz_cam_a null", {{"xyz_cam_a", "null"}}, 4},
        {"shoulder_at_white 0", {{"shoulder_at_white", "0"}}, 0},
        {"shoulder_at_white 1", {{"shoulder_at_white", "1"}}, 0},
        {"shoulder_at_white 1.0001", {{"shoulder_at_white", "1.0001"}}, 4},
        {"shoulder_at_white -0.1", {{"shoulder_at_white", "-0.1"}}, 4},
        {"shoulder_top 1", {{"shoulder_top", "1"}}, 4},
        {"shoulder_top 4", {{"shoulder_top", "4"}}, 0},
        {"shoulder_top 4.0001", {{"shoulder_top", "4.0001"}}, 4},
        {"shoulder_top text", {{"shoulder_top", "\"2\""}}, 4},
        {"toe_scale 0", {{"toe_scale", "0"}}, 4},
        {"toe_scale 4", {{"toe_scale", "4"}}, 0},
        {"toe_scale 4.5", {{"toe_scale", "4.5"}}, 4},
        {"style fine-detail", {{"picture_style", "\"fine-detail\""}}, 0},
        {"style vivid", {{"picture_style", "\"Vivid\""}}, 4},
        {"style code", {{"picture_style", "131"}}, 4},
        {"tone gains 27", {{"tone_gains", numbers(27, "10", 3, "0.1")}}, 0},
        {"tone gains 26", {{"tone_gains", numbers(26, "1")}}, 4},
        {"tone gains 28", {{"tone_gains", numbers(28, "1")}}, 4},
        {"tone gain 0.09", {{"tone_gains", numbers(27, "1", 26, "0.09")}}, 4},
        {"tone gain 10.01", {{"tone_gains", numbers(27, "1", 0, "10.01")}}, 4},
        {"look", {{"look", look_json(82368, 100, "-4")}}, 0},
        {"look 82367 cells", {{"look", look_json(82367)}}, 4},
        {"look 82369 cells", {{"look", look_json(82369)}}, 4},
        {"look cell 4.0001", {{"look", look_json(82368, 82367, "4.0001")}}, 4},
        {"look 71 hues", {{"look", look_json(82368, SIZE_MAX, "", 71)}}, 4},
        {"look not object", {{"look", "[1]"}}, 4},
    };
    ProfilePtr p = new_profile();
    // EXPECT lets the remaining rows run after a failure, and c.what tells which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(read_text(profile_json(c.changes), p.get()), c.code) << c.what;

    // Cut-off JSON, a root that is not an object and an empty file could all be read from disk, so
    // they are format errors (4). A file that does not exist gives 3.
    EXPECT_EQ(read_text("{\"velt_camera\": 1,", p.get()), 4);
    EXPECT_EQ(read_text("[1, 2]", p.get()), 4);
    EXPECT_EQ(read_text("", p.get()), 4);
    EXPECT_EQ(camera_profile_read((test_home() + "/absent.velt-camera").c_str(), p.get()), 3);
    /* A file over 4 MiB is not read at all. */
    std::string big = profile_json({{"source", "\"" + std::string((4 << 20), 'x') + "\""}});
    // The source text alone is 4 << 20 = 4194304 characters, so the JSON around it takes the file
    // past the limit. The JSON itself is valid, and code 3 instead of 4 shows that the size was
    // the ground for refusal.
    EXPECT_EQ(read_text(big, p.get()), 3);
    EXPECT_EQ(camera_profile_read(NULL, p.get()), 1);
    EXPECT_EQ(camera_profile_read("x", NULL), 1);
    EXPECT_EQ(camera_profile_write(NULL, "x"), 1);
}

TEST_F(CameraFile, EveryProfileThatReadsWritesAFileThatReadsAgain)
{
    /* a matrix value past a float used to read as infinity and be saved as
     * null, a file that no longer read */
    ProfilePtr p = new_profile();
    // The values sit around the largest float, about 3.4028235e38, on both sides. 1e-45 is near
    // the smallest float and vanishes when rounded to six decimals; 1e39 and 1e300 fit a double
    // but not a float.
    for (const char *value : {"3.4e38", "-3.4028234e38", "3.4028234663852886e38", "1e-45", "1e39", "1e300"}) {
        SCOPED_TRACE(value);
        camera_profile_clear(p.get());
        int rc = read_text(profile_json({{"xyz_cam", numbers(9, "0.5", 4, value)}}), p.get());
        // Either outcome is allowed here, as long as a refusal is a format error. Which values are
        // accepted is settled by the table in the previous test; this one only requires that an
        // accepted value survives writing and reading.
        if (rc != CAMERA_PROFILE_OK) {
            EXPECT_EQ(rc, CAMERA_PROFILE_ERR_FORMAT);
            continue;
        }
        std::string path = test_home() + "/again.velt-camera";
        ASSERT_EQ(camera_profile_write(p.get(), path.c_str()), CAMERA_PROFILE_OK);
        // cJSON prints infinity and NaN as null, so that word in the file means a number that was
        // not finite got through.
        EXPECT_EQ(test_read_file(path).find("null"), std::string::npos) << test_read_file(path);
        ProfilePtr q = new_profile();
        EXPECT_EQ(camera_profile_read(path.c_str(), q.get()), CAMERA_PROFILE_OK) << test_read_file(path);
    }
}

TEST_F(CameraFile, ReadValuesAndOptionalFields)
{
    ProfilePtr p = new_profile();
    ASSERT_EQ(read_text(profile_json({{"name", "\"N\""}, {"make", "7"}, {"shoulder_at_white", "0"},
                                      {"picture_style", "\"fine-detail\""},
                                      {"tone_gains", numbers(27, "2", 5, "0.5")},
                                      {"look", look_json(82368, 1000, "-3.25")}}),
                        p.get()),
              0);
    // A direct read keeps the name found inside the file. Loading by name from a folder replaces
    // it with the stem instead.
    EXPECT_STREQ(p->name, "N");
    EXPECT_STREQ(p->make, ""); /* not a string: left as it was */
    EXPECT_STREQ(p->model, "Body");
    EXPECT_FLOAT_EQ(p->xyz_cam[1][1], 1.2184f);
    EXPECT_EQ(p->shoulder_at_white, 0.0f); /* 0 behaves as absent */
    // Style names are matched without regard to case or the hyphen, so "fine-detail" finds "Fine
    // Detail", code 136.
    EXPECT_EQ(p->picture_style, 136);
    EXPECT_EQ(p->has_tone_gains, 1);
    EXPECT_FLOAT_EQ(p->tone_gains[5], 0.5f);
    EXPECT_FLOAT_EQ(p->tone_gains[6], 2.0f);
    EXPECT_EQ(p->has_look, 1);
    // The odd cell and its neighbour together show that cells land at the same index as in the
    // file; a shift by one would swap the two values.
    EXPECT_FLOAT_EQ(p->look.values[1000], -3.25f);
    EXPECT_FLOAT_EQ(p->look.values[999], 0.5f);

    /* A text longer than its field is cut. */
    ASSERT_EQ(read_text(profile_json({{"model", "\"" + std::string(200, 'm') + "\""}}), p.get()), 0);
    // 200 characters go in and 95 come back, the same length that names are limited to. The read
    // still succeeds: too long a text is shortened, unlike a number out of range, which refuses
    // the file.
    EXPECT_EQ(std::string(p->model), std::string(95, 'm'));
}

TEST_F(CameraFile, WriteFailureIsReported)
{
    ProfilePtr p = new_profile("X", "", "Body");
    // Several levels of this path do not exist. Writing to a path does not create them, so the
    // call fails with code 3 and logs the full path.
    std::string path = test_home() + "/no/such/folder/x.velt-camera";
    LogCapture log;
    EXPECT_EQ(camera_profile_write(p.get(), path.c_str()), 3);
    EXPECT_TRUE(log.has_message("cannot write the camera profile " + path));
}

// ---- the profile folders ----

TEST_F(CameraStore, SaveLoadDeleteInTheUserFolder)
{
    ProfilePtr p = new_profile("My Body", "Maker", "Body");
    ASSERT_EQ(camera_profile_save(p.get()), 0);
    EXPECT_TRUE(test_exists(user_dir() + "/My Body.velt-camera"));

    // Filled with junk so that the three checks below prove that loading replaces the old texts.
    ProfilePtr q = new_profile("junk", "junk", "junk");
    ASSERT_EQ(camera_profile_load("My Body", q.get()), 0);
    EXPECT_STREQ(q->name, "My Body");
    EXPECT_STREQ(q->make, "Maker");
    EXPECT_STREQ(q->model, "Body");

    /* A file whose name inside differs takes the stem when loaded. */
    put(user_dir(), "Stem", profile_json({{"name", "\"Inside\""}}));
    ASSERT_EQ(camera_profile_load("Stem", q.get()), 0);
    EXPECT_STREQ(q->name, "Stem");

    // "Nobody" is a usable name with no file behind it, hence 2. The unusable names further down
    // give 1 from save, load and delete alike, so a caller can tell a bad name from a missing
    // profile.
    EXPECT_EQ(camera_profile_load("Nobody", q.get()), 2);
    EXPECT_EQ(camera_profile_delete("My Body"), 0);
    EXPECT_FALSE(test_exists(user_dir() + "/My Body.velt-camera"));
    EXPECT_EQ(camera_profile_delete("My Body"), 2);

    for (const char *bad : {"", "a/b", "..", "x:y"}) {
        ProfilePtr b = new_profile(bad, "", "Body");
        EXPECT_EQ(camera_profile_save(b.get()), 1) << bad;
        EXPECT_EQ(camera_profile_load(bad, q.get()), 1) << bad;
        EXPECT_EQ(camera_profile_delete(bad), 1) << bad;
    }
    // One character over the 95 that a name may have.
    EXPECT_EQ(camera_profile_load(std::string(96, 'a').c_str(), q.get()), 1);
    EXPECT_EQ(camera_profile_save(NULL), 1);
    EXPECT_EQ(camera_profile_load("x", NULL), 1);
}

TEST_F(CameraStore, ShippedProfilesAreReadButNeverTouched)
{
    // The source key serves as a marker here: it tells which folder's copy was loaded when both
    // hold the same stem.
    std::string shipped = put(data_dir(), "Shipped", profile_json({{"source", "\"data\""}}));
    put(data_dir(), "Both", profile_json({{"source", "\"data\""}}));
    put(user_dir(), "Both", profile_json({{"source", "\"user\""}}));
    ProfilePtr p = new_profile();
    ASSERT_EQ(camera_profile_load("Shipped", p.get()), 0);
    EXPECT_STREQ(p->source, "data");
    ASSERT_EQ(camera_profile_load("Both", p.get()), 0);
    EXPECT_STREQ(p->source, "user");
    // Delete looks in the user folder only, so a profile that load can find may still give "not
    // there". The file check afterwards confirms that nothing was removed.
    EXPECT_EQ(camera_profile_delete("Shipped"), 2);
    EXPECT_TRUE(test_exists(shipped));
}

TEST_F(CameraStore, ListHasUserThenShippedStemsOnce)
{
    // B is in both folders and must be listed once, in the user's part of the list.
    for (const char *stem : {"A", "B"}) put(user_dir(), stem, profile_json({}));
    for (const char *stem : {"B", "C"}) put(data_dir(), stem, profile_json({}));
    test_write_file(user_dir() + "/.velt-camera", "{}");        /* no stem */
    test_write_file(user_dir() + "/notes.txt", "{}");
    // The suffix has to end the file name; having it in the middle does not count.
    test_write_file(user_dir() + "/D.velt-camera.bak", "{}");
    LIST *names = new_generic_list(0);
    ASSERT_EQ(camera_profile_list(names), 0);
    std::vector<std::string> got;
    // The texts are copied into std::string while the list still exists, since the checks run
    // after list_destroy.
    list_foreach(names, node) got.push_back((const char *)node->ptr);
    list_destroy(&names);
    // ASSERT and not EXPECT, because the lines below use got.begin() + 2 and got[2], which would
    // run past the end of a shorter list.
    ASSERT_EQ(got.size(), 3u);
    // The order inside one folder is left open, so the two user stems are compared as a set. Only
    // the order between the folders is fixed, which puts C last.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(got[2], "C");
    EXPECT_EQ(camera_profile_list(NULL), 1);
}

TEST_F(CameraStore, ImportCountsUsableAndRefusedProfiles)
{
    std::string in = test_make_dir("incoming");
    put(in, "Good One", profile_json({}));
    put(in, "Named", profile_json({{"name", "\"Inner Name\""}}));
    std::string broken = put(in, "Broken", "{\"velt_camera\": 1, \"model\": ");
    // Nine equal numbers pass the format rules, but the matrix has no inverse. Import goes further
    // than reading and refuses a profile that could not be turned into an sRGB matrix.
    std::string singular = put(in, "Singular", profile_json({{"xyz_cam", numbers(9, "0.3")}}));
    put(in, "BadName", profile_json({{"name", "\"a/b\""}}));
    test_write_file(in + "/readme.txt", "not a profile");
    LogCapture log;
    // Starting at -1 shows that import sets both counts itself and does not add to what the caller
    // had.
    int imported = -1, refused = -1;
    ASSERT_EQ(camera_profile_import(in.c_str(), &imported, &refused), 0);
    // "Good One" has no name inside and takes its file stem, while "Named" is stored under its
    // inner name. The three refused are the cut-off JSON, the singular matrix and the name with a
    // slash. The text file has another suffix and counts as neither.
    EXPECT_EQ(imported, 2);
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(log.has_message("camera profile " + broken + " refused: not a profile this build can use"));
    EXPECT_TRUE(log.has_message("camera profile " + singular + " refused: not a profile this build can use"));
    EXPECT_EQ(test_list_dir(user_dir()),
              (std::vector<std::string>{"Good One.velt-camera", "Inner Name.velt-camera"}));
    ProfilePtr p = new_profile();
    ASSERT_EQ(camera_profile_load("Good One", p.get()), 0);
    EXPECT_STREQ(p->model, "Body");

    // A folder that cannot be opened gives 3 and sets the counts back to 0; they still held 2 and
    // 3 from the import above.
    EXPECT_EQ(camera_profile_import((test_home() + "/nowhere").c_str(), &imported, &refused), 3);
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(camera_profile_import(NULL, &imported, &refused), 1);
}

TEST_F(CameraStore, ImportOneValidOneBroken)
{
    std::string in = test_make_dir("two");
    put(in, "Valid", profile_json({}));
    put(in, "Broken", profile_json({{"shoulder_top", "1"}}));
    int imported = 0, refused = 0;
    // A refused file does not fail the import. The result is 0, and the caller learns of refusals
    // only from the count.
    ASSERT_EQ(camera_profile_import(in.c_str(), &imported, &refused), 0);
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(refused, 1);
}

// ---- matching a body ----

TEST(CameraMatch, BodiesByMakeAndModel)
{
    // The profile's model may equal the body's model alone or make, space and model, both in
    // reduced form. "Canon EOS R5" therefore needs the body's make: without it only "eosr5" is
    // left to compare with "canoneosr5". A make in the profile is a further condition, so a body
    // without a make then fails even when the model fits.
    struct Case {
        const char *profile_make, *profile_model, *make, *model;
        int match;
    } cases[] = {
        {"", "EOS R5", "Canon", "EOS R5", 1},
        {"", "eosr5", "Canon", "EOS R5", 1},          /* lower case, no spaces */
        {"", "EOS R5", "Nikon", "EOS-R5", 1},         /* no make: any maker */
        {"", "Canon EOS R5", "Canon", "EOS R5", 1},   /* make, space, model */
        {"", "canon eos-r5", "CANON", "EOS R5", 1},
        {"", "Canon EOS R5", "", "EOS R5", 0},
        {"", "Canon EOS R5", NULL, "EOS R5", 0},
        {"Canon", "EOS R5", "Canon", "EOS R5", 1},
        {"canon", "EOS R5", "CANON", "EOS R5", 1},
        {"Canon", "EOS R5", "Nikon", "EOS R5", 0},    /* a make matches only that maker */
        {"Canon", "EOS R5", NULL, "EOS R5", 0},
        {"Canon", "Canon EOS R5", "Canon", "EOS R5", 1},
        {"", "EOS R6", "Canon", "EOS R5", 0},
        {"", "EOS R5", "Canon", NULL, 0},
    };
    for (const Case &c : cases) {
        ProfilePtr p = new_profile("p", c.profile_make, c.profile_model);
        EXPECT_EQ(camera_profile_matches(p.get(), c.make, c.model), c.match)
            << c.profile_make << "|" << c.profile_model << " vs " << (c.make ? c.make : "NULL") << "|"
            << (c.model ? c.model : "NULL");
    }
    EXPECT_EQ(camera_profile_matches(NULL, "a", "b"), 0);
}

TEST_F(CameraStore, FindPrefersTheUsersProfile)
{
    put(data_dir(), "Canon EOS R5", profile_json({{"model", "\"EOS R5\""}, {"source", "\"shipped\""}}));
    put(user_dir(), "Canon EOS R5", profile_json({{"model", "\"EOS R5\""}, {"source", "\"user\""}}));
    // This model includes the maker, so it is found only through the comparison with make and
    // model joined.
    put(data_dir(), "R6", profile_json({{"model", "\"Canon EOS R6\""}}));
    // Version 9 is above what the reader accepts. The model would fit and the user folder comes
    // first, so a search that stopped at an unreadable file would miss the shipped R6.
    put(user_dir(), "Broken R6", "{\"velt_camera\": 9, \"model\": \"EOS R6\"}");
    ProfilePtr p = new_profile();
    ASSERT_EQ(camera_profile_find("Canon", "EOS R5", p.get()), 0);
    EXPECT_STREQ(p->source, "user");
    EXPECT_STREQ(p->name, "Canon EOS R5");
    ASSERT_EQ(camera_profile_find("Canon", "EOS R6", p.get()), 0);
    EXPECT_STREQ(p->name, "R6"); /* the broken user profile is skipped */

    EXPECT_EQ(camera_profile_find("Canon", "EOS R7", p.get()), 2);
    // The profile still held the R6 from the search before. A failed search leaves it cleared, so
    // a caller who ignores the result does not go on with another body's data.
    EXPECT_STREQ(p->model, "");
    // An empty or NULL model is a body that matches nothing, which gives 2; only a missing output
    // profile is an argument error.
    EXPECT_EQ(camera_profile_find("Canon", "", p.get()), 2);
    EXPECT_EQ(camera_profile_find("Canon", NULL, p.get()), 2);
    EXPECT_EQ(camera_profile_find("Canon", "EOS R5", NULL), 1);
}

TEST_F(CameraStore, UserStemsAreTriedBeforeShippedOnes)
{
    // The stems are chosen so that sorting all names together would put the shipped one first. The
    // user's profile can win only if its folder is searched first.
    put(data_dir(), "AAA shipped", profile_json({{"model", "\"Body\""}}));
    put(user_dir(), "ZZZ mine", profile_json({{"model", "\"Body\""}}));
    ProfilePtr p = new_profile();
    ASSERT_EQ(camera_profile_find("Maker", "Body", p.get()), 0);
    EXPECT_STREQ(p->name, "ZZZ mine");
}
