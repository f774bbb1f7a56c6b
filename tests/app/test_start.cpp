/* Start-up steps run in the process: the folder or photograph shown first
 * and what the user is told when it cannot be, and the help viewer's
 * faces. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <filesystem>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/app_start.h"
#include "app/app_state.h"
#include "test_support.h"
#include "ui/ui_browser.h"

namespace {

/* While it lives, the calling thread reads files as an ordinary user
 * does: a superuser's power to read past file modes is switched off in
 * its effective set, and switched back on at the end. */
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutReadOverride()
    {
        if (ok_) syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_;
    __user_cap_data_struct saved_[2] = {};
    bool ok_ = false;
};

class Start : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
    }
    void SetUp() override
    {
        options_defaults(&options);
        ui_browser_free(nullptr);
    }
    APP_STATE *make_state(const std::string &path)
    {
        snprintf(options.path, sizeof options.path, "%s", path.c_str());
        APP_STATE *app = app_state_new(&options);
        EXPECT_NE(app, nullptr);
        return app;
    }
    /* A folder holding two photographs and a text file. */
    std::string photo_folder(const std::string &name)
    {
        std::string dir = test_make_dir(name);
        test_write_file(dir + "/a.crw", "x");
        test_write_file(dir + "/b.JPG", "x");
        test_write_file(dir + "/notes.txt", "x");
        return dir;
    }
    APP_OPTIONS options;
};

} // namespace

TEST_F(Start, APhotographThatCannotBeOpenedLeavesTheLoupeTitleInTheStatus)
{
    std::string dir = photo_folder("one");
    APP_STATE *app = make_state(dir + "/a.crw");
    open_initial_path(app);
    EXPECT_EQ(app->view, 0);
    EXPECT_STRNE(app->status, "");
    EXPECT_NE(std::string(app->status).find("a.crw"), std::string::npos) << app->status;
    app_state_free(&app);
}

TEST(StartNamed, TheNamedPhotographIsItsResolvedFolderAndItsOwnName)
{
    const std::string home = std::filesystem::canonical(test_make_dir("named-path")).string();
    std::filesystem::create_directories(home + "/photos/deep");
    std::filesystem::create_directory_symlink("photos", home + "/shots");
    std::filesystem::create_symlink("P.JPG", home + "/photos/link.JPG");
    test_write_file(home + "/photos/P.JPG", "x");
    /* the working folder is the process's: put back however the test ends */
    struct Here {
        char before[4096] = "";
        ~Here()
        {
            if (before[0] && chdir(before) != 0) ADD_FAILURE() << "cannot go back to " << before;
        }
    } here;
    ASSERT_NE(getcwd(here.before, sizeof here.before), nullptr);
    ASSERT_EQ(chdir((home + "/photos/deep").c_str()), 0);
    struct Case {
        std::string given, want; /* want "" for a refusal */
    };
    const Case cases[] = {
        {"../P.JPG", home + "/photos/P.JPG"},
        {"../../shots/P.JPG", home + "/photos/P.JPG"},
        {home + "/shots/deep/../P.JPG", home + "/photos/P.JPG"},
        {home + "/photos/./P.JPG", home + "/photos/P.JPG"},
        {"../link.JPG", home + "/photos/link.JPG"}, /* a link to a photograph is named as the folder lists it */
        {"new.JPG", home + "/photos/deep/new.JPG"},
        {home + "/gone/P.JPG", ""},
        {"..", ""},
        {home + "/photos/", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        char out[4096] = "untouched";
        const int rc = named_photograph_path(c.given.c_str(), out, sizeof out);
        EXPECT_EQ(rc, c.want.empty() ? -1 : 0) << c.given;
        EXPECT_EQ(std::string(out), c.want) << c.given;
    }
    char tight[8] = "x";
    EXPECT_EQ(named_photograph_path("../P.JPG", tight, sizeof tight), -1);
    EXPECT_STREQ(tight, "");
}

TEST_F(Start, OnlyFoldersAreFolders)
{
    std::string dir = photo_folder("kinds");
    EXPECT_EQ(path_is_folder(dir.c_str()), 1);
    EXPECT_EQ(path_is_folder((dir + "/a.crw").c_str()), 0);
    EXPECT_EQ(path_is_folder((dir + "/none").c_str()), 0);
    EXPECT_EQ(path_is_folder(nullptr), 0);
    /* told without Allegro's file entry, whose allocations it does not
     * check: one that fails stopped the program */
    AllegroCannotAllocate none;
    EXPECT_EQ(path_is_folder(dir.c_str()), 1);
    EXPECT_EQ(path_is_folder((dir + "/a.crw").c_str()), 0);
}

TEST_F(Start, TheHelpFacesAreDejaVuAtTheirSizes)
{
    APP_STATE *app = make_state("");
    app->font_px = 14;
    app->font = al_create_builtin_font();
    ASSERT_NE(app->font, nullptr);
    LogCapture log;
    load_doc_faces(app);
    EXPECT_EQ(app->doc_faces[DOC_FACE_REGULAR], app->font);
    for (int i = DOC_FACE_BOLD; i < APP_DOC_FACES; i++) EXPECT_NE(app->doc_faces[i], nullptr) << "slot " << i;
    /* headings grow by 3/2, 6/5 and 11/10 of the text size */
    const int heights[] = {al_get_font_line_height(app->doc_faces[DOC_FACE_BOLD]),
                           al_get_font_line_height(app->doc_faces[DOC_FACE_H1]),
                           al_get_font_line_height(app->doc_faces[DOC_FACE_H2]),
                           al_get_font_line_height(app->doc_faces[DOC_FACE_H3])};
    EXPECT_GT(heights[1], heights[2]);
    EXPECT_GT(heights[2], heights[3]);
    EXPECT_GE(heights[3], heights[0]);
    EXPECT_EQ(log.text().find("no bold face"), std::string::npos);
    EXPECT_EQ(load_doc_face("NoSuchFace.ttf", 14), nullptr);
    app_state_free(&app); /* frees the seven faces and the font: the leak check sees */
}
