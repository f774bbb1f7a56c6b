/*
 * Checks how the interface font is sized, found and listed. Tables of cases cover the arithmetic
 * from screen density to pixels, the test of a path's extension and the search for bold and italic
 * files; these run without the fixture. The tests that load or list fonts use the fixture, which
 * starts Allegro and notes the working folder. They then move the process into folders made for
 * them, because delivered fonts are looked up by the relative path data/fonts.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/velt_fonts.h"
#include "app/velt_paths.h"
#include "test_support.h"

namespace {

// One proportional and one monospaced font, so a test can tell by text widths alone which file was
// loaded.
const char *SYSTEM_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *SYSTEM_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

class Fonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
    }
    // The working folder belongs to the whole process, so a test that moved it would otherwise
    // change where later tests look.
    void TearDown() override { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }

    /* A working folder holding data/fonts with the given files (copies of
     * font), so data_path finds the delivered fonts there. */
    std::string delivered(const std::string &name, const std::vector<std::string> &files, const char *font)
    {
        // Leaves the process inside the new folder. The checks are EXPECT ones because ASSERT
        // can't be used in a function that returns a value.
        std::string dir = test_make_dir(name);
        test_make_dir(name + "/data");
        test_make_dir(name + "/data/fonts");
        std::string bytes = test_read_file(font);
        for (const std::string &f : files) EXPECT_TRUE(test_write_file(dir + "/data/fonts/" + f, bytes));
        EXPECT_EQ(chdir(dir.c_str()), 0);
        return dir;
    }
    bool monospaced(ALLEGRO_FONT *f) { return al_get_text_width(f, "iiii") == al_get_text_width(f, "MMMM"); }

    std::string old_cwd;
};

} // namespace

TEST(FontScale, ScaleAndPixelSize)
{
    // The expected scale is dpi / 96, held between 1 and 3, times the factor of the size index,
    // which is held to 0..3. So 144 dpi at index 3 gives 1.5 * 1.45 = 2.175, and 480 dpi at index
    // 2 gives 3 * 1.2 = 3.6, not 6.
    struct Case {
        float dpi;
        int index;
        float scale;
    } scales[] = {
        {96, 1, 1.0f}, {0, 1, 1.0f},  {-5, 1, 1.0f},  {144, 3, 2.175f}, {480, 2, 3.6f},
        {96, 7, 1.45f}, {96, -2, 0.85f}, {48, 1, 1.0f}, {192, 0, 1.7f},
    };
    for (const Case &c : scales) EXPECT_NEAR(velt_ui_scale(c.dpi, c.index), c.scale, 1e-5) << c.dpi << " " << c.index;
    EXPECT_FLOAT_EQ(velt_ui_size_factor(2), 1.2f);
    EXPECT_FLOAT_EQ(velt_ui_size_factor(9), 1.45f);
    // Pixels are 14 times the scale, rounded, and at least 8: 0.85 gives 11.9 and so 12, while 0.5
    // gives 7 and is raised to 8.
    struct Px {
        float scale;
        int px;
    } pxs[] = {{1.0f, 14}, {0.85f, 12}, {0.5f, 8}, {2.175f, 30}, {0.0f, 8}, {3.6f, 50}};
    for (const Px &p : pxs) EXPECT_EQ(velt_font_px(p.scale), p.px) << p.scale;
    EXPECT_EQ(velt_font_px(velt_ui_scale(144, 3)), 30);
}

TEST(FontFiles, FontPathTest)
{
    // Case doesn't matter but the dot does: "attf" is refused although it ends in the right
    // letters, while ".ttf" with no name before it passes.
    struct Case {
        const char *path;
        int want;
    } cases[] = {
        {"FONT.TTF", 1}, {"a.OtF", 1}, {".ttf", 1},   {"x.ttc", 1}, {"x.ttx", 0},
        {"ttf", 0},      {"a.t", 0},   {"/d/a.woff", 0}, {"attf", 0}, {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(font_path_is_font(c.path), c.want) << c.path;
    EXPECT_EQ(font_path_is_font(NULL), 0);
}

TEST(FontFiles, VariantLookup)
{
    // The files hold a single letter, so the lookup has to work from names and not from font
    // contents.
    std::string dir = test_make_dir("variants");
    for (const char *f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                          "DejaVuSans-BoldOblique.ttf", "arial.ttf", "arialbd.ttf", "-Bold.ttf", "-Italic.ttf",
                          "Serif-Regular.otf", "SerifItalic.otf"})
        ASSERT_TRUE(test_write_file(dir + "/" + f, "x"));
    test_make_dir("variants/Sans-Italic.ttf"); /* a folder is no candidate */
    ASSERT_TRUE(test_write_file(dir + "/Sans.ttf", "x"));
    // The flags name the style wanted, not one to add: asking the bold file for italic alone gives
    // the oblique file, not the bold oblique one.
    struct Case {
        const char *file;
        int bold, italic;
        const char *want; /* NULL: none */
    } cases[] = {
        {"DejaVuSans-Bold.ttf", 0, 1, "DejaVuSans-Oblique.ttf"}, /* no -Italic: the oblique file */
        {"DejaVuSans.ttf", 1, 0, "DejaVuSans-Bold.ttf"},
        {"DejaVuSans-Oblique.ttf", 1, 1, "DejaVuSans-BoldOblique.ttf"},
        {"DejaVuSans-Bold.ttf", 1, 0, NULL}, /* the path itself is no variant */
        {"arial.ttf", 1, 0, "arialbd.ttf"},
        {"arial.ttf", 0, 1, NULL},
        {"-Bold.ttf", 0, 1, "-Bold-Italic.ttf"}, /* the name keeps its only characters: nothing cut */
        {"Serif-Regular.otf", 0, 1, "SerifItalic.otf"},
        {"Sans.ttf", 0, 1, NULL},
    };
    // "-Italic.ttf" is in the folder too, and would be the answer if "-Bold" were cut from
    // "-Bold.ttf" and left an empty name.
    ASSERT_TRUE(test_write_file(dir + "/-Bold-Italic.ttf", "x"));
    for (const Case &c : cases) {
        char buf[4096] = "untouched";
        int r = font_path_variant((dir + "/" + c.file).c_str(), c.bold, c.italic, buf, sizeof buf);
        EXPECT_EQ(r, c.want ? 1 : 0) << c.file;
        if (c.want) {
            EXPECT_EQ(std::string(buf), dir + "/" + c.want) << c.file;
        }
    }
    char buf[16] = "untouched";
    // Asking for neither style finds nothing and leaves the buffer as it was.
    EXPECT_EQ(font_path_variant((dir + "/DejaVuSans.ttf").c_str(), 0, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouched");
    /* a variant that does not fit the buffer */
    EXPECT_EQ(font_path_variant((dir + "/DejaVuSans.ttf").c_str(), 1, 0, buf, sizeof buf), 0);
    EXPECT_EQ(font_path_variant("DejaVuSans", 1, 0, buf, sizeof buf), 0);
    // The only dot is in the folder's name, so the file has no extension.
    EXPECT_EQ(font_path_variant("dir.ttf/x", 1, 0, buf, sizeof buf), 0);
    EXPECT_EQ(font_path_variant(NULL, 1, 0, buf, sizeof buf), 0);
}

TEST_F(Fonts, InterfaceFontDeliveredElseSystem)
{
    EXPECT_EQ(velt_font_at(0), nullptr);
    ASSERT_TRUE(test_exists(SYSTEM_SANS)) << "fonts-dejavu-core is needed";
    /* no delivered font here: the system's DejaVu Sans, proportional */
    std::string empty = test_make_dir("nofonts");
    // From an empty folder the relative data/fonts leads nowhere, which forces the fall back to
    // the system's file.
    ASSERT_EQ(chdir(empty.c_str()), 0);
    ALLEGRO_FONT *f = velt_font_at(20);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(monospaced(f));
    // The same file at the same size, loaded directly, gives the width to compare with.
    ALLEGRO_FONT *sys = al_load_ttf_font(SYSTEM_SANS, 20, 0);
    EXPECT_EQ(al_get_text_width(f, "Veltrano"), al_get_text_width(sys, "Veltrano"));
    al_destroy_font(sys);
    al_destroy_font(f);
    /* the delivered data/fonts/DejaVuSans.ttf wins (here a monospaced file
     * under that name, so the two can be told apart) */
    delivered("withfonts", {"DejaVuSans.ttf"}, SYSTEM_MONO);
    f = velt_font_at(20);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(monospaced(f));
    al_destroy_font(f);
}

TEST_F(Fonts, FontListOrderAndHiding)
{
    /* delivered, then per-user, then system: the first file of a name wins */
    std::string dir = delivered("listing", {"DejaVuSans.ttf", "zeta.otf", "Alpha.ttf", "notes.txt"}, SYSTEM_MONO);
    char user[4096];
    ASSERT_EQ(user_data_path(user, sizeof user, "fonts"), 0);
    // mkdir fails on a folder that exists, so this needs the parent in place and no fonts folder
    // left by an earlier test.
    ASSERT_EQ(mkdir(user, 0700), 0);
    std::string user_dir = user;
    // Each file tries a different rule: this one differs from a delivered name by case only, zeta
    // repeats a delivered name and must lose, and DejaVuSansMono must win over the system's file.
    ASSERT_TRUE(test_write_file(user_dir + "/alpha.TTF", "x"));
    ASSERT_TRUE(test_write_file(user_dir + "/zeta.otf", "x"));
    ASSERT_TRUE(test_write_file(user_dir + "/DejaVuSansMono.ttf", "x"));
    int count = -1;
    VELT_FONT_FILE *list = velt_font_list(&count);
    ASSERT_NE(list, nullptr);
    // The delivered and per-user files alone make five distinct names: DejaVuSans, zeta, Alpha,
    // alpha and DejaVuSansMono.
    ASSERT_GT(count, 4);
    // Compares with case, so Alpha and alpha stay apart. The pointer returned goes into list and
    // ends with it.
    auto find = [&](const char *name) -> const VELT_FONT_FILE * {
        for (int i = 0; i < count; i++)
            if (strcmp(list[i].name, name) == 0) return &list[i];
        return nullptr;
    };
    ASSERT_NE(find("DejaVuSans"), nullptr);
    EXPECT_STREQ(find("DejaVuSans")->path, "data/fonts/DejaVuSans.ttf");
    EXPECT_STREQ(find("zeta")->path, "data/fonts/zeta.otf");
    EXPECT_EQ(std::string(find("DejaVuSansMono")->path), user_dir + "/DejaVuSansMono.ttf");
    /* names differ by case only: both are listed */
    ASSERT_NE(find("Alpha"), nullptr);
    ASSERT_NE(find("alpha"), nullptr);
    // notes.txt holds the bytes of a real font, so only its extension can have kept it out.
    EXPECT_EQ(find("notes"), nullptr);
    int sans = 0;
    for (int i = 0; i < count; i++) sans += strcmp(list[i].name, "DejaVuSans") == 0;
    EXPECT_EQ(sans, 1);
    // The order ignores case, so Alpha and alpha count as equal and may come either way round.
    for (int i = 1; i < count; i++) EXPECT_LE(strcasecmp(list[i - 1].name, list[i].name), 0);
    // Freeing clears the caller's pointer and returns the address it was given; find can't be used
    // after this.
    EXPECT_EQ(velt_font_list_free(&list), &list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(velt_font_list(NULL), nullptr);
    (void)dir;
}
