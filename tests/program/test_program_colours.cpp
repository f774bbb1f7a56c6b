/* The real program on pictures whose colours were read wrong and on a
 * catalog carried across time zones. The grid shows an Adobe RGB JPEG
 * through its profile (its magenta as the loupe and the export show it,
 * not the file's numbers) and an ImageMagick palette TIFF through its
 * colour map (orange, not the index read as black), and the status line
 * says in words that a CMYK TIFF is not read. And a folder indexed under
 * UTC, grown under Tokyo's clock and shown under New York's sorts by the
 * cameras' clocks, which the catalog file holds whatever the zone; a
 * catalog an earlier version left, its times moments, starts east of
 * UTC. */
#include <gtest/gtest.h>

#include <filesystem>
#include <lcms2.h>
#include <string>

#include "catalog/catalog.h"
#include "display_test.h"
#include "program_run.h"
#include "test_support.h"
#include "test_wait.h"
#include "wide_gamut.h"

namespace {

class ProgramColours : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* Whether a pixel of the shot lies within tol of the colour; the first
 * one, scanning rows, in *at_x and *at_y. */
bool shot_has(const Screenshot &s, const int rgb[3], int tol, int *at_x = nullptr, int *at_y = nullptr)
{
    for (int y = 0; y < s.height(); y++)
        for (int x = 0; x < s.width(); x++)
            if (s.near(x, y, rgb[0], rgb[1], rgb[2], tol)) {
                if (at_x) *at_x = x;
                if (at_y) *at_y = y;
                return true;
            }
    return false;
}

/* The 8-bit sRGB of an 8-bit colour of a profile, by Little CMS. */
void to_srgb(const std::string &icc, const int in[3], int out[3])
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), (cmsUInt32Number)icc.size());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    unsigned char a[3] = {(unsigned char)in[0], (unsigned char)in[1], (unsigned char)in[2]}, b[3] = {0, 0, 0};
    if (t) cmsDoTransform(t, a, b, 1);
    for (int c = 0; c < 3; c++) out[c] = b[c];
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
}

/* A JPEG of one colour with the camera clock in its DateTimeOriginal. */
bool dated_jpeg(const std::string &path, const char *colour, const char *clock)
{
    return display_run({"convert", "-size", "96x64", std::string("xc:") + colour, "-quality", "100", path}) == 0 &&
           display_run({"exiftool", "-q", "-overwrite_original", std::string("-DateTimeOriginal=") + clock, path},
                       nullptr, nullptr, 60) == 0;
}

std::string catalog_of(const ProgramRun &run)
{
    return run.home() + "/.local/share/veltrano/catalog.db";
}

/* The sqlite3 shell's answer on the catalog, trailing line feeds cut. */
std::string ask_catalog(const ProgramRun &run, const std::string &query)
{
    std::string out;
    if (display_run({"/usr/bin/sqlite3", "-readonly", catalog_of(run), query}, &out, nullptr, 30) != 0) return "?";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/* Starts the program on folder in the zone tz, waits for its window and
 * for count photographs to have their facts in the catalog, and quits. */
void index_in_zone(ProgramRun &run, const std::string &folder, const char *tz, int count)
{
    run.set_env("TZ", tz);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + folder + ": " + std::to_string(count) + " file(s)", 120)) << run.err();
    const std::string want = std::to_string(count);
    EXPECT_TRUE(test_wait_until(
        [&] { return ask_catalog(run, "SELECT count(*) FROM files WHERE indexed=1 AND captured!=0;") == want; }, 180))
        << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(60), 0) << run.err();
}

} // namespace

TEST_F(ProgramColours, TheGridShowsProfiledAndPaletteColoursAndACmykTiffIsRefusedInWords)
{
    ProgramRun run(VELT_PROGRAM, "colours");
    const std::string folder = run.home() + "/charts";
    ASSERT_EQ(display_run({"mkdir", "-p", folder}), 0);
    /* what ImageMagick writes: a CMYK TIFF, and a two-colour picture as a
     * 1-bit palette TIFF */
    ASSERT_EQ(display_run({"convert", "-size", "64x64", "xc:rgb(255,255,0)", "-colorspace", "CMYK",
                           folder + "/a-cmyk.tif"}),
              0);
    ASSERT_EQ(display_run({"convert", "-size", "48x64", "xc:rgb(255,128,0)", "-size", "48x64", "xc:white", "+append",
                           "-type", "Palette", folder + "/b-palette.tif"}),
              0);
    /* Adobe RGB's magenta 200,30,180 */
    const std::string adobe = wide_gamut_profile("Adobe RGB (1998)"), jpeg = folder + "/c-adobe.jpg";
    ASSERT_EQ(display_run({"convert", "-size", "96x64", "xc:rgb(200,30,180)", "-quality", "100", jpeg}), 0);
    ASSERT_TRUE(wide_gamut_embed(jpeg, adobe));
    const int file[3] = {200, 30, 180}, orange[3] = {255, 128, 0};
    int magenta[3];
    to_srgb(adobe, file, magenta);
    ASSERT_GT(magenta[0], file[0] + 20) << "the profile must move the colour for the test to show anything";

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + folder + ": 3 file(s)", 120)) << run.err();
    EXPECT_TRUE(run.wait_log("status line: a-cmyk.tif: its colours are CMYK, which this program does not read", 120))
        << run.err();
    Screenshot s;
    const bool shown = s.take_until(
        "colours-grid", [&](const Screenshot &shot) { return shot_has(shot, magenta, 4) && shot_has(shot, orange, 3); },
        120);
    EXPECT_TRUE(shown) << s.error() << " the grid shows no magenta " << magenta[0] << "," << magenta[1] << ","
                       << magenta[2] << " or no orange: " << s.path();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(60), 0) << run.err();
}

/* A red photograph taken at 10:00 by its camera is indexed under UTC; a
 * blue one taken at 12:00 is added under Tokyo (as a moment, earlier than
 * the red one's). Under New York, sorted by capture time, the red one
 * comes first, and the catalog holds both clocks as the cameras read
 * them. */
TEST_F(ProgramColours, ACatalogCarriedAcrossZonesSortsByTheCamerasClocks)
{
    ProgramRun run(VELT_PROGRAM, "zones");
    const std::string folder = run.home() + "/trip", config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(config);
    ASSERT_TRUE(test_write_file(config + "/settings.json", R"({"velt_settings": 1, "grid_sort": 1, "grid_caption": 1})"));
    ASSERT_TRUE(dated_jpeg(folder + "/b-red.jpg", "rgb(220,20,20)", "2021:06:25 10:00:00"));
    index_in_zone(run, folder, "UTC0", 1);
    ASSERT_TRUE(dated_jpeg(folder + "/a-blue.jpg", "rgb(20,20,220)", "2021:06:25 12:00:00"));
    index_in_zone(run, folder, "JST-9", 2);
    EXPECT_EQ(ask_catalog(run, "SELECT name, datetime(captured, 'unixepoch') FROM files ORDER BY name;"),
              "a-blue.jpg|2021-06-25 12:00:00\nb-red.jpg|2021-06-25 10:00:00");

    run.set_env("TZ", "EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + folder + ": 2 file(s)", 120)) << run.err();
    const int red[3] = {220, 20, 20}, blue[3] = {20, 20, 220};
    Screenshot s;
    int red_x = -1, red_y = -1, blue_x = -1, blue_y = -1;
    const bool both = s.take_until(
        "zones-grid",
        [&](const Screenshot &shot) {
            return shot_has(shot, red, 6, &red_x, &red_y) && shot_has(shot, blue, 6, &blue_x, &blue_y);
        },
        120);
    ASSERT_TRUE(both) << s.error() << " " << s.path();
    /* the first pixel found of each is its cell's top left: the red cell
     * comes first in the grid's reading order */
    EXPECT_TRUE(red_y < blue_y || (red_y == blue_y && red_x < blue_x))
        << "the grid does not sort by the cameras' clocks: red at " << red_x << "," << red_y << ", blue at " << blue_x
        << "," << blue_y;
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(60), 0) << run.err();
}

/* A catalog version 8 left (its capture times the moments the cameras'
 * clocks were, here in UTC) is upgraded when the program starts in Tokyo,
 * and the program comes up on the folder of one of its photographs. The
 * row of a folder not opened holds the clock its moment shows in Tokyo
 * (where the catalog is upgraded, all its stored time allows); the
 * photograph of the folder opened is read again and holds its camera's
 * clock, 02:30 of the night Central Europe's clocks skip that hour. */
TEST_F(ProgramColours, AnOlderCatalogStartsEastOfUtcAndItsFolderGetsTheCamerasClocks)
{
    ProgramRun run(VELT_PROGRAM, "older-catalog");
    const std::string folder = run.home() + "/trip", data = run.home() + "/.local/share/veltrano";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(data);
    ASSERT_TRUE(dated_jpeg(folder + "/red.jpg", "rgb(220,20,20)", "2024:03:31 02:30:00"));
    const std::string db = catalog_of(run);
    {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        catalog_close(&cat);
    }
    /* 2024-03-31 03:30:00 and 2024-07-01 08:32:57 UTC, as version 8 kept
     * the red photograph indexed under Central Europe and one elsewhere */
    ASSERT_EQ(display_run({"/usr/bin/sqlite3", db,
                           "INSERT INTO folders VALUES(1, '" + folder + "'), (2, '/elsewhere');"
                           "INSERT INTO files(folder_id, name, size, mtime, indexed, captured) VALUES "
                           "(1, 'red.jpg', 1, 1, 1, 1711848600), (2, 'gone.jpg', 1, 1, 1, 1719822777);"
                           "PRAGMA user_version=8;"},
                          nullptr, nullptr, 30),
              0);
    run.set_env("TZ", "JST-9");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    EXPECT_TRUE(run.wait_log("catalog: " + db + " is now schema version " + std::to_string(CATALOG_SCHEMA_VERSION),
                             120))
        << run.err();
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + folder + ": 1 file(s)", 120)) << run.err();
    EXPECT_TRUE(test_wait_until(
        [&] {
            return ask_catalog(run, "SELECT datetime(captured, 'unixepoch') FROM files WHERE name='red.jpg' AND "
                                    "indexed=1;") == "2024-03-31 02:30:00";
        },
        180))
        << ask_catalog(run, "SELECT name, indexed, datetime(captured, 'unixepoch') FROM files;");
    EXPECT_EQ(ask_catalog(run, "SELECT indexed, datetime(captured, 'unixepoch') FROM files WHERE name='gone.jpg';"),
              "0|2024-07-01 17:32:57");
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(60), 0) << run.err();
}
