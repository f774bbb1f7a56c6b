/* The Settings and Shortcuts windows driven by xdotool on the tests' X
 * server: real pointer clicks and key presses reach the program's queue
 * and go through the shell's router and then the toolkit, as the event
 * loop hands them on. A typed thread count and a ticked box end up in
 * settings.json, and a key rebound (after one refused for a conflict) in
 * shortcuts.json, each file equal to what the expected record writes. The
 * wheel scrolls the Settings window, taller than the display, down to its
 * Close button. */
#include "shell_test.h"

#include <cstring>
#include <functional>

#include <cjson/cJSON.h>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "dng_writer.h"
#include "input/shortcut.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"


namespace {

class WindowsByXdotool : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start(true);
        if (!setup_error.empty()) return;
        al_set_window_title(display, "Veltrano windows test");
        al_register_event_source(queue, al_get_mouse_event_source());
        al_register_event_source(queue, al_get_keyboard_event_source());
        draw_frame(app);
        al_flip_display();
        window = display_find_window("Veltrano windows test");
        if (!window) setup_error = "the display never showed on the X server";
    }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(display_focus(window));
        app_settings_defaults(&app->settings);
        ASSERT_EQ(app_settings_save(&app->settings), 0);
        shortcut_reset(&app->shortcuts);
        ASSERT_EQ(shortcut_save(&app->shortcuts), SHORTCUT_OK);
    }
    void TearDown() override
    {
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        pump([] { return false; }, 0.2);
    }
    static bool xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return display_run(args) == 0;
    }
    /* Hands the queue's events on as the event loop does (router, then the
     * toolkit), drawing after each, until done() holds; false after limit
     * seconds. */
    static bool pump(const std::function<bool()> &done, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            if (done()) return true;
            const double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return done();
            if (!ui_shell_handle_event(app, &ev)) q_gui_process_event(app->gui, &ev);
            draw_frame(app);
            al_flip_display();
        }
    }
    /* A real click at the centre of a widget; waits until the button's
     * release came through. */
    static void click(int widget)
    {
        float x, y, w, h;
        ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h));
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(window, &g));
        draw_frame(app);
        al_flip_display();
        ASSERT_TRUE(display_move_pointer(g.x + (int)(x + w / 2), g.y + (int)(y + h / 2)));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(display_button(1, false));
        bool released = false;
        ALLEGRO_EVENT ev;
        const double deadline = al_get_time() + 30;
        while (!released && al_get_time() < deadline) {
            if (!al_wait_for_event_timed(queue, &ev, 0.5f)) continue;
            if (!ui_shell_handle_event(app, &ev)) q_gui_process_event(app->gui, &ev);
            released = ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
            draw_frame(app);
            al_flip_display();
        }
        ASSERT_TRUE(released);
    }
    /* Key presses by their X names; waits until the last one's character
     * came through. */
    static void keys(const std::vector<std::string> &names, int last_keycode)
    {
        for (const std::string &k : names) ASSERT_TRUE(display_key(k));
        bool seen = false;
        ALLEGRO_EVENT ev;
        const double deadline = al_get_time() + 30;
        while (!seen && al_get_time() < deadline) {
            if (!al_wait_for_event_timed(queue, &ev, 0.5f)) continue;
            if (!ui_shell_handle_event(app, &ev)) q_gui_process_event(app->gui, &ev);
            seen = ev.type == ALLEGRO_EVENT_KEY_CHAR && ev.keyboard.keycode == last_keycode;
            draw_frame(app);
            al_flip_display();
        }
        ASSERT_TRUE(seen);
    }
    static std::string file(const char *name)
    {
        char path[4096];
        if (settings_path(path, sizeof path, name) != 0) return "(no path)";
        return test_read_file(path);
    }
    static inline unsigned long window = 0;
};

} // namespace

TEST_F(WindowsByXdotool, ATypedThreadCountAndATickedBoxReachSettingsJson)
{
    ui_shell_show_settings(app);
    /* the box "Ease saturated colours, as cameras do" applies and saves at once */
    click(ui_shell_settings_widget(SETTINGS_GAMUT));
    EXPECT_EQ(app->settings.gamut_compress, 0);
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_EQ(back.gamut_compress, 0);

    /* the worker-thread field: its text replaced by typing, then Escape */
    click(ui_shell_settings_widget(SETTINGS_THREADS));
    keys({"End", "BackSpace", "6"}, ALLEGRO_KEY_6);
    EXPECT_EQ(std::string(q_gui_textarea_get_text(app->gui, ui_shell_settings_widget(SETTINGS_THREADS))), "6");
    keys({"Escape"}, ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));

    APP_SETTINGS expected;
    app_settings_defaults(&expected);
    expected.gamut_compress = 0;
    expected.threads = 6;
    char *text = app_settings_to_text(&expected);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(file("settings.json"), text);
    cJSON_free(text);
}

TEST_F(WindowsByXdotool, TheWheelScrollsSettingsDownToItsCloseButton)
{
    /* 906 pixels and a title bar do not fit the 800 pixel display: the
     * window is cut to it, and the wheel brings Close into view */
    ui_shell_show_settings(app);
    q_gui_textarea_set_text(app->gui, ui_shell_settings_widget(SETTINGS_IO_THREADS), "4");
    draw_frame(app);
    al_flip_display();
    const int close = ui_shell_settings_widget(SETTINGS_CLOSE);
    const auto close_shows = [close] {
        float x, y, w, h;
        return q_gui_widget_screen_rect(app->gui, close, &x, &y, &w, &h) && y >= 0 && y + h <= 800;
    };
    ASSERT_FALSE(close_shows());
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_move_pointer(g.x + 640, g.y + 400));
    for (int notch = 0; notch < 40 && !close_shows(); notch++) {
        ASSERT_TRUE(xdo({"click", "5"}));
        pump(close_shows, 0.5);
    }
    ASSERT_TRUE(pump(close_shows));
    click(close);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_EQ(back.io_threads, 4);
}

TEST_F(WindowsByXdotool, AKeyReboundAfterAConflictReachesShortcutsJson)
{
    ui_shortcuts_select_tab(app, 0);
    ui_shortcuts_show(app);
    /* Browser tab, "Open in the loupe" (row 8): Ctrl+Q is Quit's */
    click(ui_shortcuts_tab_button(1));
    EXPECT_TRUE(q_gui_button_is_toggled(app->gui, ui_shortcuts_tab_button(1)));
    ASSERT_STREQ(q_gui_label_get_text(app->gui, ui_shortcuts_row_widget(8, 0)), "Open in the loupe");
    click(ui_shortcuts_row_widget(8, 2));
    keys({"ctrl+q"}, ALLEGRO_KEY_Q);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_shortcuts_widget(SHORTCUTS_STATUS)),
                 "Ctrl+Q already does Quit. Nothing changed.");
    EXPECT_TRUE(app->running);

    /* Set 2nd of the same row: Ctrl alone waits, then Ctrl+K binds */
    click(ui_shortcuts_row_widget(8, 3));
    keys({"Control_L", "ctrl+k"}, ALLEGRO_KEY_K);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_shortcuts_widget(SHORTCUTS_STATUS)), "");
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_shortcuts_row_widget(8, 1)), "Enter or Ctrl+K");

    SHORTCUTS expected;
    shortcut_defaults(&expected);
    ASSERT_EQ(shortcut_bind(&expected, 23, 1, ALLEGRO_KEY_K, 2, nullptr), SHORTCUT_OK);
    char *text = shortcut_to_text(&expected);
    ASSERT_NE(text, nullptr);
    const std::string json = file("shortcuts.json");
    EXPECT_EQ(json, text);
    cJSON_free(text);
    keys({"Escape"}, ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(ui_shortcuts_is_open(app));
}

TEST_F(WindowsByXdotool, EscapeClosesAnOpenToolbarMenuBeforeAskingToLeave)
{
    /* the File menu opened by a real click; Escape closes it, nothing else */
    const int file_menu = ui_shell_menu(0);
    ASSERT_GE(file_menu, 0);
    click(file_menu);
    ASSERT_TRUE(q_gui_dropmenu_is_open(app->gui, file_menu));
    keys({"Escape"}, ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(q_gui_dropmenu_is_open(app->gui, file_menu));
    EXPECT_FALSE(ui_confirm_is_open(app)) << "Escape asked to leave with the menu open";
    EXPECT_TRUE(app->running);
    /* with nothing open, the next Escape goes on down the chain */
    ui_confirm_hide(app);
}

TEST_F(WindowsByXdotool, EscapeClosesAnOpenListFirstAndTheGridKeepsItsKeys)
{
    /* a folder of four frames in the grid, and a photograph for the panel */
    if (!app->catalog) app->catalog = catalog_open((test_home() + "/lists.db").c_str(), nullptr);
    ASSERT_NE(app->catalog, nullptr);
    const std::string dir = test_make_dir("lists"), other = test_make_dir("lists-photo");
    for (int i = 0; i < 4; i++) ASSERT_TRUE(test_write_file(dir + "/list" + std::to_string(i) + ".jpg", "x"));
    const std::string dng = other + "/open.dng";
    TEST_DNG desc;
    desc.width = 96;
    desc.height = 64;
    ASSERT_TRUE(test_dng_write(dng, desc));
    struct Row {
        const char *what;
        std::function<void()> open;  /* shows what holds the list */
        std::function<int()> list;   /* the combo box */
        std::function<bool()> shown; /* whether its window is still open; nullptr: the main window */
    };
    const char *const bracket[] = {"/lists/b-1.crw", "/lists/b-2.crw"};
    UI_STACK_IDS stack;
    ui_stack_ids(&stack);
    const Row rows[] = {
        {"the filter bar's folder list", [] {}, [] { return ui_browser_filter_widget(0); }, nullptr},
        {"a panel list", [&] { ASSERT_EQ(ui_develop_open(app, dng.c_str()), 0) << ui_develop_title(); },
         [] { return ui_adjust_tone_mapper_combo(); }, nullptr},
        {"Settings' Compute with", [] { ui_shell_show_settings(app); },
         [] { return ui_shell_settings_widget(SETTINGS_ACCEL); },
         [] { return q_gui_window_is_open(app->gui, ui_shell_window_id(4)) != 0; }},
        {"Image stack's Mode",
         [] {
             ui_browser_choose_all(app, 1);
             ui_stack_show(app);
         },
         [&] { return stack.mode; },
         [] { return ui_stack_is_open(app) != 0; }},
        {"the Libraries list", [] { ui_libs_show(app); }, [] { return ui_libs_widget(LIBS_W_COMBO); },
         [] { return ui_libs_is_open(app) != 0; }},
        {"the Export format", [] { ui_export_toggle(app); }, [] { return ui_export_widget("format"); },
         [] { return ui_export_is_open(app) != 0; }},
        {"the HDR tone mapping", [&] { ui_hdr_open(app, bracket, 2); }, [] { return ui_hdr_widget(15); },
         [] { return ui_hdr_is_open(app) != 0; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        app->view = 0;
        ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 4);
        r.open();
        ui_shell_layout(app);
        draw_frame(app);
        al_flip_display();
        const int list = r.list();
        ASSERT_GE(list, 0);
        click(list);
        ASSERT_EQ(app->gui->open_combobox, list) << "the click opened the list";
        keys({"Escape"}, ALLEGRO_KEY_ESCAPE);
        EXPECT_EQ(app->gui->open_combobox, -1) << "Escape closed the list";
        EXPECT_FALSE(q_gui_menu_is_open(app->gui));
        EXPECT_FALSE(ui_confirm_is_open(app)) << "Escape asked to leave with the list open";
        EXPECT_TRUE(app->running);
        if (r.shown) {
            EXPECT_TRUE(r.shown()) << "Escape closed the list, not its window";
            keys({"Escape"}, ALLEGRO_KEY_ESCAPE);
            EXPECT_FALSE(r.shown()) << "the second Escape closes the window";
        }
        /* the grid takes its keys again */
        int before = -1, after = -1;
        CATALOG_ENTRY at;
        ASSERT_EQ(ui_browser_cursor_entry(&before, &at), 1);
        keys({"Right"}, ALLEGRO_KEY_RIGHT);
        ASSERT_EQ(ui_browser_cursor_entry(&after, &at), 1);
        EXPECT_EQ(after, before + 1) << "Right moved the grid's cursor";
        ui_develop_close(app);
        ui_browser_choose_all(app, 0);
    }
}
