/* Opening and closing photographs without worker pools (the view then
 * decodes on the UI thread), the kept photographs, the sidecar's part in
 * an opening and the title line. */
#include <cstring>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_theme.h"

namespace {

class Opening : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        _ui_develop_set_view(0, 0, 400, 300);
    }
};

} // namespace

TEST_F(Opening, WithoutPoolsAPhotographOpensAtOnceAndTheSameFileOnlySwapsItsEdit)
{
    app->settings.lens_auto_new = 0; /* so that the edit stays the default */
    std::string path = dng("a.dng", 96, 64);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
    EXPECT_EQ(ui_develop_state(), 2);
    EXPECT_TRUE(ui_develop_is_open());
    EXPECT_STREQ(ui_develop_path(), path.c_str());
    EXPECT_EQ(ui_develop_last_open_kept(), 0);
    EXPECT_STREQ(ui_develop_title(), "a.dng | Veltrano Test Body | 96x64 | ISO 400  f/2.8  1/250s | 417%");

    const RAW_IMAGE *raw = ui_develop_raw();
    ALLEGRO_BITMAP *shown = _ui_develop_shown();
    ASSERT_EQ(ui_develop_open_version(app, path.c_str(), 0), 0);
    EXPECT_EQ(_ui_develop_shown(), shown); /* nothing changed */

    /* another version: its edit, the same decoded photograph */
    EDIT_PARAMS v;
    edit_params_init(&v);
    v.exposure = 1.5f;
    int id = sidecar_version_duplicate(path.c_str(), 0, "Brighter");
    ASSERT_GT(id, 0);
    ASSERT_EQ(sidecar_version_write(path.c_str(), id, &v), 0);
    ASSERT_EQ(ui_develop_open_version(app, path.c_str(), id), 0);
    EXPECT_EQ(ui_develop_version(), id);
    EXPECT_FLOAT_EQ(ui_develop_edit()->exposure, 1.5f);
    EXPECT_EQ(ui_develop_raw(), raw);
    EXPECT_NE(std::string(ui_develop_title()).find(" | edited"), std::string::npos) << ui_develop_title();

    EXPECT_EQ(ui_develop_open_version(app, nullptr, 0), -1);
    EXPECT_EQ(ui_develop_open_version(app, path.c_str(), -1), -1);
    EXPECT_EQ(ui_develop_open_version(nullptr, path.c_str(), 0), -1);
}

TEST_F(Opening, ANewPhotographReadsUneditedUntilItsEditChangesAndNamesItsCameraOnce)
{
    ASSERT_EQ(app->settings.lens_auto_new, 1); /* the setting as it comes: a new photograph's lens is looked up */
    TEST_DNG desc;
    desc.make = "Canon";
    desc.model = "Canon PowerShot G6";
    std::string path = dng("g6.dng", 96, 64, desc);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
    EXPECT_EQ(ui_develop_edit()->lens_auto, 1);
    EXPECT_STREQ(ui_develop_title(), "g6.dng | Canon PowerShot G6 | 96x64 | ISO 400  f/2.8  1/250s | 417%");

    EDIT_PARAMS e = *ui_develop_edit();
    e.exposure = 0.5f;
    ui_develop_apply(app, &e, 1);
    EXPECT_STREQ(ui_develop_title(), "g6.dng | Canon PowerShot G6 | 96x64 | ISO 400  f/2.8  1/250s | 417% | edited");
    e.exposure = 0.0f; /* back where it started: not edited */
    ui_develop_apply(app, &e, 1);
    EXPECT_STREQ(ui_develop_title(), "g6.dng | Canon PowerShot G6 | 96x64 | ISO 400  f/2.8  1/250s | 417%");
    ui_develop_close(app);
}

TEST_F(Opening, AFileThatCannotBeDecodedLeavesTheViewClosedWithTheReason)
{
    std::string path = dir + "/broken.dng";
    ASSERT_TRUE(test_write_file(path, "II*\0garbage"));
    EXPECT_EQ(ui_develop_open(app, path.c_str()), -1);
    EXPECT_FALSE(ui_develop_is_open());
    EXPECT_EQ(ui_develop_path(), nullptr);
    EXPECT_EQ(std::string(ui_develop_title()).rfind("broken.dng: ", 0), 0u) << ui_develop_title();
}

/* A photograph that cannot be opened says why on the loupe, where it
 * would stand, and not only on the title and status line; the next one
 * that opens takes the words away. */
TEST_F(Opening, APhotographThatCannotBeOpenedSaysWhyOnTheLoupe)
{
    LogCapture log(7);
    app->settings.lens_auto_new = 0;
    const std::string logo = dir + "/logo.png";
    ASSERT_TRUE(test_write_file(logo, "this is our logo, typed where the picture should be\n"));
    EXPECT_EQ(ui_develop_open(app, logo.c_str()), -1);
    EXPECT_STREQ(ui_develop_title(), "logo.png: not a PNG picture");
    int loupe;
    _ui_develop_widgets(&loupe, nullptr, nullptr);
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, loupe);
    /* the loupe, 400 x 300 (an opening lays it out anew), drawn on a
     * target of its own: the pixels other than its backdrop */
    auto inked = [&] {
        q_gui_widget_set_rect(app->gui, loupe, 0, 0, 400, 300);
        unsigned char g, dummy;
        al_unmap_rgb(ui_theme_text_grey(nullptr), &g, &dummy, &dummy);
        ALLEGRO_BITMAP *target = al_create_bitmap(440, 340);
        if (!target) return -1;
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(255, 0, 255));
        draw_loupe(w, 20, 20, font, app);
        int n = 0;
        for (int y = 20; y < 320; y++)
            for (int x = 20; x < 420; x++) n += pixel_bytes(target, x, y) != std::array<int, 4>{g, g, g, 255};
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target);
        return n;
    };
    EXPECT_GT(inked(), 20) << "the words are drawn on the loupe";
    const std::string said = "logo.png: not a PNG picture";
    /* "loupe words X Y W H: <words>", for the log reader */
    bool logged = false;
    std::istringstream lines(log.text());
    for (std::string m; std::getline(lines, m);)
        logged |= m.find("loupe words ") != std::string::npos && m.size() > said.size() &&
                  m.compare(m.size() - said.size(), said.size(), said) == 0;
    EXPECT_TRUE(logged) << log.text();

    /* a photograph that opens takes them away */
    TEST_DNG desc;
    ASSERT_EQ(ui_develop_open(app, dng("fine.dng", 96, 64, desc).c_str()), 0);
    ui_develop_close(app);
    EXPECT_EQ(inked(), 0) << "nothing is said of a photograph that opened";
}

TEST_F(Opening, KeptPhotographsAreHeldToEightAndNoneWhenTheSettingIsZero)
{
    const struct {
        int keep, opened, kept;
    } cases[] = {{20, 10, 8}, {2, 4, 2}, {0, 3, 0}};
    for (const auto &c : cases) {
        app->settings.develop_keep = c.keep;
        for (int i = 0; i < c.opened; i++) {
            std::string p = dng("k" + std::to_string(c.keep) + "_" + std::to_string(i) + ".dng", 32, 32);
            ASSERT_EQ(ui_develop_open(app, p.c_str()), 0) << ui_develop_title();
        }
        ui_develop_close(app);
        EXPECT_EQ(ui_develop_kept_count(), c.kept) << c.keep;
        ui_develop_drop_kept();
        EXPECT_EQ(ui_develop_kept_count(), 0);
    }
}

TEST_F(Opening, AKeptPhotographReopensWithoutADecodeAndOneEntryPerPath)
{
    app->settings.develop_keep = 2;
    std::string a = dng("a.dng", 48, 32), b = dng("b.dng", 48, 32);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    const RAW_IMAGE *raw_a = ui_develop_raw();
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    const RAW_IMAGE *raw_b = ui_develop_raw();
    EXPECT_EQ(ui_develop_kept_count(), 1);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    EXPECT_EQ(ui_develop_last_open_kept(), 1);
    EXPECT_EQ(ui_develop_raw(), raw_a); /* the kept decode, not a new one */
    EXPECT_EQ(ui_develop_state(), 2);
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    EXPECT_EQ(ui_develop_last_open_kept(), 1);
    EXPECT_EQ(ui_develop_raw(), raw_b);
    EXPECT_EQ(ui_develop_kept_count(), 1); /* A only: B is open */
    ui_develop_close(app);
    EXPECT_EQ(ui_develop_kept_count(), 2);
}

TEST_F(Opening, ARewrittenFileIsDecodedAgainAndItsStaleEntryFreed)
{
    app->settings.develop_keep = 2;
    std::string a = dng("a.dng", 48, 32), b = dng("b.dng", 48, 32);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    ASSERT_EQ(ui_develop_kept_count(), 1);
    dng("a.dng", 64, 32); /* another size */
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    EXPECT_EQ(ui_develop_last_open_kept(), 0);
    ASSERT_NE(ui_develop_raw(), nullptr);
    EXPECT_EQ(ui_develop_raw()->width, 64u);
    EXPECT_EQ(ui_develop_kept_count(), 1); /* B; the stale A went */
}

TEST_F(Opening, AFileReplacedByAnotherPictureOfItsSizeIsDecodedAgain)
{
    /* The same byte size, another picture, put there while the photograph
     * is open or while it is kept: what the view holds is the old picture,
     * and must not come back as the file's. A replacement within the same
     * second differs in its nanoseconds; a copy that keeps the times to the
     * nanosecond, put in its place or written over it, in its inode or its
     * change time. Each case opens the photograph afresh (another one is
     * open before), so that its picture is kept under the stamp the case
     * gave the file. */
    app->settings.develop_keep = 2;
    auto flat = [](uint16_t value) {
        TEST_DNG d;
        d.pixels.assign((size_t)48 * 32, value);
        return d;
    };
    auto stamp = [](const std::string &path, time_t seconds, long nanoseconds) {
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    auto stat_of = [](const std::string &path) {
        struct stat st;
        memset(&st, 0, sizeof st);
        stat(path.c_str(), &st);
        return st;
    };
    std::string a = dng("a.dng", 48, 32, flat(1000)), b = dng("b.dng", 48, 32);
    const size_t size = test_read_file(a).size();
    struct Case {
        const char *what;
        bool while_open;      /* replaced while open, else while kept */
        bool renamed;         /* written beside it and renamed over it (a new inode), else written over it */
        time_t before, after; /* modification times, seconds */
        long before_ns, after_ns;
        uint16_t value; /* of the new picture */
    } cases[] = {
        {"while open", true, false, 1700000000, 1700000100, 0, 0, 2000},
        {"while kept", false, false, 1700000200, 1700000300, 0, 0, 3000},
        {"while kept, within the same second", false, false, 1700000400, 1700000400, 100, 200, 4000},
        {"while kept, a copy of the same times put in its place", false, true, 1700000500, 1700000500, 300, 300,
         5000},
        {"while kept, a copy of the same times written over it", false, false, 1700000600, 1700000600, 400, 400,
         6000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ui_develop_open(app, b.c_str()), 0) << ui_develop_title();
        ASSERT_TRUE(stamp(a, c.before, c.before_ns));
        const struct stat opened = stat_of(a);
        ASSERT_EQ(opened.st_mtim.tv_sec, c.before);
        ASSERT_EQ(opened.st_mtim.tv_nsec, c.before_ns) << "the file system keeps the nanoseconds";
        ASSERT_EQ(ui_develop_open(app, a.c_str()), 0) << ui_develop_title();
        EXPECT_EQ(ui_develop_last_open_kept(), 0) << "a stamp of its own";
        auto replace = [&]() {
            ASSERT_TRUE(test_wait_past_change_time(a));
            const std::string written = c.renamed ? dir + "/a-copy.dng" : a;
            dng(written.substr(dir.size() + 1), 48, 32, flat(c.value));
            ASSERT_TRUE(stamp(written, c.after, c.after_ns));
            if (c.renamed) {
                ASSERT_EQ(rename(written.c_str(), a.c_str()), 0);
            }
            const struct stat now = stat_of(a);
            ASSERT_EQ(now.st_mtim.tv_sec, c.after);
            ASSERT_EQ(now.st_mtim.tv_nsec, c.after_ns);
            ASSERT_EQ((size_t)now.st_size, size) << "the same byte size";
            ASSERT_EQ(now.st_ino != opened.st_ino, c.renamed);
        };
        if (c.while_open) {
            ASSERT_NO_FATAL_FAILURE(replace());
        }
        ASSERT_EQ(ui_develop_open(app, b.c_str()), 0) << ui_develop_title();
        if (!c.while_open) {
            ASSERT_NO_FATAL_FAILURE(replace());
        }
        ASSERT_EQ(ui_develop_open(app, a.c_str()), 0) << ui_develop_title();
        EXPECT_EQ(ui_develop_last_open_kept(), 0) << "decoded again";
        ASSERT_NE(ui_develop_raw(), nullptr);
        EXPECT_EQ(ui_develop_raw()->bayer[0], c.value) << "the new picture";
    }
    /* a file left alone is still taken from memory */
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    EXPECT_EQ(ui_develop_last_open_kept(), 1);
}

TEST_F(Opening, ABrokenSidecarIsLoggedAndOpensWithTheDefaultEdit)
{
    LogCapture log(7);
    app->settings.lens_auto_new = 1;
    std::string a = dng("a.dng", 48, 32);
    ASSERT_TRUE(test_write_file(a + ".velt", "{ this is not json"));
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    EXPECT_TRUE(log.has_message(a + ": " + sidecar_strerror(SIDECAR_ERR_FORMAT))) << log.text();
    EXPECT_EQ(ui_develop_edit()->lens_auto, 0);
    EXPECT_EQ(ui_develop_edit()->exposure, 0.0f);

    /* no sidecar at all: a new photograph, looked up for its lens */
    std::string b = dng("b.dng", 48, 32);
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    EXPECT_EQ(ui_develop_edit()->lens_auto, 1);
    app->settings.lens_auto_new = 0;
    std::string c = dng("c.dng", 48, 32);
    ASSERT_EQ(ui_develop_open(app, c.c_str()), 0);
    EXPECT_EQ(ui_develop_edit()->lens_auto, 0);

    /* a saved edit is noticed */
    EDIT_PARAMS e;
    edit_params_init(&e);
    e.exposure = 0.5f;
    std::string d = dng("d.dng", 48, 32);
    ASSERT_EQ(sidecar_write_all(d.c_str(), &e, nullptr), 0);
    ASSERT_EQ(ui_develop_open(app, d.c_str()), 0);
    EXPECT_TRUE(log.has_message("d.dng: opened with its saved edit")) << log.text();
    EXPECT_FLOAT_EQ(ui_develop_edit()->exposure, 0.5f);
}

/* The title holds the longest file name a folder entry has (255 bytes)
 * whole beside the longest facts, so that the line showing it shortens
 * the name only to its own room. */
TEST_F(Opening, ATitleHoldsTheLongestFileNameWholeBesideTheLongestFacts)
{
    /* two effects that are not installed make the title long */
    EDIT_PARAMS e;
    edit_params_init(&e);
    const std::string id1(31, 'x'), id2 = "second-missing-effect";
    int s1 = edit_plugin_add(&e, id1.c_str()), s2 = edit_plugin_add(&e, id2.c_str());
    ASSERT_GE(s1, 0);
    ASSERT_GE(s2, 0);
    e.plugins[s1].enabled = e.plugins[s2].enabled = 1;
    std::string name = std::string(251, 'n') + ".dng";
    TEST_DNG desc;
    desc.make = std::string(24, 'M');
    desc.model = std::string(44, 'm');
    desc.iso = 65535;
    desc.fnumber[0] = 4294967295u;
    desc.fnumber[1] = 1;
    desc.exposure[1] = 4294967295u;
    std::string p = dng(name, 48, 32, desc);
    ASSERT_EQ(sidecar_write_all(p.c_str(), &e, nullptr), 0);
    ASSERT_EQ(ui_develop_open(app, p.c_str()), 0) << ui_develop_title();
    const std::string title = ui_develop_title();
    EXPECT_EQ(title.rfind(id1 + " is not installed here, and 1 more effect | " + name + " | ", 0), 0u) << title;
    EXPECT_EQ(title.find("..."), std::string::npos) << title;
    EXPECT_NE(title.find(" | 48x32 | "), std::string::npos) << title;
    size_t at = 0, length = 0;
    ASSERT_EQ(ui_develop_title_name(&at, &length), 1);
    EXPECT_EQ(title.substr(at, length), name);
}

TEST_F(Opening, TheLoupeDrawsThePhotographInItsRectangleOnTheBackdropAndLogsWhereItIs)
{
    LogCapture log(7);
    app->settings.lens_auto_new = 0;
    /* a grey frame: the photograph is drawn in one flat colour */
    TEST_DNG desc;
    desc.pixels.assign(96 * 64, 0);
    for (size_t i = 0; i < desc.pixels.size(); i++) desc.pixels[i] = 1800;
    std::string a = dng("flat.dng", 96, 64, desc);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    int loupe;
    _ui_develop_widgets(&loupe, nullptr, nullptr);
    q_gui_widget_set_rect(app->gui, loupe, 0, 0, 200, 200);
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, loupe);
    ALLEGRO_BITMAP *target = al_create_bitmap(240, 240);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(255, 0, 255));
    draw_loupe(w, 20, 20, font, app);
    /* fitted: 200 wide, 200 * 32 / 48 = 133.3 high, centred vertically */
    EXPECT_TRUE(log.has_message("view rect 20 53 200 133")) << log.text();
    unsigned char g, dummy;
    al_unmap_rgb(ui_theme_text_grey(nullptr), &g, &dummy, &dummy);
    EXPECT_EQ(pixel_bytes(target, 120, 30), (std::array<int, 4>{g, g, g, 255}));  /* above the photograph */
    EXPECT_EQ(pixel_bytes(target, 120, 210), (std::array<int, 4>{g, g, g, 255})); /* below it */
    auto mid = pixel_bytes(target, 120, 120);
    EXPECT_NE(mid, (std::array<int, 4>{g, g, g, 255}));
    EXPECT_EQ(pixel_bytes(target, 25, 60), mid);   /* the photograph is flat */
    EXPECT_EQ(pixel_bytes(target, 10, 120), (std::array<int, 4>{255, 0, 255, 255})); /* outside the view */
    /* zoomed in: the picture is clipped to the view */
    ui_develop_zoom_at(nullptr, 16, 120, 120);
    al_clear_to_color(al_map_rgb(255, 0, 255));
    draw_loupe(w, 20, 20, nullptr, app);
    EXPECT_EQ(pixel_bytes(target, 21, 21), mid);
    EXPECT_EQ(pixel_bytes(target, 219, 219), mid);
    EXPECT_EQ(pixel_bytes(target, 19, 120), (std::array<int, 4>{255, 0, 255, 255}));
    EXPECT_EQ(pixel_bytes(target, 221, 120), (std::array<int, 4>{255, 0, 255, 255}));
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

/* Why a picture could not be made is said in the loupe on as many lines as
 * its width asks; words that hold bytes of no character (a plug-in's name,
 * a file's) are shown with those bytes as "\xhh", measured whole, and
 * never hold the drawing: each drawing is given 20 seconds. The line's
 * width, logged with the words, is that of the text shown. */
TEST_F(Opening, TheLoupesWordsOfAnyBytesAreWrappedWholeAndNeverHoldTheDrawing)
{
    std::string path = dng("words.dng", 96, 64);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    int loupe;
    _ui_develop_widgets(&loupe, nullptr, nullptr);
    q_gui_widget_set_rect(app->gui, loupe, 0, 0, 400, 300);
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, loupe);
    ALLEGRO_BITMAP *target = al_create_bitmap(400, 300);
    ASSERT_NE(target, nullptr);
    struct Case {
        const char *words, *shown;
    } cases[] = {
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a\xf4\xbf\xbf\xbf" "b", "a\\xf4\\xbf\\xbf\\xbfb"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"caf\xc3 au lait", "caf\\xc3 au lait"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.words)));
        LogCapture log(7);
        snprintf(dv.render_failure, sizeof dv.render_failure, "%s", c.words);
        al_set_target_bitmap(target);
        test_returns_within(20, "the loupe's words " + testing::PrintToString(std::string(c.words)),
                            [&] { draw_loupe(w, 0, 0, font, app); });
        al_set_target_bitmap(nullptr);
        /* one line, as wide as the text shown */
        const std::string logged = log.text(), mark = "loupe words ";
        const size_t at = logged.find(mark);
        ASSERT_NE(at, std::string::npos) << logged;
        float x, y, width, height;
        ASSERT_EQ(sscanf(logged.c_str() + at + mark.size(), "%f %f %f %f", &x, &y, &width, &height), 4) << logged;
        EXPECT_EQ(width, (float)al_get_text_width(font, c.shown)) << logged;
        EXPECT_EQ(height, 8.0f) << logged;
    }
    dv.render_failure[0] = 0;
    al_destroy_bitmap(target);
}
