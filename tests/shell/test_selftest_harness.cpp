/* The self test's harness on the real toolkit and a real display: the
 * synthesised drag and double click, the waits that drop everything but
 * job results, the layout checker's half-pixel edge, the temporary folders,
 * and readings of frames drawn with known fills. */
#include "shell_test.h"
#include "ui/ui_browser.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "app/velt_jobs.h"
#include "selftest/selftest.h"
#include "ui/ui_confirm.h"

namespace {

class SelftestHarness : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
};

std::vector<ALLEGRO_EVENT> seen;
void remember(const ALLEGRO_EVENT *e, void *)
{
    seen.push_back(*e);
}

/* The hash of n pixels all of one colour, as the harness computes it. */
uint32_t uniform_hash(long n, std::array<int, 4> rgba)
{
    uint32_t h = 0;
    for (long i = 0; i < n; i++)
        for (int c : rgba) h = h * 31u + (uint32_t)c;
    return h;
}

} // namespace

TEST_F(SelftestHarness, ADragSendsEightStepsWithTheirMotionAndNeverAStandstill)
{
    seen.clear();
    selftest_set_spy(remember, nullptr);
    selftest_drag(app, 300, 300, 300, 300);
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen.front().type, (unsigned)ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(seen.back().type, (unsigned)ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    for (size_t i = 1; i <= 8; i++) {
        EXPECT_EQ(seen[i].type, (unsigned)ALLEGRO_EVENT_MOUSE_AXES);
        EXPECT_EQ(seen[i].mouse.dx, 1) << i;
        EXPECT_EQ(seen[i].mouse.dy, 0) << i;
        EXPECT_EQ(seen[i].mouse.display, display);
    }
    seen.clear();
    selftest_drag(app, 100, 200, 180, 160);
    ASSERT_EQ(seen.size(), 10u);
    for (size_t i = 1; i <= 8; i++) {
        EXPECT_EQ(seen[i].mouse.x, 100 + (int)(80 * i / 8));
        EXPECT_EQ(seen[i].mouse.dx, 10);
        EXPECT_EQ(seen[i].mouse.dy, -5);
    }
    EXPECT_EQ(seen.back().mouse.x, 180);
    selftest_set_spy(nullptr, nullptr);
}

namespace {
struct Clicks {
    int clicks = 0, button = -1;
    std::vector<int> double_clicked; /* what the toolkit saw before each event */
    Q_GUI_CTX *ctx = nullptr;
};
void on_click(int, void *user)
{
    static_cast<Clicks *>(user)->clicks++;
}
void watch(const ALLEGRO_EVENT *, void *user)
{
    Clicks *c = static_cast<Clicks *>(user);
    c->double_clicked.push_back(c->ctx->double_clicked);
}
} // namespace

TEST_F(SelftestHarness, ADoubleClickIsSeenAsOneAndPutsTheToolkitsTimeBack)
{
    q_gui_set_double_click_time(app->gui, 0.0); /* double clicks off */
    const int win = q_gui_add_window(app->gui, "double", 500, 500, 200, 100);
    q_gui_window_set_zorder(app->gui, win, Q_GUI_ZORDER_POPUP, 0);
    Clicks c;
    c.ctx = app->gui;
    const int button = q_gui_add_button(app->gui, win, "Twice", 20, 20, 100, 30, 1, on_click, &c);
    draw_frame(app);
    float x, y, w, h;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, button, &x, &y, &w, &h));
    selftest_set_spy(watch, &c);
    selftest_double_click(app, x + w / 2, y + h / 2);
    selftest_set_spy(nullptr, nullptr);
    /* the second press was a double click on the button */
    EXPECT_EQ(c.double_clicked, (std::vector<int>{-1, -1, -1, button}));
    EXPECT_EQ(c.clicks, 2);
    EXPECT_DOUBLE_EQ(app->gui->double_click_time, 0.0);
    q_gui_close_window(app->gui, win);
}

TEST_F(SelftestHarness, WaitsHandOnJobResultsAndDropEverythingElse)
{
    ALLEGRO_EVENT_SOURCE source;
    al_init_user_event_source(&source);
    al_register_event_source(queue, &source);
    ALLEGRO_EVENT e = {};
    e.user.type = ALLEGRO_GET_EVENT_TYPE('T', 'E', 'S', 'T');
    al_emit_user_event(&source, &e, nullptr);
    e.user.type = JOB_EVENT_TYPE; /* a result without a record */
    al_emit_user_event(&source, &e, nullptr);
    EXPECT_EQ(selftest_read_one(app, 1.0), 0);
    EXPECT_EQ(selftest_read_one(app, 1.0), 1);
    EXPECT_EQ(selftest_read_one(app, 0.01), -1);
    for (int i = 0; i < 5; i++) {
        e.user.type = ALLEGRO_GET_EVENT_TYPE('T', 'E', 'S', 'T');
        al_emit_user_event(&source, &e, nullptr);
    }
    selftest_pump(app);
    EXPECT_TRUE(al_is_event_queue_empty(queue));
    al_unregister_event_source(queue, &source);
    al_destroy_user_event_source(&source);
}

TEST_F(SelftestHarness, TheClipCheckerAllowsHalfAPixel)
{
    const int win = q_gui_add_window(app->gui, "clip", 100, 100, 200, 100);
    ASSERT_GE(win, 0);
    q_gui_window_set_flags(app->gui, win, Q_GUI_WINDOW_NO_TITLEBAR);
    const int near = q_gui_add_label(app->gui, win, "", 0, 0, 200.4f, 20, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(selftest_clip_check(app, win, "clip"), 0);
    q_gui_widget_set_rect(app->gui, near, 0, 0, 200.6f, 20);
    EXPECT_EQ(selftest_clip_check(app, win, "clip"), 1);
    q_gui_widget_set_rect(app->gui, near, 0, 0, 100, 100.6f);
    EXPECT_EQ(selftest_clip_check(app, win, "clip"), 1);
    /* a button whose label has no room, a label that does not fit */
    q_gui_widget_set_rect(app->gui, near, 0, 0, 10, 10);
    q_gui_label_set_text(app->gui, near, "a label far too long for ten pixels");
    q_gui_add_button(app->gui, win, "A long label", 0, 40, 20, 20, 1, nullptr, nullptr);
    EXPECT_EQ(selftest_clip_check(app, win, "clip"), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  CLIP clip: a widget ends at 201,20 in a client area of 200x100\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  CLIP clip: a widget ends at 100,101 in a client area of 200x100\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  CLIP clip: \"A long label\" needs "), std::string::npos) << out;
    EXPECT_NE(out.find("  CLIP clip: \"a label far too long for ten pixels\" needs "), std::string::npos) << out;
    q_gui_close_window(app->gui, win);
}

/* The adjustment panel's window scrolls down only: what lies below its
 * foot is reached by scrolling, but while it does the bar takes its width
 * off the right. A window that scrolls both ways reaches everything, but
 * one whose widgets need its sideways bar is reported: what lies right of
 * its view is reached by that bar alone. */
TEST_F(SelftestHarness, TheClipCheckerJudgesAScrollingWindowByWhatItsScrollingReaches)
{
    const float bar = app->gui->style.scrollbar_size;
    ASSERT_GT(bar, 1.0f);
    const int win = q_gui_add_window(app->gui, "scrolls", 100, 100, 200, 100);
    ASSERT_GE(win, 0);
    const int wide = q_gui_add_label(app->gui, win, "", 0, 0, 200 - bar, 20, 0);
    const int low = q_gui_add_label(app->gui, win, "", 0, 400, 100, 20, 0);
    testing::internal::CaptureStdout();
    struct Case {
        float wide_w, low_y;
        int both_ways; /* the window scrolls across too */
        int problems;
    } const cases[] = {
        {200 - bar, 400, 0, 0},                     /* below the foot: scrolled to */
        {200 - bar + 0.6f, 400, 0, 1},              /* under the bar that shows */
        {200, 40, 0, 0},                            /* no bar while everything fits down */
        {200.6f, 40, 0, 1},                         /* past the window itself */
        {200 - bar, 400, 1, 0},                     /* scrolling both ways, only down in fact */
        {200 - bar + 0.6f, 400, 1, 1},              /* and sideways by a pixel, under its bar */
        {500, 400, 1, 1},                           /* scrolling sideways */
        {200, 40, 1, 0},                            /* nothing to scroll */
    };
    for (const Case &c : cases) {
        q_gui_window_set_flags(app->gui, win,
                               c.both_ways ? (Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL)
                                             : (Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL |
                                                Q_GUI_WINDOW_VSCROLL_ONLY));
        q_gui_widget_set_rect(app->gui, wide, 0, 0, c.wide_w, 20);
        q_gui_widget_set_rect(app->gui, low, 0, c.low_y, 100, 20);
        EXPECT_EQ(selftest_clip_check(app, win, "scrolls"), c.problems) << c.wide_w << " " << c.low_y;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    char line[128];
    snprintf(line, sizeof line, "  CLIP scrolls: a widget ends at %.0f,20 in a client area of %.0fx100\n",
             200 - bar + 0.6f, 200 - bar);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    snprintf(line, sizeof line, "  CLIP scrolls: its widgets reach 500 in a view %.0f wide: it needs a sideways "
             "scrollbar\n", 200 - bar);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    q_gui_close_window(app->gui, win);
}

TEST_F(SelftestHarness, TemporaryFoldersAreNewAndPrivate)
{
    char path[4096];
    ASSERT_EQ(selftest_temp_folder(path, sizeof path, "veltrano-probe"), 1);
    struct stat sb;
    EXPECT_EQ(stat(path, &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    char second[4096];
    ASSERT_EQ(selftest_temp_folder(second, sizeof second, "veltrano-probe"), 1);
    EXPECT_STRNE(path, second);
    rmdir(path);
    rmdir(second);

    /* every candidate of this second and the next taken: nothing */
    ALLEGRO_PATH *tmp = al_get_standard_path(ALLEGRO_TEMP_PATH);
    const std::string root = al_path_cstr(tmp, '/');
    al_destroy_path(tmp);
    /* judged only when the call came within the seconds taken: on a busy
     * machine the clock may pass them first, and they are taken again */
    bool judged = false;
    for (int attempt = 0; attempt < 20 && !judged; attempt++) {
        const long now = (long)time(nullptr);
        std::vector<std::string> taken;
        for (long t = now; t <= now + 1; t++)
            for (int i = 0; i < 100; i++) {
                taken.push_back(root + (root.back() == '/' ? "" : "/") + "veltrano-full-" + std::to_string(t) + "-" +
                                std::to_string(i));
                mkdir(taken.back().c_str(), 0700);
            }
        path[0] = 'x';
        const int made = selftest_temp_folder(path, sizeof path, "veltrano-full");
        const std::string got = path;
        if (made) rmdir(path);
        const bool within = (long)time(nullptr) <= now + 1;
        for (const auto &t : taken) rmdir(t.c_str());
        if (!within) continue;
        EXPECT_EQ(made, 0);
        EXPECT_EQ(got, "");
        judged = true;
    }
    EXPECT_TRUE(judged) << "the clock passed the taken seconds on every attempt";

    /* the private ones: made by mkdtemp under TMPDIR, for the owner only */
    char a[4096], b[4096];
    ASSERT_EQ(selftest_private_folder(a, sizeof a, "veltrano-backup-test-"), 1);
    ASSERT_EQ(selftest_private_folder(b, sizeof b, "veltrano-backup-test-"), 1);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::string(a).rfind(std::string(getenv("TMPDIR")) + "/veltrano-backup-test-", 0), 0u) << a;
    ASSERT_EQ(stat(a, &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    /* a copied file, a non-photograph, and the folder emptied */
    const std::string copy = std::string(a) + "/copy.tif", note = std::string(a) + "/note.txt";
    EXPECT_EQ(selftest_copy_file((std::string(VELT_TEST_DATA_DIR) + "/img/rgb8_zip_p2.tif").c_str(), copy.c_str()), 0);
    EXPECT_EQ(test_read_file(copy), test_read_file(std::string(VELT_TEST_DATA_DIR) + "/img/rgb8_zip_p2.tif"));
    EXPECT_EQ(selftest_copy_file("/nowhere/at/all", copy.c_str()), -1);
    EXPECT_EQ(selftest_write_not_photograph(note.c_str()), 0);
    EXPECT_EQ(test_read_file(note), "not a photograph");
    EXPECT_EQ(selftest_empty_folder(a), 2);
    EXPECT_NE(stat(a, &sb), 0);
    rmdir(b);
}

TEST_F(SelftestHarness, FrameReadingsSeeTheSchemesBackgroundAndTheLoupesGrey)
{
    ui_shell_layout(app);
    float x, y, w, h;
    ASSERT_EQ(ui_shell_column_rect(0, &x, &y, &w, &h), 0);
    /* the folder column of the content window, its tree hidden, shows the
     * frame's background */
    ui_browser_show_tree(app, 0);
    double rgb[3];
    ASSERT_EQ(selftest_mean_rgb(app, x + 40, 30 + y + 100, 40, 40, rgb), 1);
    EXPECT_EQ(triple(rgb[0], rgb[1], rgb[2]), (std::array<double, 3>{43, 43, 43}));
    EXPECT_DOUBLE_EQ(selftest_mean_brightness(app, x + 40, 30 + y + 100, 40, 40), 43.0);
    ui_theme_apply(app->gui, ui_theme_get(1));
    ui_shell_layout(app);
    ui_browser_show_tree(app, 0);
    ASSERT_EQ(selftest_mean_rgb(app, x + 40, 30 + y + 100, 40, 40, rgb), 1);
    EXPECT_EQ(triple(rgb[0], rgb[1], rgb[2]), (std::array<double, 3>{240, 240, 242}));
    EXPECT_NEAR(selftest_saturation_at(app, x + 60, 30 + y + 120), 2.0 / 242.0, 1e-9);
    /* the loupe with nothing open: its grey (190 in Light) in every band */
    double bands[10];
    selftest_preview_bands(app, bands);
    for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(bands[i], 190.0) << i;
    /* the last band reaches past the loupe into the row under it */
    EXPECT_GT(bands[9], 190.0);
    EXPECT_LT(bands[9], 240.0);
    ui_theme_apply(app->gui, nullptr);
    ui_shell_layout(app);
    selftest_preview_bands(app, bands);
    for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(bands[i], 26.0) << i;
    /* the preview hash is the hash of its middle half, all grey */
    ASSERT_EQ(ui_shell_column_rect(2, &x, &y, &w, &h), 0);
    const long n = (long)((int)(x + w / 4 + w / 2) - (int)(x + w / 4)) * ((int)(30 + y + h / 4 + h / 2) - (int)(30 + y + h / 4));
    EXPECT_EQ(selftest_preview_hash(app), uniform_hash(n, {26, 26, 26, 255}));
    /* the whole frame changes with the scheme; off the frame nothing is read */
    const uint32_t dark = selftest_screen_hash(app);
    EXPECT_NE(dark, 0u);
    EXPECT_EQ(selftest_screen_hash(app), dark);
    ui_theme_apply(app->gui, ui_theme_get(1));
    ui_shell_layout(app);
    EXPECT_NE(selftest_screen_hash(app), dark);
    ui_theme_apply(app->gui, nullptr);
    ui_shell_layout(app);
    EXPECT_DOUBLE_EQ(selftest_mean_brightness(app, 2000, 2000, 10, 10), -1.0);
    EXPECT_EQ(selftest_mean_rgb(app, 10, 10, 0, 10, rgb), 0);
}

namespace {

/* The About window's row of the table; a window that never opens. */
SELFTEST_WINDOW about_row()
{
    int count = 0;
    const SELFTEST_WINDOW *rows = selftest_windows(&count);
    for (int i = 0; i < count; i++)
        if (strcmp(rows[i].name, "About") == 0) return rows[i];
    return SELFTEST_WINDOW{"About", nullptr, nullptr, nullptr, "Close"};
}

void open_nothing(APP_STATE *) {}
int no_window(APP_STATE *)
{
    return -1;
}
int never_open(APP_STATE *)
{
    return 0;
}

} // namespace

TEST_F(SelftestHarness, AWindowRowCountsEachWayOfClosingThatFailsAndLeavesItClosed)
{
    int count = 0;
    const SELFTEST_WINDOW *rows = selftest_windows(&count);
    ASSERT_EQ(count, 14);
    const SELFTEST_WINDOW about = about_row();
    ASSERT_NE(about.open, nullptr);
    const int window = about.window(app);
    const int flags = q_gui_window_get_flags(app->gui, window);

    SELFTEST_WINDOW done = about;
    done.close_label = "Done";
    const SELFTEST_WINDOW absent = {"Nowhere", open_nothing, no_window, never_open, "Close"};
    struct {
        const char *what;
        SELFTEST_WINDOW row;
        int flags;       /* the About window's flags for the run */
        int failed;      /* the row's result */
        const char *line; /* a line the report must hold */
    } cases[] = {
        {"as built", about, flags, 0, "  About          closes by Escape, by the cross and by Close\n"},
        {"a button labelled otherwise", done, flags, 1, "  About          FAIL: no button labelled Done\n"},
        {"no close box", about, flags & ~Q_GUI_WINDOW_CLOSE_BUTTON, 1,
         "  About          FAIL: no close button on its title bar\n"},
        {"never opens", absent, flags, -1, "  Nowhere        did not open\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        q_gui_window_set_flags(app->gui, window, c.flags);
        testing::internal::CaptureStdout();
        const int failed = selftest_dialogs_row(app, &c.row);
        const std::string out = testing::internal::GetCapturedStdout();
        q_gui_window_set_flags(app->gui, window, flags);
        EXPECT_EQ(failed, c.failed) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find("Escape does not close it"), std::string::npos) << out;
        EXPECT_FALSE(q_gui_window_is_open(app->gui, window));
    }
    /* the confirm window closes by Escape, its cross and Cancel */
    for (int i = 0; i < count; i++) {
        if (strcmp(rows[i].name, "Confirm") != 0) continue;
        testing::internal::CaptureStdout();
        const int failed = selftest_dialogs_row(app, &rows[i]);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(failed, 0) << out;
        EXPECT_FALSE(ui_confirm_is_open(app));
    }
}
