/* Reading DNG camera profile files: the fields kept, the refusals and
 * warnings, and every profile a real raw developer ships. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "camera/dcp.h"
#include "dcp_test_util.h"
#include "q_spawn.h"
#include "test_support.h"

namespace fs = std::filesystem;

// Element i is start + step * i, so a single expected value can be worked out by hand. Distinct
// values also expose a reader that mixes up positions, which a constant fill would hide.
static std::vector<double> ramp(size_t n, double start, double step)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++) v[i] = start + step * (double)i;
    return v;
}

/* A profile with every tag this build reads, in either byte order. */
static DcpWriter full_profile(bool big_endian, uint16_t type)
{
    DcpWriter w;
    w.big_endian = big_endian;
    w.ascii(50708, "Canon EOS 5D Mark III");
    w.ascii(50936, "Test Standard");
    w.numbers(50721, std::vector<double>(dcp_test_matrix_a, dcp_test_matrix_a + 9), type);
    w.numbers(50722, std::vector<double>(dcp_test_matrix_d65, dcp_test_matrix_d65 + 9), type);
    w.numbers(50778, {17}, 3);
    w.numbers(50779, {21}, 3);
    w.numbers(50964, ramp(9, 0.1, 0.1), type);
    w.numbers(50965, ramp(9, 0.2, 0.1), type);
    w.numbers(50937, {6, 2, 1}, 4);
    w.numbers(50938, ramp(36, 0.0, 0.5), type);
    w.numbers(50939, ramp(36, 1.0, 0.5), type);
    // This flag applies to the hue/saturation map alone. No such tag is written for the look
    // table, so the test expects srgb_values of 1 for the map and 0 for the look table.
    w.numbers(51107, {1}, 4);
    w.numbers(50981, {4, 3, 2}, 4);
    w.numbers(50982, ramp(72, 0.0, 0.25), type);
    w.numbers(50940, {0, 0, 0.5, 0.625, 1, 1}, type);
    return w;
}

TEST(DcpFile, ReadsEveryTagInBothByteOrders)
{
    struct Case {
        bool big_endian;
        uint16_t type;
    } cases[] = {{false, 11}, {true, 11}, {false, 12}, {true, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "big endian " << c.big_endian << " type " << c.type);
        std::string path = test_home() + "/Canon EOS 5D Mark III Test.dcp";
        ASSERT_TRUE(full_profile(c.big_endian, c.type).write(path));
        LogCapture log(4);
        DCP_PROFILE p;
        ASSERT_EQ(dcp_load(path.c_str(), &p), 0);
        EXPECT_EQ(log.text(), "");
        EXPECT_STREQ(p.file_name, "Canon EOS 5D Mark III Test.dcp");
        EXPECT_EQ(std::string(p.path), path);
        EXPECT_STREQ(p.profile_name, "Test Standard");
        EXPECT_STREQ(p.camera_model, "Canon EOS 5D Mark III");
        EXPECT_EQ(p.illuminants, 2);
        EXPECT_FLOAT_EQ(p.temperature1, 2856.0f);
        EXPECT_FLOAT_EQ(p.temperature2, 6504.0f);
        for (int i = 0; i < 9; i++) {
            EXPECT_NEAR(p.color_matrix1[i], dcp_test_matrix_a[i], 1e-4);
            EXPECT_NEAR(p.color_matrix2[i], dcp_test_matrix_d65[i], 1e-4);
            EXPECT_NEAR(p.forward_matrix1[i], 0.1 + 0.1 * i, 1e-4);
            EXPECT_NEAR(p.forward_matrix2[i], 0.2 + 0.1 * i, 1e-4);
        }
        EXPECT_EQ(p.has_forward_matrix, 1);
        EXPECT_EQ(p.hue_sat_map.hue_divisions, 6);
        EXPECT_EQ(p.hue_sat_map.sat_divisions, 2);
        EXPECT_EQ(p.hue_sat_map.val_divisions, 1);
        EXPECT_EQ(p.hue_sat_map.srgb_values, 1);
        ASSERT_EQ(p.hue_sat_map.count, 2);
        // An entry is three numbers, so 6 * 2 * 1 * 3 = 36 values and the last is 0.5 * 35 = 17.5.
        // The second array starts at 1.0, which shows that the two are not swapped. The look table
        // works the same way: 4 * 3 * 2 * 3 = 72 values, ending at 0.25 * 71 = 17.75.
        EXPECT_FLOAT_EQ(p.hue_sat_map.data[0][35], 17.5f);
        EXPECT_FLOAT_EQ(p.hue_sat_map.data[1][0], 1.0f);
        EXPECT_EQ(p.look_table.hue_divisions, 4);
        EXPECT_EQ(p.look_table.val_divisions, 2);
        EXPECT_EQ(p.look_table.srgb_values, 0);
        ASSERT_EQ(p.look_table.count, 1);
        EXPECT_FLOAT_EQ(p.look_table.data[0][71], 17.75f);
        ASSERT_EQ(p.tone_curve_points, 3u);
        // The curve is kept as flat x, y pairs, so index 3 is the y of the second point, (0.5,
        // 0.625).
        EXPECT_FLOAT_EQ(p.tone_curve[3], 0.625f);
        dcp_profile_free(&p);
        EXPECT_EQ(p.tone_curve, nullptr);
        EXPECT_EQ(p.hue_sat_map.data[0], nullptr);
    }
}

TEST(DcpFile, RefusesWhatIsNotAUsableDcp)
{
    struct Case {
        const char *what;
        DcpWriter writer;
    };
    std::vector<Case> cases;
    // Each case built here starts from the basic profile, which the size test below loads without
    // error, and spoils one thing, so a refusal can be traced to that change.
    DcpWriter tiff = DcpWriter::basic("Body");
    // 42 is the number in an ordinary TIFF header. Valid tags are not enough: the header has to
    // tell a profile from a TIFF image.
    tiff.magic = 42;
    cases.push_back({"TIFF magic", tiff});
    DcpWriter no_model = DcpWriter::basic("Body");
    no_model.remove(50708);
    cases.push_back({"no UniqueCameraModel", no_model});
    cases.push_back({"empty UniqueCameraModel", DcpWriter::basic("")});
    DcpWriter short_matrix = DcpWriter::basic("Body");
    short_matrix.numbers(50721, ramp(8, 0.1, 0.1));
    cases.push_back({"eight numbers", short_matrix});
    DcpWriter no_matrix = DcpWriter::basic("Body");
    no_matrix.remove(50721);
    cases.push_back({"no ColorMatrix1", no_matrix});
    DcpWriter text_matrix = DcpWriter::basic("Body");
    text_matrix.ascii(50721, "12345678");
    cases.push_back({"matrix as text", text_matrix});
    std::string path = test_home() + "/x.dcp";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.writer.write(path));
        LogCapture log;
        DCP_PROFILE p;
        EXPECT_EQ(dcp_load(path.c_str(), &p), -1);
        EXPECT_TRUE(log.has_message("dcp " + path + ": not a DCP this build can read")) << log.text();
        // p is not initialised before the call, so dcp_load has to clear it even when it refuses
        // the file. A caller can then rely on an empty camera name after a failure.
        EXPECT_EQ(p.camera_model[0], '\0');
    }
    ASSERT_TRUE(test_write_file(path, "not a tiff at all"));
    LogCapture log;
    DCP_PROFILE p;
    EXPECT_EQ(dcp_load(path.c_str(), &p), -1);
    EXPECT_TRUE(log.has_message("dcp " + path + ": not a DCP this build can read"));
    EXPECT_EQ(dcp_load((test_home() + "/missing.dcp").c_str(), &p), -1);
    EXPECT_EQ(dcp_load(NULL, &p), -1);
    EXPECT_EQ(dcp_load(path.c_str(), NULL), -1);
}

TEST(DcpFile, RefusesAFileOverSixteenMebibytes)
{
    std::string bytes = DcpWriter::basic("Body").bytes();
    std::string path = test_home() + "/big.dcp";
    ASSERT_TRUE(test_write_file(path, bytes));
    DCP_PROFILE p;
    EXPECT_EQ(dcp_load(path.c_str(), &p), 0);
    dcp_profile_free(&p);
    // Zeros are added behind a profile that has just loaded, leaving its header and tags in place,
    // so being one byte over the limit is the reason for the refusal.
    bytes.resize(DCP_MAX_FILE_BYTES + 1, '\0');
    ASSERT_TRUE(test_write_file(path, bytes));
    EXPECT_EQ(dcp_load(path.c_str(), &p), -1);
}

TEST(DcpFile, IlluminantsAndTemperatures)
{
    // A second illuminant counts when the file has ColorMatrix2 and a second code whose
    // temperature is known and differs from the first. Otherwise the profile still loads, with one
    // illuminant and temperature2 at 0. A first code that is absent or has no temperature gives
    // 6504. The file's order is kept without sorting: D55 and D50 stay 5503, then 5003.
    struct Case {
        const char *what;
        int ci1;    /* -1: tag absent */
        bool cm2;
        int ci2;    /* -1: tag absent */
        int illuminants;
        float t1, t2;
    } cases[] = {
        {"other light 255", 255, false, -1, 1, 6504, 0},
        {"no CalibrationIlluminant1", -1, false, -1, 1, 6504, 0},
        {"code 5 has no temperature", 5, false, -1, 1, 6504, 0},
        {"tungsten", 17, false, -1, 1, 2856, 0},
        {"both D65", 21, true, 21, 1, 6504, 0},
        {"second code has no temperature", 17, true, 16, 1, 2856, 0},
        {"second illuminant missing", 17, true, -1, 1, 2856, 0},
        {"D55 and D50", 20, true, 23, 2, 5503, 5003},
        {"illuminant 2 without matrix 2", 17, false, 21, 1, 2856, 0},
        {"cloudy and shade", 10, true, 11, 2, 6500, 7500},
    };
    std::string path = test_home() + "/ill.dcp";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DcpWriter w = DcpWriter::basic("Body");
        w.remove(50778);
        if (c.ci1 >= 0) w.numbers(50778, {(double)c.ci1}, 3);
        if (c.cm2) w.numbers(50722, std::vector<double>(dcp_test_matrix_a, dcp_test_matrix_a + 9));
        if (c.ci2 >= 0) w.numbers(50779, {(double)c.ci2}, 3);
        // One forward matrix is enough to set has_forward_matrix, even with two illuminants. Its
        // last value is 0.1 + 0.1 * 8 = 0.9, which the copy must repeat.
        w.numbers(50964, ramp(9, 0.1, 0.1));
        ASSERT_TRUE(w.write(path));
        DCP_PROFILE p;
        ASSERT_EQ(dcp_load(path.c_str(), &p), 0);
        EXPECT_EQ(p.illuminants, c.illuminants);
        EXPECT_FLOAT_EQ(p.temperature1, c.t1);
        EXPECT_FLOAT_EQ(p.temperature2, c.t2);
        EXPECT_EQ(p.has_forward_matrix, 1);
        /* ForwardMatrix2 is absent: with two illuminants it is a copy. */
        EXPECT_FLOAT_EQ(p.forward_matrix2[8], c.illuminants == 2 ? p.forward_matrix1[8] : 0.0f);
        dcp_profile_free(&p);
    }
}

TEST(DcpFile, TableWarningsAndLimits)
{
    // A table needs H * S * V * 3 values: 90 * 30 * 1 * 3 = 8100. Dimensions are judged even
    // without data, so 0 2 1 and 2 2 513 bring a warning with no array present. The 270 values of
    // the first case do match 90 * 1 * 1 * 3, which leaves S as the reason for dropping it. In the
    // last case 4.7, 2.9 and 1.2 become 4, 2 and 1, needing 24 values.
    struct Case {
        const char *what;
        std::vector<double> dims;
        size_t data1, data2; /* value counts of the map's two arrays, 0 absent */
        const char *warning; /* "" for none */
        int count;
    } cases[] = {
        {"S below 2", {90, 1, 1}, 270, 0, "table dimensions 90 1 1 ignored", 0},
        {"H of 0", {0, 2, 1}, 0, 0, "table dimensions 0 2 1 ignored", 0},
        {"V above 512", {2, 2, 513}, 0, 0, "table dimensions 2 2 513 ignored", 0},
        {"data count wrong", {90, 30, 1}, 8000, 0, "a table does not match its dimensions, ignored", 0},
        {"exact", {90, 30, 1}, 8100, 8100, "", 2},
        {"second array wrong size is dropped silently", {90, 30, 1}, 8100, 8099, "", 1},
        {"only the second array", {4, 2, 1}, 0, 24, "", 0},
        {"two dims numbers: no table", {90, 30}, 8100, 0, "", 0},
        {"fractions truncate", {4.7, 2.9, 1.2}, 24, 0, "", 1},
    };
    std::string path = test_home() + "/table.dcp";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DcpWriter w = DcpWriter::basic("Body");
        w.numbers(50722, std::vector<double>(dcp_test_matrix_a, dcp_test_matrix_a + 9));
        w.numbers(50779, {17}, 3);
        w.numbers(50937, c.dims, 11);
        if (c.data1) w.numbers(50938, std::vector<double>(c.data1, 1.0));
        if (c.data2) w.numbers(50939, std::vector<double>(c.data2, 1.0));
        ASSERT_TRUE(w.write(path));
        LogCapture log(4);
        DCP_PROFILE p;
        // A faulty table does not cost the whole profile: the load succeeds in each of these cases
        // and the table alone is left out.
        ASSERT_EQ(dcp_load(path.c_str(), &p), 0);
        if (c.warning[0])
            EXPECT_TRUE(log.has_message("dcp " + path + ": " + c.warning)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
        EXPECT_EQ(p.hue_sat_map.count, c.count);
        // The pointers must agree with count: data[0] is set from a count of 1 and data[1] from a
        // count of 2. A second array without the first gives neither, so code can test count
        // before touching data.
        EXPECT_EQ(p.hue_sat_map.data[0] != nullptr, c.count >= 1);
        EXPECT_EQ(p.hue_sat_map.data[1] != nullptr, c.count >= 2);
        dcp_profile_free(&p);
    }
}

TEST(DcpFile, NamesAndToneCurveForms)
{
    std::string path = test_home() + "/Nikon D700 Neutral.dcp";
    DcpWriter w = DcpWriter::basic("Nikon D700");
    w.numbers(50940, {0, 0, 1}); /* odd count: no curve */
    ASSERT_TRUE(w.write(path));
    DCP_PROFILE p;
    ASSERT_EQ(dcp_load(path.c_str(), &p), 0);
    EXPECT_STREQ(p.profile_name, "Nikon D700 Neutral");
    EXPECT_EQ(p.tone_curve, nullptr);
    EXPECT_EQ(p.tone_curve_points, 0u);
    EXPECT_EQ(p.has_forward_matrix, 0);
    dcp_profile_free(&p);

    // An empty name is treated like a missing one, and the file name is used again. Cutting the
    // extension would leave nothing here, so the whole name is kept.
    w.ascii(50936, "");
    w.numbers(50940, {0, 0}); /* two numbers: no curve */
    std::string short_name = test_home() + "/.dcp";
    ASSERT_TRUE(w.write(short_name));
    ASSERT_EQ(dcp_load(short_name.c_str(), &p), 0);
    EXPECT_STREQ(p.profile_name, ".dcp");
    EXPECT_EQ(p.tone_curve_points, 0u);
    dcp_profile_free(&p);
    dcp_profile_free(NULL);
}

// ---- real profiles ----

static std::string exe_folder()
{
    char buf[4096];
    // readlink does not end its result with a NUL, so one byte of the buffer is held back for the
    // terminator written below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
}

/* The DCP folder of Debian's rawtherapee-data, fetched once and kept under
 * the build folder; "" when the package archive cannot be reached. */
static std::string real_profiles(std::string *why)
{
    std::string cache = exe_folder() + "/dcp-real-profiles";
    std::string dcp = cache + "/root/usr/share/rawtherapee/dcpprofiles";
    // A folder left by an earlier run is used as it stands, so later runs need neither the network
    // nor the package tools.
    if (fs::is_directory(dcp)) return dcp;
    fs::create_directories(cache);
    char cwd[4096];
    // apt-get download puts the archive in the current directory, so the process moves into the
    // cache for the call. A return here leaves *why at the caller's text.
    if (!getcwd(cwd, sizeof cwd) || chdir(cache.c_str()) != 0) return "";
    const char *download[] = {"download", "rawtherapee-data", NULL};
    int code = -1;
    int ok = q_spawn_wait("apt-get", download, &code);
    // The old directory is restored before the download result is looked at, so a failed download
    // does not leave later tests running inside the cache folder.
    if (chdir(cwd) != 0) return "";
    if (!ok) {
        *why = "apt-get download rawtherapee-data failed with code " + std::to_string(code);
        return "";
    }
    std::string deb;
    // The archive's name contains the package version, so it is found by its extension instead of
    // by a fixed name.
    for (const auto &e : fs::directory_iterator(cache))
        if (e.path().extension() == ".deb") deb = e.path().string();
    const char *extract[] = {"-x", deb.c_str(), (cache + "/root").c_str(), NULL};
    std::string root = cache + "/root";
    // The array holds bare pointers, so this one must refer to a string that lives until dpkg-deb
    // has finished. root does, as it lasts to the end of the function.
    extract[2] = root.c_str();
    if (deb.empty() || !q_spawn_wait("dpkg-deb", extract, &code)) {
        *why = "dpkg-deb could not unpack " + deb;
        return "";
    }
    // Unpacking can succeed without producing the expected path. The result is then empty and *why
    // untouched, which is why the caller presets it to the text about a missing folder.
    return fs::is_directory(dcp) ? dcp : "";
}

TEST(DcpFile, ReadsEveryProfileRawTherapeeShips)
{
    std::string why = "no DCP folder in the package";
    std::string folder = real_profiles(&why);
    // A machine without network or package tools skips the test instead of failing it, since
    // neither says anything about the reader.
    if (folder.empty()) GTEST_SKIP() << "real DCP profiles unavailable: " << why;
    std::vector<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".dcp") files.push_back(e.path().string());
    // A floor on the number of files keeps an empty or partly unpacked folder from passing with
    // little checked.
    ASSERT_GE(files.size(), 100u);
    int two = 0, maps = 0, looks = 0, curves = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        LogCapture log(4);
        DCP_PROFILE p;
        ASSERT_EQ(dcp_load(f.c_str(), &p), 0);
        EXPECT_EQ(log.text(), "");
        EXPECT_NE(p.camera_model[0], '\0');
        // The 6504 fallback also lies in this range, so the check catches a zero or absurd
        // temperature but not a profile without a usable illuminant code.
        EXPECT_TRUE(p.temperature1 > 1000 && p.temperature1 < 10000);
        for (int i = 0; i < 9; i++) EXPECT_TRUE(std::isfinite(p.color_matrix1[i]));
        two += p.illuminants == 2;
        maps += p.hue_sat_map.count > 0;
        looks += p.look_table.count > 0;
        curves += p.tone_curve_points > 0;
        dcp_profile_free(&p);
    }
    /* The set is mostly dual-illuminant profiles with maps. */
    EXPECT_GT(two, (int)files.size() / 2);
    EXPECT_GT(maps, 0);
    printf("%zu profiles: %d dual-illuminant, %d maps, %d look tables, %d tone curves\n", files.size(), two, maps,
           looks, curves);
}
