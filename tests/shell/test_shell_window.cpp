/* The built main window on a real display: its fixed windows, the refused
 * second build, the column rectangles and the windows placed from them,
 * the status line's two labels and the stale message dropped when another
 * photograph comes under focus, folding (saved at once; the photograph
 * refused while the others are folded), the photograph's own display, and
 * the default pointer while a dialog is open. */
#include "shell_test.h"

#include "accel/accel.h"
#include "app/app_settings.h"
#include "dng_writer.h"
#include "q_gui_color.h"
#include "selftest/selftest.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_meta.h"

namespace {

class ShellWindow : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite()
    {
        if (app) ui_develop_close(app);
        stop();
    }
    static APP_SETTINGS saved()
    {
        APP_SETTINGS s;
        app_settings_load(&s);
        return s;
    }
};

} // namespace

TEST_F(ShellWindow, TheShellIsBuiltOnceOfFixedWindowsWithoutTitleBars)
{
    const char *titles[] = {"toolbar", "content", "status", nullptr, nullptr, nullptr, "Photograph"};
    for (int k : {0, 1, 2, 6}) {
        Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_shell_window_id(k));
        ASSERT_NE(w, nullptr) << k;
        EXPECT_STREQ(w->title, titles[k]);
        EXPECT_EQ(w->z_order, Q_GUI_ZORDER_FIXED);
        EXPECT_EQ(w->z_value, k == 6 ? 1 : 0);
        EXPECT_TRUE(w->flags & Q_GUI_WINDOW_NO_TITLEBAR);
        EXPECT_TRUE(q_gui_window_is_open(app->gui, w->id));
    }
    const int content = ui_shell_window_id(1);
    LogCapture log;
    EXPECT_EQ(ui_shell_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_shell_build called twice"));
    EXPECT_EQ(ui_shell_window_id(1), content);

    float x = -7, y = -7, w = -7, h = -7;
    EXPECT_EQ(ui_shell_column_rect(4, &x, &y, &w, &h), -1);
    EXPECT_EQ(ui_shell_column_rect(-1, &x, &y, &w, &h), -1);
    EXPECT_EQ(quad(x, y, w, h), (std::array<float, 4>{-7, -7, -7, -7}));

    /* the fold buttons and dividers carry their tooltips */
    EXPECT_STREQ(q_gui_get_widget(app->gui, ui_shell_fold_button(2))->tooltip, "Fold or unfold the preview (L)");
    EXPECT_STREQ(q_gui_get_widget(app->gui, ui_shell_fold_button(4))->tooltip, "Fold the preview (L)");
    EXPECT_STREQ(q_gui_get_widget(app->gui, ui_shell_divider(1))->tooltip, "Drag to resize the columns");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_shell_tasks_button()), "Tasks: idle");
}

TEST_F(ShellWindow, TheLayoutPlacesTheWindowsColumnsAndDividers)
{
    app->settings.fold_folders = app->settings.fold_thumbs = app->settings.fold_panel = 0;
    app->settings.fold_preview = 0;
    app->relayout = 1;
    ui_shell_layout(app);
    EXPECT_EQ(app->relayout, 0);
    EXPECT_FLOAT_EQ(app->gui->display_w, 1280.0f);
    const Q_GUI_WINDOW *bar = q_gui_get_window(app->gui, ui_shell_window_id(0));
    const Q_GUI_WINDOW *content = q_gui_get_window(app->gui, ui_shell_window_id(1));
    const Q_GUI_WINDOW *status = q_gui_get_window(app->gui, ui_shell_window_id(2));
    const Q_GUI_WINDOW *photo = q_gui_get_window(app->gui, ui_shell_window_id(6));
    EXPECT_EQ(quad(bar->x, bar->y, bar->w, bar->h), (std::array<float, 4>{0, 0, 1280, 30}));
    EXPECT_EQ(quad(content->x, content->y, content->w, content->h),
              (std::array<float, 4>{0, 30, 1280, 748}));
    EXPECT_EQ(quad(status->x, status->y, status->w, status->h),
              (std::array<float, 4>{0, 778, 1280, 22}));

    float x[4], y, w[4], h;
    for (int i = 0; i < 4; i++) ASSERT_EQ(ui_shell_column_rect(i, &x[i], &y, &w[i], &h), 0);
    EXPECT_FLOAT_EQ(y, 30.0f);
    EXPECT_FLOAT_EQ(h, 718.0f);
    EXPECT_NEAR(w[0], 0.14f * 1280, 0.01f);
    EXPECT_NEAR(x[3], 0.78f * 1280, 0.01f);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1280.0f, 0.01f);
    /* the dividers stand at the column boundaries */
    const float b = q_gui_splitpane_band(app->gui, ui_shell_divider(0));
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(q_gui_splitpane_get_ratio(app->gui, ui_shell_divider(i)), x[i + 1] / 1280.0f, 1e-5f) << i;
        EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_shell_divider(i)));
    }
    /* the photograph's window inside its column, below the filter bar, over
     * the toolbar row */
    float rx, ry, rw, rh;
    ui_adjust_toolbar_rect(&rx, &ry, &rw, &rh);
    EXPECT_NEAR(photo->x, x[2] + b, 0.01f);
    EXPECT_FLOAT_EQ(photo->y, 60.0f);
    EXPECT_NEAR(photo->w, w[2] - 2 * b, 0.01f);
    EXPECT_NEAR(photo->h, 718.0f - rh, 0.01f);

    /* a folded folder column: its button fills the strip and reads ">", the
     * divider beside it goes */
    app->settings.fold_folders = 1;
    ui_shell_layout(app);
    ASSERT_EQ(ui_shell_column_rect(0, &x[0], &y, &w[0], &h), 0);
    EXPECT_FLOAT_EQ(w[0], 20.0f);
    EXPECT_EQ(rect(ui_shell_fold_button(0)), (std::array<float, 4>{0, 30, 20, 718}));
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_shell_fold_button(0)), ">");
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, ui_shell_divider(0)));
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_shell_divider(1)));
    /* the photograph folded: its window closes, its strip's button reads "<" */
    app->settings.fold_preview = 1;
    ui_shell_layout(app);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(6)));
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_shell_fold_button(2)), "<");
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_shell_fold_button(2)));
    app->settings.fold_folders = app->settings.fold_preview = 0;
    ui_shell_layout(app);
    EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_shell_window_id(6)));
}

TEST_F(ShellWindow, TheStatusLineSplitsTheLabelsAndAStaleMessageGoesWithItsPhotograph)
{
    app->view = 0;
    app_state_set_status(app, nullptr);
    ui_shell_refresh_status(app);
    ui_shell_layout(app);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_shell_label(2)),
                 "Nothing open. Use File > Open image to choose a RAW file.");
    EXPECT_EQ(rect(ui_shell_label(0)), (std::array<float, 4>{6, 0, 1262, 22}));
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, ui_shell_label(1)));
    /* the loupe with nothing open names the program and its workers */
    app->view = 1;
    ui_shell_refresh_status(app);
    const std::string title = std::string("Veltrano 0.23.9 | ") + accel_backend_name() + " | " +
                              std::to_string(app->workers) + " worker threads";
    EXPECT_EQ(q_gui_label_get_text(app->gui, ui_shell_label(0)), title);

    /* a message shares the line, 1262 between the two: the title keeps
     * what it needs and the message has the rest */
    app->view = 0;
    app_state_set_status(app, "about the grid's photograph");
    ui_shell_refresh_status(app);
    EXPECT_EQ(app->relayout, 1);
    ui_shell_layout(app);
    auto need = [&](int label) {
        return (float)al_get_text_width(app->gui->default_font, q_gui_label_get_text(app->gui, label)) +
               2 * app->gui->style.label_padding;
    };
    const float title_need = need(ui_shell_label(0));
    ASSERT_LT(title_need, 692);
    EXPECT_EQ(rect(ui_shell_label(0)), (std::array<float, 4>{6, 0, title_need, 22}));
    EXPECT_EQ(rect(ui_shell_label(1)), (std::array<float, 4>{12 + title_need, 0, 1262 - title_need, 22}));
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_shell_label(1)));
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_shell_label(1)), "about the grid's photograph");
    /* both longer than the line: 0.55 of it to the title, the rest to the
     * message; a short title beside a long message: the message has all
     * the title does not need */
    const std::string long_title(200, 'T'), long_message(200, 'm');
    q_gui_label_set_text(app->gui, ui_shell_label(0), long_title.c_str());
    q_gui_label_set_text(app->gui, ui_shell_label(1), long_message.c_str());
    ui_shell_layout(app);
    EXPECT_EQ(rect(ui_shell_label(0)), (std::array<float, 4>{6, 0, 0.55f * 1262, 22}));
    EXPECT_EQ(rect(ui_shell_label(1)), (std::array<float, 4>{6 + 0.55f * 1262 + 6, 0, 1262 - 0.55f * 1262, 22}));
    q_gui_label_set_text(app->gui, ui_shell_label(0), "T");
    ui_shell_layout(app);
    const float t = need(ui_shell_label(0));
    EXPECT_EQ(rect(ui_shell_label(1)), (std::array<float, 4>{12 + t, 0, 1262 - t, 22}));
    ui_shell_refresh_status(app);

    /* another photograph under focus: the message about the first goes */
    const std::string tif = std::string(VELT_TEST_DATA_DIR) + "/img/rgb8_zip_p2.tif";
    ASSERT_EQ(ui_develop_open(app, tif.c_str()), 0);
    app->view = 1;
    ui_shell_refresh_status(app);
    EXPECT_STREQ(app->status, "");
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_shell_label(2)), tif.c_str());
    /* one set while it is under focus stays */
    app_state_set_status(app, "about the open photograph");
    ui_shell_refresh_status(app);
    ui_shell_refresh_status(app);
    EXPECT_STREQ(app->status, "about the open photograph");
    ui_develop_close(app);
    app->view = 0;
    app_state_set_status(app, nullptr);
    ui_shell_refresh_status(app);
    ui_shell_layout(app);
}

/* A folder whose name ends in the four bytes F4 90 80 80 (a form past
 * U+10FFFF), named on the command line, and a photograph in it whose
 * camera's name (its EXIF Make) is those bytes: the path over the empty
 * photograph and the title on the status line show them as "\xhh" and are
 * measured whole, and neither the refresh that shares the line between
 * its labels nor a frame is held by them (each given 60 seconds). */
TEST_F(ShellWindow, NamesOfAnyBytesOnThePathAndTheTitleShowEscapedAndNeverHoldAFrame)
{
    const std::string dir = test_make_dir("dir\xf4\x90\x80\x80"), path = dir + "/cam.dng";
    const std::string escaped = "\\xf4\\x90\\x80\\x80", shown_dir = dir.substr(0, dir.size() - 4) + escaped;
    TEST_DNG desc;
    desc.width = 96;
    desc.height = 64;
    desc.make = "\xf4\x90\x80\x80";
    desc.model = "Body";
    ASSERT_TRUE(test_dng_write(path, desc));
    app_state_set_status(app, nullptr);
    char kept[sizeof app->options.path];
    memcpy(kept, app->options.path, sizeof kept);
    snprintf(app->options.path, sizeof app->options.path, "%s", dir.c_str());
    auto frame = [&](const std::string &what) {
        test_returns_within(60, what, [&] {
            ui_shell_refresh_status(app);
            ui_shell_layout(app);
            draw_frame(app);
        });
    };
    app->view = 1;
    frame("the path's frame");
    const int path_label = ui_shell_label(2);
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, path_label));
    EXPECT_EQ(std::string(q_gui_label_get_text(app->gui, path_label)), shown_dir);

    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    ASSERT_TRUE(ui_develop_is_open());
    frame("the title's frame");
    const std::string title = q_gui_label_get_text(app->gui, ui_shell_label(0));
    EXPECT_EQ(title.rfind("cam.dng | " + escaped + " Body | 96x64 | ", 0), 0u) << title;
    float need = 0;
    q_gui_label_fits(app->gui, ui_shell_label(0), &need, nullptr);
    EXPECT_EQ(need, q_gui_text_width(app->gui->default_font, title.c_str()) + 2 * app->gui->style.label_padding);
    ui_develop_close(app);
    memcpy(app->options.path, kept, sizeof kept);
    app->view = 0;
    ui_shell_refresh_status(app);
    ui_shell_layout(app);
}

TEST_F(ShellWindow, FoldsAreSavedAtOnceAndThePhotographNeedsAnotherColumnOpen)
{
    APP_SETTINGS *st = &app->settings;
    st->fold_folders = st->fold_thumbs = st->fold_panel = st->fold_preview = 0;
    app->view = 1;
    ui_shell_toggle_fold(app, 0);
    EXPECT_EQ(st->fold_folders, 1);
    EXPECT_EQ(saved().fold_folders, 1);
    EXPECT_EQ(app->relayout, 1);
    ui_shell_toggle_fold(app, 2); /* folding the photograph goes to the grid */
    EXPECT_EQ(saved().fold_preview, 1);
    EXPECT_EQ(app->view, 0);
    ui_shell_toggle_fold(app, 2);
    ui_shell_toggle_fold(app, 1);
    ui_shell_toggle_fold(app, 3);
    EXPECT_EQ(saved().fold_panel, 1);
    /* the other three folded: the photograph's fold is refused both ways */
    app_state_set_status(app, nullptr);
    ui_shell_toggle_fold(app, 2);
    EXPECT_EQ(st->fold_preview, 0);
    EXPECT_STREQ(app->status, "open another column first: the preview's width needs somewhere to go");
    st->fold_preview = 1;
    app_state_set_status(app, nullptr);
    ui_shell_toggle_fold(app, 2);
    EXPECT_EQ(st->fold_preview, 1);
    EXPECT_STREQ(app->status, "open another column first: the preview's width needs somewhere to go");
    /* every column folded: four strips, the photograph the rest */
    ui_shell_layout(app);
    float w[4];
    for (int i = 0; i < 4; i++) ui_shell_column_rect(i, nullptr, nullptr, &w[i], nullptr);
    EXPECT_EQ(quad(w[0], w[1], w[2], w[3]), (std::array<float, 4>{20, 20, 1220, 20}));
    /* a fold button's click folds its column */
    const int button = ui_shell_fold_button(0);
    EXPECT_EQ(selftest_click_at(app, button, 0.5f), 1);
    EXPECT_EQ(st->fold_folders, 0);
    st->fold_thumbs = st->fold_panel = st->fold_preview = 0;
    app_state_set_status(app, nullptr);
    ui_shell_layout(app);
}

TEST_F(ShellWindow, ThePhotographMovesIntoADisplayOfItsOwnAndBack)
{
    ui_shell_detach_preview(app, 1);
    ASSERT_TRUE(ui_shell_preview_detached(app)) << app->status;
    EXPECT_EQ(app->settings.detach_preview, 1);
    EXPECT_EQ(saved().detach_preview, 1);
    ui_shell_layout(app);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, ui_shell_fold_button(4)));
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_shell_fold_button(2)));
    ui_shell_detach_preview(app, 0);
    EXPECT_FALSE(ui_shell_preview_detached(app));
    EXPECT_EQ(saved().detach_preview, 0);
    ui_shell_layout(app);
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_shell_fold_button(4)));
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, ui_shell_fold_button(2)));
}

TEST_F(ShellWindow, AnOpenDialogGivesTheDefaultPointer)
{
    q_gui_set_cursor(app->gui, ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE, nullptr);
    ui_confirm_ask(app, "A question", "", "OK", nullptr, nullptr, nullptr, nullptr);
    selftest_hover(app, 640, 400);
    EXPECT_EQ(q_gui_get_cursor(app->gui, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);
    ui_confirm_hide(app);
    /* leaving the display forgets the place: the default again */
    q_gui_set_cursor(app->gui, ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE, nullptr);
    ALLEGRO_EVENT leave = {};
    leave.type = ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY;
    leave.mouse.display = display;
    ui_shell_update_pointer(app, &leave);
    EXPECT_EQ(q_gui_get_cursor(app->gui, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);
}
