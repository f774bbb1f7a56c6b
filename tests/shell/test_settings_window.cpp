/* The Settings window on a real display: typed fields read on Close (the
 * keyboard steps, the thread counts) and what settings.json holds after
 * it, lists that apply and save at once (driven by the keyboard on the
 * focused list), the cache folder moved, refused and emptied, the old
 * cache deleted without touching a file it did not write, the imports'
 * and the fetch's lines, the XMP box of a build without an XMP writer,
 * and outside programs that group or others may change. */
#include "shell_test.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "accel/accel.h"
#include "accel/accel_int.h"
#include "app/app_settings.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "cache/cache.h"
#include "camera/camera_fetch.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"

namespace {

class SettingsWindow : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        app_settings_defaults(&app->settings);
        ui_shell_show_settings(app);
    }
    void TearDown() override
    {
        if (app) q_gui_close_window(app->gui, ui_shell_window_id(4));
    }
    static int widget(int which) { return ui_shell_settings_widget(which); }
    static std::string field(int which) { return q_gui_textarea_get_text(app->gui, widget(which)); }
    static void type(int which, const char *text) { q_gui_textarea_set_text(app->gui, widget(which), text); }
    static std::string line() { return q_gui_label_get_text(app->gui, widget(SETTINGS_STATUS)); }
    static void click(int which) { ASSERT_EQ(selftest_click_at(app, widget(which), 0.5f), 1); }
    /* Chooses item index of a list as the keyboard does: from the item
     * before it, Down on the focused list. */
    static void choose(int which, int index)
    {
        const int id = widget(which);
        ASSERT_GT(index, 0);
        q_gui_combobox_set_selected(app->gui, id, index - 1);
        q_gui_set_focus(app->gui, id);
        selftest_key(app, ALLEGRO_KEY_DOWN);
        ASSERT_EQ(q_gui_combobox_get_selected(app->gui, id), index);
    }
    static APP_SETTINGS saved()
    {
        APP_SETTINGS s;
        EXPECT_EQ(app_settings_load(&s), 0);
        return s;
    }
    static std::string settings_file()
    {
        char path[4096];
        if (settings_path(path, sizeof path, "settings.json") != 0) return "";
        return test_read_file(path);
    }
};

/* A rectangle to the hundredth of a pixel, for comparing. */
std::array<float, 4> hundredths(std::array<float, 4> r)
{
    for (float &v : r) v = roundf(v * 100) / 100;
    return r;
}

} // namespace

TEST_F(SettingsWindow, IsAPopUpOfTheGivenSizeFilledFromTheSettings)
{
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_shell_window_id(4));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
    EXPECT_TRUE(w->flags & Q_GUI_WINDOW_CLOSE_BUTTON);
    /* built 698 by 906 and a title bar; on the 800 pixel display it is cut
     * to the display and scrolls down, wide enough that its bar leaves the
     * right column (ending at 692) clear */
    EXPECT_FLOAT_EQ(w->w, std::max(698.0f, ceilf(692.0f + app->gui->style.scrollbar_size)));
    EXPECT_FLOAT_EQ(w->y, 0.0f);
    EXPECT_FLOAT_EQ(w->h, 800.0f);
    EXPECT_EQ(w->flags & (Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY),
              Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
    EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
    EXPECT_EQ(hundredths(rect(widget(SETTINGS_CLOSE))), hundredths(quad(612, 874, 80, 26)));
    /* the acceleration line under the Compute with list, the rest of the
     * left column a row lower for it */
    EXPECT_EQ(hundredths(rect(widget(SETTINGS_ACCEL_LINE))), hundredths(quad(6, 58, 340, 26)));
    EXPECT_EQ(hundredths(rect(widget(SETTINGS_STEP + 6))),
              hundredths(quad(6 + 340 - 0.38f * 340, 618 + 26 + 26 * 6, 0.38f * 340, 26)));
    EXPECT_EQ(hundredths(rect(widget(SETTINGS_FETCH))), hundredths(quad(612, 630, 80, 26)));
    EXPECT_EQ(field(SETTINGS_THREADS), "0");
    EXPECT_EQ(field(SETTINGS_STEP + 0), "50");
    EXPECT_EQ(field(SETTINGS_STEP + 3), "0.01");
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, widget(SETTINGS_THUMB_SIZE)), 2); /* 512 */
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, widget(SETTINGS_LOUPE)), 1);     /* 1280 */
}

TEST_F(SettingsWindow, TheColoursListShowsTheSchemeInForce)
{
    const int theme = widget(SETTINGS_THEME), was = app->settings.theme;
    for (unsigned p : {2u, 11u}) {
        app->settings.theme = (int)ui_theme_sorted_at(p);
        ui_shell_show_settings(app);
        EXPECT_EQ(q_gui_combobox_get_selected(app->gui, theme), (int)p);
    }
    /* a scheme the list does not hold (a settings record from elsewhere):
     * the default one is in force and the list says so */
    app->settings.theme = 40;
    ui_shell_show_settings(app);
    const int shown = q_gui_combobox_get_selected(app->gui, theme);
    EXPECT_EQ(shown, (int)ui_theme_sorted_position(UI_THEME_DEFAULT));
    EXPECT_STREQ(ui_theme_get(ui_theme_sorted_at((unsigned)shown))->name, "Veltrano");
    app->settings.theme = was;
}

TEST(SettingsStepText, IsThreeDecimalsWithoutTrailingZeros)
{
    const struct {
        double step;
        const char *text;
    } cases[] = {{50, "50"}, {1.0 / 3, "0.333"}, {0.01, "0.01"}, {0.5, "0.5"}, {1000, "1000"}, {0.0004, "0"}};
    for (const auto &c : cases) {
        char out[32];
        ui_settings_format_step(c.step, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.step;
    }
}

TEST_F(SettingsWindow, CloseReadsTheTypedFieldsAndSavesThem)
{
    /* kelvin's default plus a ten-thousandth is the default; letters keep
     * the step as it was; a number followed by words is read */
    type(SETTINGS_STEP + 0, "50.0001");
    app->settings.slider_steps[1] = 2;
    type(SETTINGS_STEP + 1, "lots");
    type(SETTINGS_STEP + 2, "0.5 stops");
    type(SETTINGS_THREADS, "0");
    type(SETTINGS_IO_THREADS, "3 please");
    /* Close sits below an 800 pixel display: Escape closes as it does */
    EXPECT_EQ(selftest_key(app, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
    EXPECT_EQ(line(), "saved. The thread counts take effect next time you start the program");
    EXPECT_EQ(app->settings.slider_steps[0], 0.0);
    EXPECT_EQ(app->settings.slider_steps[1], 2.0);
    EXPECT_EQ(app->settings.slider_steps[2], 0.5);
    EXPECT_EQ(field(SETTINGS_STEP + 0), "50");
    EXPECT_EQ(field(SETTINGS_STEP + 1), "2");
    EXPECT_EQ(field(SETTINGS_STEP + 2), "0.5");
    const APP_SETTINGS back = saved();
    EXPECT_EQ(back.threads, 0);
    EXPECT_EQ(back.io_threads, 3);
    EXPECT_EQ(back.slider_steps[0], 0.0);
    EXPECT_EQ(back.slider_steps[1], 2.0);
    EXPECT_EQ(back.slider_steps[2], 0.5);
    /* out of range goes back to the default and is shown so */
    ui_shell_show_settings(app);
    type(SETTINGS_IO_THREADS, "65");
    ui_shell_settings_close(app);
    EXPECT_EQ(field(SETTINGS_IO_THREADS), "0");
    EXPECT_EQ(saved().io_threads, 0);
}

TEST_F(SettingsWindow, TheWheelBringsItsCloseButtonOntoAShortDisplay)
{
    type(SETTINGS_IO_THREADS, "4");
    draw_frame(app);
    float x, y, w, h;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, widget(SETTINGS_CLOSE), &x, &y, &w, &h), 1);
    EXPECT_GT(y + h, 800.0f) << "Close starts below the display";
    /* notches down over the window until Close shows whole */
    int notches = 0;
    for (; notches < 40 && y + h > 800.0f; notches++) {
        ALLEGRO_EVENT e = {};
        e.type = ALLEGRO_EVENT_MOUSE_AXES;
        e.mouse.x = 640;
        e.mouse.y = 400;
        e.mouse.dz = -1;
        selftest_send(app, &e);
        draw_frame(app);
        ASSERT_EQ(q_gui_widget_screen_rect(app->gui, widget(SETTINGS_CLOSE), &x, &y, &w, &h), 1);
    }
    ASSERT_LE(y + h, 800.0f) << "after " << notches << " notches";
    EXPECT_GE(y, 0.0f);
    selftest_press(app, x + w / 2, y + h / 2);
    selftest_release(app, x + w / 2, y + h / 2);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
    EXPECT_EQ(saved().io_threads, 4);
    /* opened again, it starts from the top */
    ui_shell_show_settings(app);
    draw_frame(app);
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, widget(SETTINGS_ACCEL), &x, &y, &w, &h), 1);
    EXPECT_GT(y, 0.0f);
    EXPECT_LT(y, 80.0f);
    /* a display that holds it gives it its size back, without a bar */
    q_gui_set_display_size(app->gui, 1280, 1000);
    ui_shell_show_settings(app);
    const Q_GUI_WINDOW *win = q_gui_get_window(app->gui, ui_shell_window_id(4));
    EXPECT_FLOAT_EQ(win->w, 698.0f);
    EXPECT_FLOAT_EQ(win->h, 906.0f + win->titlebar_h);
    EXPECT_EQ(win->flags & Q_GUI_WINDOW_SCROLL, 0);
    q_gui_set_display_size(app->gui, 1280, 800);
    ui_shell_show_settings(app);
}

TEST_F(SettingsWindow, EscapeClosesItAsCloseDoes)
{
    type(SETTINGS_IO_THREADS, "5");
    EXPECT_EQ(selftest_key(app, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
    EXPECT_EQ(saved().io_threads, 5);
}

TEST_F(SettingsWindow, TheCrossOnItsTitleBarHidesItWithoutReadingTheFields)
{
    const int window = ui_shell_window_id(4);
    const std::string before = settings_file();
    type(SETTINGS_IO_THREADS, "5");
    float x, y, w, h;
    ASSERT_EQ(q_gui_window_button_rect(app->gui, window, Q_GUI_TB_CLOSE, &x, &y, &w, &h), 1);
    selftest_press(app, x + w / 2, y + h / 2);
    selftest_release(app, x + w / 2, y + h / 2);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, window));
    EXPECT_EQ(app->settings.io_threads, 0);
    EXPECT_EQ(settings_file(), before);
}

TEST_F(SettingsWindow, ListsApplyAndSaveAtOnce)
{
    /* developed thumbnails: the job system is told and every thumbnail
     * is outdated */
    const int generation = _ui_browser_thumbs_outdated_calls();
    choose(SETTINGS_THUMB_KIND, 1);
    EXPECT_EQ(app->settings.thumb_developed, 1);
    EXPECT_EQ(saved().thumb_developed, 1);
    EXPECT_EQ(_ui_browser_thumbs_outdated_calls(), generation + 1);
    choose(SETTINGS_THUMB_SIZE, 4);
    EXPECT_EQ(saved().thumb_edge, 1024);
    EXPECT_EQ(_ui_browser_thumbs_outdated_calls(), generation + 2);
    EXPECT_NE(settings_file().find("\"thumb_edge\":\t1024"), std::string::npos) << settings_file();

    /* "This file:" with an empty field: mode 2 and no file */
    type(SETTINGS_MONITOR_FILE, "");
    choose(SETTINGS_MONITOR, 2);
    EXPECT_EQ(saved().display_profile_mode, 2);
    EXPECT_STREQ(saved().display_profile, "");

    /* a colour scheme is saved, applied and relaid at once */
    app->relayout = 0;
    choose(SETTINGS_THEME, 3);
    const unsigned scheme = ui_theme_sorted_at(3);
    EXPECT_EQ(saved().theme, (int)scheme);
    EXPECT_STREQ(ui_theme_current()->name, ui_theme_get(scheme)->name);
    EXPECT_EQ(app->relayout, 1);
    ui_theme_apply(app->gui, nullptr);
}

TEST_F(SettingsWindow, TheCacheMovesOnlyToAFolderThatCanBeWritten)
{
    ASSERT_EQ(thumb_cache_set_dir(nullptr), 0);
    char usual[1024];
    thumb_cache_dir(usual, sizeof usual);
    /* a folder under a plain file cannot be made */
    const std::string base = test_make_dir("settings-cache");
    std::ofstream(base + "/plain") << "x";
    type(SETTINGS_CACHE_DIR, (base + "/plain/cache").c_str());
    ui_shell_settings_close(app);
    EXPECT_EQ(line(), "that folder cannot be written to, so the cache has not moved");
    EXPECT_EQ(field(SETTINGS_CACHE_DIR), "");
    EXPECT_STREQ(app->settings.cache_dir, "");
    char now[1024];
    EXPECT_STREQ(thumb_cache_dir(now, sizeof now), usual);

    /* a good folder: the cache starts fresh there */
    ui_shell_show_settings(app);
    const std::string there = test_make_dir("settings-cache/new");
    type(SETTINGS_CACHE_DIR, there.c_str());
    ui_shell_settings_close(app);
    EXPECT_EQ(line(), "the cache starts fresh here. The old one is still on disk");
    EXPECT_EQ(std::string(thumb_cache_dir(now, sizeof now)), there + "/" THUMB_CACHE_SUBFOLDER);
    EXPECT_STREQ(saved().cache_dir, there.c_str());
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, widget(SETTINGS_DELETE_OLD)));

    /* moving it back leaves the new folder to delete: its entries and
     * mark go, and with nothing else in it, the folder */
    ALLEGRO_BITMAP *thumb = al_create_bitmap(8, 8);
    ASSERT_NE(thumb, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_EQ(thumb_cache_store("/photos/a.cr3", 1 + i, 10, 0, 256, thumb), 0);
    ui_shell_show_settings(app);
    type(SETTINGS_CACHE_DIR, "");
    ui_shell_settings_close(app);
    EXPECT_EQ(line(), "the cache starts fresh here. The old one is still on disk");
    ui_shell_show_settings(app);
    click(SETTINGS_DELETE_OLD);
    EXPECT_EQ(line(), "the old cache is gone, 3 files removed");
    struct stat st;
    EXPECT_NE(stat((there + "/" THUMB_CACHE_SUBFOLDER).c_str(), &st), 0);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, widget(SETTINGS_DELETE_OLD)));

    /* a cache folder that also holds a file of somebody else's keeps it */
    type(SETTINGS_CACHE_DIR, there.c_str());
    ui_shell_settings_close(app);
    std::ofstream(there + "/" THUMB_CACHE_SUBFOLDER "/notes.txt") << "mine";
    ASSERT_EQ(thumb_cache_store("/photos/b.cr3", 1, 10, 0, 256, thumb), 0);
    ui_shell_show_settings(app);
    type(SETTINGS_CACHE_DIR, "");
    ui_shell_settings_close(app);
    ui_shell_show_settings(app);
    click(SETTINGS_DELETE_OLD);
    EXPECT_EQ(line(), "1 cache file removed; the folder holds other files and was kept");
    EXPECT_EQ(test_read_file(there + "/" THUMB_CACHE_SUBFOLDER "/notes.txt"), "mine");

    /* emptying the cache counts what went; without a cache it says so */
    for (int i = 0; i < 12; i++) ASSERT_EQ(thumb_cache_store("/photos/c.cr3", 1 + i, 10, 0, 256, thumb), 0);
    click(SETTINGS_EMPTY_CACHE);
    EXPECT_EQ(line(), "cache emptied, 12 files removed");
    thumb_cache_shutdown();
    click(SETTINGS_EMPTY_CACHE);
    EXPECT_EQ(line(), "the cache could not be emptied");
    thumb_cache_init();
    al_destroy_bitmap(thumb);
}

TEST_F(SettingsWindow, TheXmpBoxTellsWhyItIsOff)
{
    if (meta_xmp_available()) GTEST_SKIP() << "this build writes XMP files";
    const int xmp = widget(SETTINGS_XMP);
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, xmp));
    EXPECT_FALSE(q_gui_checkbox_is_checked(app->gui, xmp));
    EXPECT_STREQ(q_gui_get_widget(app->gui, xmp)->tooltip, "This build has no XMP writer: it was made without libxml2.");
}

TEST(SettingsImportText, SaysWhatEachImportDid)
{
    const struct {
        int kind, rc, imported, refused;
        const char *text;
    } cases[] = {
        {1, 0, 0, 0, "no .dcp file in that folder"},
        {1, 0, 2, 1, "2 DCP profiles imported, 1 file refused"},
        {0, 0, 1, 0, "1 camera profile imported"},
        {0, 0, 0, 0, "no .velt-camera file in that folder"},
        {2, 0, 0, 0, "no .icc or .icm file in that folder"},
        {2, 0, 3, 2, "3 camera ICC profiles imported, 2 files refused"},
        {1, -1, 0, 0, "that folder could not be read"},
    };
    for (const auto &c : cases) {
        char out[160];
        ui_settings_import_text(c.kind, c.rc, c.imported, c.refused, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(SettingsWindow, ImportingFromAFolderReportsOnTheWindowLine)
{
    const std::string empty = test_make_dir("dcp-empty");
    ui_shell_settings_import(app, 1, empty.c_str());
    EXPECT_EQ(line(), "no .dcp file in that folder");
    /* two broken profiles and one that is not a profile at all */
    const std::string bad = test_make_dir("dcp-bad");
    std::ofstream(bad + "/a.dcp") << "not a profile";
    std::ofstream(bad + "/b.dcp") << "II*";
    ui_shell_settings_import(app, 1, bad.c_str());
    EXPECT_EQ(line(), "0 DCP profiles imported, 2 files refused");
    ui_shell_settings_import(app, 1, (bad + "/missing").c_str());
    EXPECT_EQ(line(), "that folder could not be read");
}

TEST_F(SettingsWindow, AFetchReportsItsCountsAndASecondIsRefused)
{
    JOB_RESULT r;
    memset(&r, 0, sizeof r);
    r.profiles_fetched = 3;
    r.profiles_refused = 1;
    ui_shell_profiles_done(app, &r);
    EXPECT_EQ(line(), "3 camera profiles fetched and imported, 1 refused");
    EXPECT_STREQ(app->status, "3 camera profiles fetched and imported, 1 refused");
    r.profiles_refused = 0;
    r.profiles_fetched = 1;
    ui_shell_profiles_done(app, &r);
    EXPECT_EQ(line(), "1 camera profile fetched and imported");
    r.profiles_fetched = 0;
    ui_shell_profiles_done(app, &r);
    EXPECT_EQ(line(), "the list of camera profiles is empty");

    /* Fetch twice: the second press is refused while the first waits,
     * through the standard refusal that names the task in the way and
     * offers to show the tasks */
    task_list_clear();
    app->settings.profile_source[0] = '\0';
    click(SETTINGS_FETCH);
    EXPECT_EQ(line(), "fetching camera profiles...");
    ASSERT_FALSE(ui_confirm_is_open(app));
    click(SETTINGS_FETCH);
    EXPECT_EQ(line(), "Fetch cancelled");
    EXPECT_STREQ(app->status, "Fetch cancelled");
    ASSERT_TRUE(ui_confirm_is_open(app)) << "the refusal is shown";
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_confirm_line_label(0)), "Fetch cancelled");
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_confirm_line_label(1)),
                 "Camera profiles (Running) still needs the download folder. Nothing was done.");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_confirm_second_button()), "Show the tasks");
    ASSERT_EQ(selftest_click_at(app, ui_confirm_second_button(), 0.5f), 1);
    EXPECT_TRUE(ui_tasks_is_open(app)) << "Show the tasks opens the Tasks window";
    EXPECT_FALSE(ui_confirm_is_open(app));
    ui_tasks_hide(app);
    task_list_clear();
}

/* The field "Camera profiles from" shows one example address while empty,
 * and a fetch with the field empty names the same one: plainly an
 * example, not a place that seems real. */
TEST_F(SettingsWindow, TheProfileFieldAndAnEmptyFetchGiveTheSameExampleAddress)
{
    const int source = widget(SETTINGS_SOURCE);
    ASSERT_GE(source, 0);
    const auto *data = (const Q_GUI_TEXTAREA_DATA *)q_gui_get_widget(app->gui, source)->data;
    const std::string shown = data->placeholder ? data->placeholder : "";
    EXPECT_EQ(shown, "https://github.com/example/camera-profiles");

    /* the fetch job's words for the field left empty, as Fetch hands it over */
    JOB_RESULT r;
    memset(&r, 0, sizeof r);
    r.profiles_code = camera_fetch(" ", NULL, NULL, NULL, r.profiles_message, sizeof r.profiles_message);
    EXPECT_EQ(r.profiles_code, CAMERA_FETCH_ADDRESS);
    ui_shell_profiles_done(app, &r);
    EXPECT_EQ(line(), "no camera profiles fetched: no address: type where to fetch from, such as " + shown);
    ui_confirm_hide(app);
}

/* The line beside "Compute with" says what computes and why; after the
 * automatic choice it says what the choice found. Without an OpenCL
 * loader the automatic choice finds no device. */
TEST_F(SettingsWindow, TheAccelerationLineSaysWhatIsInUseAndWhy)
{
    const char *missing[1] = {"libveltrano-no-opencl-here.so.1"};
    accel_test_loader_names(missing, 1);
    accel_test_pass_timer([](int) { return 0.02; });
    app->options.no_opencl = 0;
    const int line_id = widget(SETTINGS_ACCEL_LINE);
    ASSERT_GE(line_id, 0);
    auto accel_line = [&] { return std::string(q_gui_label_get_text(app->gui, line_id)); };

    choose(SETTINGS_ACCEL, 1); /* cpu */
    EXPECT_EQ(accel_line(), "In use: processor");
    choose(SETTINGS_ACCEL, 2); /* opencl, which does not start */
    EXPECT_EQ(accel_line(), "In use: processor (no usable OpenCL device, staying on the processor)");
    EXPECT_EQ(q_gui_label_get_ellipsis_mode(app->gui, line_id), Q_GUI_FIT_MESSAGE)
        << "a long line ends in an ellipsis";
    const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, line_id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->tooltip, "In use: processor (no usable OpenCL device, staying on the processor)")
        << "its tooltip shows it whole";
    /* auto, from the keyboard on the focused list */
    q_gui_set_focus(app->gui, widget(SETTINGS_ACCEL));
    selftest_key(app, ALLEGRO_KEY_UP);
    selftest_key(app, ALLEGRO_KEY_UP);
    ASSERT_EQ(q_gui_combobox_get_selected(app->gui, widget(SETTINGS_ACCEL)), 0);
    EXPECT_EQ(accel_line(), "In use: processor (auto: no OpenCL device)");
    EXPECT_EQ(saved().accel, 0);

    /* opening the window again shows the choice in use */
    q_gui_label_set_text(app->gui, line_id, "");
    ui_shell_show_settings(app);
    EXPECT_EQ(accel_line(), "In use: processor (auto: no OpenCL device)");

    accel_test_pass_timer(nullptr);
    accel_test_loader_names(nullptr, 0);
    accel_shutdown();
}

TEST(SettingsAccelText, NamesTheAccelerationAndWhyWhenThereIsAReason)
{
    const struct {
        const char *name, *status;
        int choosing;
        const char *text;
    } cases[] = {
        {"processor", "", 0, "In use: processor"},
        {"OpenCL, gfx1030", "auto: 8 ms on OpenCL, 40 ms on the processor", 0,
         "In use: OpenCL, gfx1030 (auto: 8 ms on OpenCL, 40 ms on the processor)"},
        {"processor", "", 1, "In use: processor (auto: choosing)"},
        {"processor", "auto: no OpenCL device", 1, "In use: processor (auto: choosing)"},
    };
    for (const auto &c : cases) {
        char out[256];
        ui_settings_accel_text(c.name, c.status, c.choosing, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(SettingsWindow, AProgramOthersMayChangeIsRefused)
{
    const std::string dir = test_make_dir("programs");
    const std::string tool = dir + "/convert";
    std::ofstream(tool) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(tool.c_str(), 0775), 0);
    type(SETTINGS_CONVERTER, tool.c_str());
    ui_shell_settings_close(app);
    EXPECT_EQ(line(), "the DNG converter must be a full path or a name on the PATH that only its owner may change");
    EXPECT_STREQ(saved().dng_converter, "");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    ui_shell_show_settings(app);
    type(SETTINGS_CONVERTER, ("  " + tool + " ").c_str());
    ui_shell_settings_close(app);
    EXPECT_EQ(line(), "saved. The thread counts take effect next time you start the program");
    EXPECT_STREQ(saved().dng_converter, tool.c_str());
    /* a relative path is not a program the settings keep */
    ui_shell_show_settings(app);
    type(SETTINGS_EDITOR, "bin/gimp");
    ui_shell_settings_close(app);
    EXPECT_STREQ(saved().external_editor, "");
}

TEST_F(SettingsWindow, BrowseAndImportButtonsAskTheChooser)
{
    /* a DCP folder chosen: the importer's outcome on the line */
    const std::string empty = test_make_dir("dcp-chosen");
    _platform_chooser_answer(1, empty.c_str());
    click(SETTINGS_IMPORT + 1);
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_FOLDER);
    EXPECT_STREQ(ask.title, "Import DCP camera profiles from");
    EXPECT_EQ(line(), "no .dcp file in that folder");

    /* the monitor's file: it fills the field and selects "This file:" */
    const std::string icc = test_make_dir("monitor") + "/screen.icc";
    std::ofstream(icc) << "not really a profile";
    _platform_chooser_answer(1, icc.c_str());
    click(SETTINGS_MONITOR_BROWSE);
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "The monitor's colour profile");
    EXPECT_STREQ(ask.patterns, "*.icc;*.icm;*.ICC;*.ICM");
    EXPECT_EQ(std::string(ask.start), empty); /* where the last chooser ended */
    EXPECT_EQ(field(SETTINGS_MONITOR_FILE), icc);
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, widget(SETTINGS_MONITOR)), 2);
    APP_SETTINGS back = saved();
    EXPECT_EQ(back.display_profile_mode, 2);
    EXPECT_STREQ(back.display_profile, icc.c_str());

    /* cancelled: nothing changes; no chooser: the status line says so */
    _platform_chooser_answer(0, nullptr);
    click(SETTINGS_PROOF_BROWSE);
    EXPECT_EQ(field(SETTINGS_PROOF), "");
    LogCapture log;
    _platform_chooser_answer(PLATFORM_CHOOSER_UNAVAILABLE, nullptr);
    click(SETTINGS_CACHE_BROWSE);
    EXPECT_STREQ(app->status, "the file chooser is unavailable on this system");
    EXPECT_TRUE(log.has_message("cannot create the file chooser"));
    _platform_chooser_reset();
}
