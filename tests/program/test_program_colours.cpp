/* The real program on pictures whose colours were read wrong and on a
 * catalog carried across time zones. The grid shows an Adobe RGB JPEG
 * through its profile (its magenta as the loupe and the export show it,
 * not the file's numbers) and an ImageMagick palette TIFF through its
 * colour map (orange, not the index read as black), and the status line
 * says in words that a CMYK TIFF is not read. And a folder indexed under
 * UTC, grown under Tokyo's clock and shown under New York's sorts by the
 * cameras' clocks, which the catalog file holds whatever the zone; a
 * catalog an earlier version left, its times moments, starts east of
 * UTC, and one whose clock of the hour a zone skips was stored an hour
 * late has it read again from its file. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <lcms2.h>
#include <string>
#include <sys/stat.h>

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
bool dated_jpeg(const std::string &path, const char *colour, const char *clock, const char *size = "96x64")
{
    return display_run({"convert", "-size", size, std::string("xc:") + colour, "-quality", "100", path}) == 0 &&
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

/* Where a grid cell's picture of one colour shows in a shot: the first
 * row, in reading order, holding a run of its pixels (within tol) as wide
 * as a cell, so not the loupe's far wider picture of the same colour. */
struct Square {
    int left = 0, top = 0, right = -1;
    int width() const { return right - left + 1; }
};
bool square_of(const Screenshot &s, const int rgb[3], int tol, Square *out)
{
    for (int y = 0; y < s.height(); y++)
        for (int x = 0; x < s.width();) {
            int end = x;
            while (end < s.width() && s.near(end, y, rgb[0], rgb[1], rgb[2], tol)) end++;
            if (end - x >= 100 && end - x <= 400) {
                *out = Square{x, y, end - 1};
                return true;
            }
            x = end > x ? end : x + 1;
        }
    return false;
}

/* Whether the captions under two cells' pictures are drawn alike and hold
 * words: the strip under a's picture against the one under b's, allowing
 * each a shift of up to two pixels. */
bool same_captions(const Screenshot &s, const Square &a, const Square &b)
{
    const int width = std::min(a.width(), b.width()) - 40, height = 18;
    if (width < 40) return false;
    auto strip_pixel = [&](const Square &q, int x, int y) { return s.pixel(q.left + x, q.top + q.width() + y); };
    int ink = 0;
    const std::array<int, 3> ground = strip_pixel(a, width - 1, 1);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const std::array<int, 3> p = strip_pixel(a, x, y);
            if (abs(p[0] - ground[0]) + abs(p[1] - ground[1]) + abs(p[2] - ground[2]) > 90) ink++;
        }
    if (ink < 30) return false;
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            bool same = true;
            for (int y = 2; y < height - 2 && same; y++)
                for (int x = 2; x < width - 2 && same; x++) {
                    const std::array<int, 3> p = strip_pixel(a, x, y), q = strip_pixel(b, x + dx, y + dy);
                    for (int c = 0; c < 3 && same; c++) same = abs(p[c] - q[c]) <= 24;
                }
            if (same) return true;
        }
    return false;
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

/* A catalog version 9 left holds the red photograph, which its camera took
 * at 02:30 of the night Central Europe's clocks skip from 02:00 to 03:00,
 * at 03:30: version 9 read its EXIF date through the zone there. Started
 * on its folder in Central Europe (east of UTC) and in New York (west),
 * the program reads the row again: the catalog holds 02:30, the red
 * one's caption is drawn as that of the green one, new to the catalog,
 * whose camera read 02:30 too, and the grid sorted by capture time shows
 * the red photograph before the blue one of 03:00. */
TEST_F(ProgramColours, AVersion9CatalogsLateClockIsReadAgainFromItsFile)
{
    const struct {
        const char *name, *tz;
    } zones[] = {{"late-clock-berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
                 {"late-clock-new-york", "EST5EDT,M3.2.0,M11.1.0"}};
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        ProgramRun run(VELT_PROGRAM, z.name);
        const std::string folder = run.home() + "/night", config = run.home() + "/.config/veltrano";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(run.home() + "/.local/share/veltrano");
        ASSERT_TRUE(
            test_write_file(config + "/settings.json", R"({"velt_settings": 1, "grid_sort": 1, "grid_caption": 1})"));
        ASSERT_TRUE(dated_jpeg(folder + "/a-red.jpg", "rgb(220,20,20)", "2024:03:31 02:30:00", "96x96"));
        ASSERT_TRUE(dated_jpeg(folder + "/b-green.jpg", "rgb(20,200,20)", "2024:03:31 02:30:00", "96x96"));
        ASSERT_TRUE(dated_jpeg(folder + "/c-blue.jpg", "rgb(20,20,220)", "2024:03:31 03:00:00", "96x96"));
        const std::string db = catalog_of(run);
        {
            CATALOG *cat = catalog_open(db.c_str(), nullptr);
            ASSERT_NE(cat, nullptr);
            catalog_close(&cat);
        }
        /* the red and blue photographs as version 9 indexed them in Central
         * Europe: 2024-03-31 03:30:00 and 03:00:00 as clocks, their files'
         * sizes and times as they are */
        auto row = [&](const char *name, const char *captured) {
            struct stat st = {};
            stat((folder + "/" + name).c_str(), &st);
            return "(1, '" + std::string(name) + "', " + std::to_string((long long)st.st_size) + ", " +
                   std::to_string((long long)st.st_mtime) + ", 1, " + captured + ")";
        };
        ASSERT_EQ(display_run({"/usr/bin/sqlite3", db,
                               "INSERT INTO folders VALUES(1, '" + folder + "');"
                               "INSERT INTO files(folder_id, name, size, mtime, indexed, captured) VALUES " +
                                   row("a-red.jpg", "1711855800") + ", " + row("c-blue.jpg", "1711854000") +
                                   ";PRAGMA user_version=9;"},
                              nullptr, nullptr, 30),
                  0);
        run.set_env("TZ", z.tz);
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
        EXPECT_TRUE(run.wait_log(
            "catalog: " + db + " is now schema version " + std::to_string(CATALOG_SCHEMA_VERSION), 120))
            << run.err();
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log("folder " + folder + ": 3 file(s)", 120)) << run.err();
        EXPECT_TRUE(test_wait_until(
            [&] {
                return ask_catalog(run, "SELECT datetime(captured, 'unixepoch') FROM files WHERE name='a-red.jpg' "
                                        "AND indexed=1;") == "2024-03-31 02:30:00";
            },
            180))
            << ask_catalog(run, "SELECT name, indexed, datetime(captured, 'unixepoch') FROM files;");
        const int red[3] = {220, 20, 20}, green[3] = {20, 200, 20}, blue[3] = {20, 20, 220};
        Square r, g, b;
        Screenshot s;
        const bool shown = s.take_until(
            std::string(z.name) + "-grid",
            [&](const Screenshot &shot) {
                return square_of(shot, red, 6, &r) && square_of(shot, green, 6, &g) && same_captions(shot, r, g);
            },
            120);
        EXPECT_TRUE(shown) << s.error() << " the red photograph's caption is not the green one's: " << s.path();
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_quit());
        ASSERT_EQ(run.wait_exit(60), 0) << run.err();

        /* the grid is not sorted again while photographs are indexed; the
         * next start shows the order the catalog now holds */
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
        const unsigned long again = run.wait_window();
        ASSERT_NE(again, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log("folder " + folder + ": 3 file(s)", 120)) << run.err();
        Screenshot sorted;
        ASSERT_TRUE(sorted.take_until(
            std::string(z.name) + "-sorted",
            [&](const Screenshot &shot) {
                return square_of(shot, red, 6, &r) && square_of(shot, green, 6, &g) && square_of(shot, blue, 6, &b) &&
                       same_captions(shot, r, g);
            },
            120))
            << sorted.error() << " " << sorted.path();
        EXPECT_TRUE(r.top < b.top || (r.top == b.top && r.left < b.left))
            << "the grid does not sort the red photograph before the blue one: " << sorted.path();
        ASSERT_TRUE(display_focus(again));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(60), 0) << run.err();
    }
}
