/* The File metadata window in the built main window on the tests' X
 * server: the View menu's entry opens it on the grid cursor's photograph or
 * on the one open in the loupe; it is a dialog of the router (keys go to
 * the toolkit while it is up) and of the Escape chain, after the Libraries
 * window; the layout centres it again. Driven by xdotool: "Copy all"
 * pressed twice puts the page's text on the X clipboard each time, as
 * xclip reads it back, and a real Escape closes the window. */
#include "shell_test.h"

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "dng_writer.h"
#include "image_builder.h"
#include "q_clipboard.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_meta.h"

namespace {

class MetaOnDisplay : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start(true);
        if (!setup_error.empty()) return;
        al_set_window_title(display, "Veltrano metadata test");
        al_register_event_source(queue, al_get_mouse_event_source());
        al_register_event_source(queue, al_get_keyboard_event_source());
        draw_frame(app);
        al_flip_display();
        window = display_find_window("Veltrano metadata test");
        if (!window) setup_error = "the display never showed on the X server";
        dir = test_make_dir("meta-shell");
    }
    static void TearDownTestSuite()
    {
        if (app) ui_develop_close(app);
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        app->view = 0;
        ui_develop_close(app);
        ui_browser_show_entries(nullptr, 0);
    }
    void TearDown() override
    {
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        ui_meta_hide(app);
        ui_libs_hide(app);
        ui_browser_show_entries(nullptr, 0);
    }
    static std::string page()
    {
        const char *t = q_gui_markdownview_get_text(app->gui, ui_meta_widget(META_VIEW));
        return t ? t : "(no view)";
    }
    static std::string heading()
    {
        const std::string p = page();
        return p.substr(0, p.find('\n'));
    }
    static int route_key(int code)
    {
        ALLEGRO_EVENT e = {};
        e.type = ALLEGRO_EVENT_KEY_CHAR;
        e.keyboard.keycode = code;
        e.keyboard.display = display;
        return ui_shell_handle_event(app, &e);
    }
    /* Photographs shown in the grid, the cursor on the first. */
    static void show(const std::vector<std::string> &paths)
    {
        std::vector<CATALOG_ENTRY> list(paths.size());
        for (size_t i = 0; i < paths.size(); i++) {
            list[i].id = (int64_t)i + 1;
            snprintf(list[i].path, sizeof list[i].path, "%s", paths[i].c_str());
            snprintf(list[i].name, sizeof list[i].name, "%s", platform_name(paths[i]).c_str());
        }
        ASSERT_EQ(ui_browser_show_entries(list.data(), (int)list.size()), 0);
    }
    static std::string platform_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }
    /* A real click at a fraction of a widget's width, halfway down; waits
     * until its release came through the router and the toolkit. (xdotool
     * waits long for a pointer move to where the pointer already is, so a
     * second click on a widget goes at another fraction.) */
    static void click(int widget, float at = 0.5f)
    {
        float x, y, w, h;
        ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h));
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(window, &g));
        draw_frame(app);
        al_flip_display();
        ASSERT_TRUE(display_move_pointer(g.x + (int)(x + w * at), g.y + (int)(y + h / 2)));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(display_button(1, false));
        ASSERT_TRUE(pump_until(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 0));
    }
    /* Hands the queue's events on as the event loop does until one of the
     * type (and, for keys, the key code) came through; false after 30 s. */
    static bool pump_until(unsigned type, int keycode)
    {
        ALLEGRO_EVENT ev;
        const double deadline = al_get_time() + 30;
        while (al_get_time() < deadline) {
            if (!al_wait_for_event_timed(queue, &ev, 0.5f)) continue;
            if (!ui_shell_handle_event(app, &ev)) q_gui_process_event(app->gui, &ev);
            draw_frame(app);
            al_flip_display();
            if (ev.type == type && (!keycode || ev.keyboard.keycode == keycode)) return true;
        }
        return false;
    }
    static std::string clipboard()
    {
        std::string out;
        EXPECT_EQ(display_run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
        return out;
    }
    static inline unsigned long window = 0;
    static inline std::string dir;
};

} // namespace

TEST_F(MetaOnDisplay, TheViewMenuOpensTheCursorPhotographOrTheOneInTheLoupe)
{
    const std::string png = dir + "/grid.png", other = dir + "/second.png", dng = dir + "/open.dng";
    ASSERT_TRUE(test_write_file(png, imgb::png_file("", 4, 4)));
    ASSERT_TRUE(test_write_file(other, imgb::png_file("", 4, 4)));
    TEST_DNG desc;
    desc.width = 96;
    desc.height = 64;
    ASSERT_TRUE(test_dng_write(dng, desc));

    /* nothing in the grid */
    on_menu_entry(ui_shell_menu(2), 0, 21, app);
    EXPECT_TRUE(ui_meta_is_open(app));
    EXPECT_EQ(heading(), "# No photograph");

    show({png, other});
    on_menu_entry(ui_shell_menu(2), 0, 21, app);
    EXPECT_EQ(heading(), "# grid.png");

    /* a photograph open in the loupe counts only while the loupe is shown */
    ASSERT_EQ(ui_develop_open(app, dng.c_str()), 0) << ui_develop_title();
    on_menu_entry(ui_shell_menu(2), 0, 21, app);
    EXPECT_EQ(heading(), "# grid.png");
    app->view = 1;
    on_menu_entry(ui_shell_menu(2), 0, 21, app);
    EXPECT_EQ(heading(), "# open.dng");
    EXPECT_NE(page().find("\n## IFD0\n"), std::string::npos) << page();
    ui_develop_close(app);
    on_menu_entry(ui_shell_menu(2), 0, 21, app);
    EXPECT_EQ(heading(), "# grid.png");
}

TEST_F(MetaOnDisplay, ItIsADialogOfTheRouterAndEscapeClosesItAfterTheLibrariesWindow)
{
    build_page(app, nullptr);
    ui_libs_show(app);
    ASSERT_TRUE(ui_meta_is_open(app));
    ASSERT_TRUE(ui_libs_is_open(app));
    /* a grid key goes to the toolkit while a dialog is up */
    EXPECT_EQ(route_key(ALLEGRO_KEY_RIGHT), 0);
    EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ui_libs_is_open(app));
    EXPECT_TRUE(ui_meta_is_open(app));
    EXPECT_EQ(route_key(ALLEGRO_KEY_RIGHT), 0);
    EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ui_meta_is_open(app));
    EXPECT_FALSE(ui_confirm_is_open(app)); /* not yet the quit question */
}

TEST_F(MetaOnDisplay, TheLayoutCentresItAgain)
{
    build_page(app, nullptr);
    const int id = ui_meta_window();
    Q_GUI_WINDOW *w = q_gui_get_window(app->gui, id);
    ASSERT_NE(w, nullptr);
    const float x = w->x, y = w->y;
    EXPECT_EQ(x, (float)(int)((1280 - w->w) / 2));
    EXPECT_EQ(y, (float)(int)((800 - w->h) / 2));
    q_gui_window_set_rect(app->gui, id, 3, 4, w->w, w->h);
    ui_shell_layout(app);
    EXPECT_EQ(w->x, x);
    EXPECT_EQ(w->y, y);
}

TEST_F(MetaOnDisplay, CopyAllTwicePutsThePageOnTheClipboardEachTimeAndEscapeCloses)
{
    if (!q_clipboard_available()) GTEST_SKIP() << "xclip cannot reach the X server";
    ASSERT_TRUE(display_focus(window));
    imgb::TiffBuilder b;
    b.ascii(0, 0x010F, "Canon");
    b.ascii(0, 0x0131, "https://example.com/x|y");
    const std::string tif = dir + "/copy_me.tif";
    ASSERT_TRUE(test_write_file(tif, b.build()));
    build_page(app, tif.c_str());
    const std::string shown = q_gui_markdownview_get_plain_text(app->gui, ui_meta_widget(META_VIEW));
    ASSERT_NE(shown.find("https://example.com/x/y"), std::string::npos) << shown;

    click(ui_meta_widget(META_COPY_ALL));
    EXPECT_EQ(clipboard(), shown);
    EXPECT_EQ(q_clipboard_set(0, "something else"), 0);
    ASSERT_EQ(clipboard(), "something else");
    click(ui_meta_widget(META_COPY_ALL), 0.3f);
    EXPECT_EQ(clipboard(), shown);
    EXPECT_TRUE(ui_meta_is_open(app));

    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(pump_until(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ESCAPE));
    EXPECT_FALSE(ui_meta_is_open(app));
}
