/* The crop panel and the Copy settings dialog in the built main window: the
 * panel stands under the loupe only while the crop tool is on with a
 * photograph open, and the layout gives it its height; the dialog is
 * centred again by every layout and Escape closes it before it leaves the
 * loupe. */
#include "shell_test.h"

#include <cmath>

#include "dng_writer.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_paste.h"

namespace {

// One display and one app serve the whole suite, so settings, view and crop mode changed by a test
// are still there when the next one starts unless they are put back.
class ShellCropPaste : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite()
    {
        // start() may have left app null; the develop calls that need it are then skipped, while
        // the rest of the cleanup still runs. All of it comes before stop(), while the app still
        // exists.
        if (app) {
            ui_develop_set_crop_mode(app, 0);
            ui_develop_close(app);
        }
        ui_develop_drop_kept();
        ui_develop_free_retired();
        stop();
    }
};

// Fields not set here stay zero, so the event counts as a first press and not as a held key's
// repeat.
ALLEGRO_EVENT key_char(int key, unsigned mods = 0)
{
    ALLEGRO_EVENT e = {};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = mods;
    return e;
}

} // namespace

TEST_F(ShellCropPaste, ThePanelStandsUnderTheLoupeWhileTheCropToolIsOn)
{
    const std::string dir = test_make_dir("shell-crop");
    const std::string path = dir + "/p.dng";
    TEST_DNG desc;
    desc.width = 96;
    desc.height = 64;
    ASSERT_TRUE(test_dng_write(path, desc));
    app->settings.fold_folders = app->settings.fold_thumbs = app->settings.fold_panel = 0;
    app->settings.fold_preview = 0;
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
    app->view = 1;
    // The layout is run by hand after each change of view or crop mode, because it is what shows,
    // places and hides the panel's widgets.
    ui_shell_layout(app);
    const int combo = ui_crop_aspect_combo(), slider = ui_crop_angle_slider();
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, combo)) << "not without the crop tool";

    ui_develop_set_crop_mode(app, 1);
    ui_shell_layout(app);
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, combo));
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, slider));
    float x, y, w, h;
    ASSERT_EQ(ui_shell_column_rect(2, &x, &y, &w, &h), 0);
    const float panel = ui_crop_height(app, w);
    // The height depends on the column's width, so both values pass; the edge checks below work
    // with whichever came back.
    EXPECT_TRUE(panel == 56.0f || panel == 82.0f) << panel;
    /* the combo at the column's left margin, the slider's row inside the panel */
    const auto c = rect(combo), sl = rect(slider);
    EXPECT_FLOAT_EQ(c[0], x + 8);
    const float toolbar = ui_adjust_toolbar_height(app, w);
    // With a panel of 56, the combo's top is 52 above the toolbar's top edge, and the slider's
    // bottom is 4 above it.
    EXPECT_FLOAT_EQ(c[1], y + h - toolbar - panel + 4) << "the panel ends where the photograph's toolbar begins";
    EXPECT_FLOAT_EQ(sl[1] + sl[3] + 4, y + h - toolbar) << "its last row ends 4 above";
    EXPECT_GT(sl[1], c[1]);

    ui_develop_set_crop_mode(app, 0);
    ui_shell_layout(app);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, combo));
    EXPECT_EQ(ui_crop_height(app, w), 0.0f);
}

TEST_F(ShellCropPaste, TheDialogIsCentredByTheLayoutAndEscapeClosesItFirst)
{
    const int window = ui_paste_window();
    ASSERT_GE(window, 0);
    EXPECT_FALSE(ui_paste_is_open(app));
    app->view = 1;
    ui_paste_show_copy(app);
    ASSERT_TRUE(ui_paste_is_open(app));
    Q_GUI_WINDOW *win = q_gui_get_window(app->gui, window);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->z_order, Q_GUI_ZORDER_POPUP);
    EXPECT_FLOAT_EQ(win->w, 560);
    EXPECT_FLOAT_EQ(win->h, 624 + win->titlebar_h);
    // The floor keeps the window on whole pixels: x is (1280 - 560) / 2 = 360, and a title bar of
    // 25 would make y 75.5, floored to 75.
    const float cx = std::floor((1280 - win->w) / 2), cy = std::floor((800 - win->h) / 2);
    EXPECT_EQ(quad(win->x, win->y, 0, 0), quad(cx, cy, 0, 0));
    // The window is pushed off centre first, so the check after the layout proves that the layout
    // itself centres it, not just the opening.
    q_gui_window_set_rect(app->gui, window, 3, 5, win->w, win->h);
    ui_shell_layout(app);
    EXPECT_EQ(quad(win->x, win->y, win->w, 0), quad(cx, cy, 560, 0));

    ALLEGRO_EVENT e = key_char(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(ui_shell_handle_event(app, &e), 1);
    EXPECT_FALSE(ui_paste_is_open(app));
    EXPECT_EQ(app->view, 1) << "the first Escape only closes the dialog";
    EXPECT_EQ(ui_shell_handle_event(app, &e), 1);
    EXPECT_EQ(app->view, 0);
}

TEST_F(ShellCropPaste, TheCopyAndSyncKeysOpenTheDialogInTheirModes)
{
    const unsigned ctrl_shift = ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT;
    for (int view : {0, 1}) {
        SCOPED_TRACE(view ? "in the loupe" : "in the browser");
        app->view = view;
        ALLEGRO_EVENT copy = key_char(ALLEGRO_KEY_C, ctrl_shift);
        EXPECT_EQ(ui_shell_handle_event(app, &copy), 1);
        EXPECT_TRUE(ui_paste_is_open(app));
        // The button is looked up as "copy" in both modes; its label is what tells Copy from Sync.
        EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_paste_button("copy")), "Copy");
        // Hidden before the next key, so that the open check after it can pass only if that key
        // opened the dialog.
        ui_paste_hide(app);
        ALLEGRO_EVENT sync = key_char(ALLEGRO_KEY_S, ctrl_shift);
        EXPECT_EQ(ui_shell_handle_event(app, &sync), 1);
        EXPECT_TRUE(ui_paste_is_open(app));
        EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_paste_button("copy")), "Sync");
        ui_paste_hide(app);
    }
}
