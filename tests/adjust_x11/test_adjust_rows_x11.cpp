/* The panel's choosing rows and its Info section on a real display, driven
 * with xdotool: items picked from the tone, camera profile, lens and
 * denoise-model menus with the pointer end up in the photograph's sidecar;
 * the Info section shows what a real camera file records, and a capture
 * time and keywords typed with the keyboard are written into the sidecar's
 * metadata.
 *
 * The develop view opens and renders on the calling thread (no job pools).
 * Events go to the toolkit as the event loop hands them on; the frame's
 * refresh of the panel's lists runs after each, as the shell's does. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/app_state.h"
#include "app/velt_fonts.h"
#include "display_test.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "model/model.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_theme.h"

namespace {

class AdjustRowsX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() || !al_install_mouse() ||
            !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_position(0, 0);
        al_set_new_window_title("Veltrano rows test");
        display = al_create_display(1280, 800);
        if (!display) {
            setup_error = "no OpenGL display on the X server";
            return;
        }
        queue = al_create_event_queue();
        al_register_event_source(queue, al_get_display_event_source(display));
        al_register_event_source(queue, al_get_mouse_event_source());
        al_register_event_source(queue, al_get_keyboard_event_source());
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_flip_display();
        window = display_find_window("Veltrano rows test");
        if (!window) setup_error = "the display never showed on the X server";
    }
    static void TearDownTestSuite()
    {
        if (queue) al_destroy_event_queue(queue);
        if (display) al_destroy_display(display);
        queue = nullptr;
        display = nullptr;
    }
    void SetUp() override
    {
        if (!setup_error.empty() && !display_attach().empty()) GTEST_SKIP() << setup_error;
        ASSERT_TRUE(setup_error.empty()) << setup_error;
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        app->settings.lens_auto_new = 0;
        app->settings.panel_sections = 1; /* Basic */
        app->display = display;
        app->queue = queue;
        app->font = velt_font_at(VELT_FONT_BASE_PX);
        ASSERT_NE(app->font, nullptr);
        app->gui = q_gui_new_ctx(app->font);
        ASSERT_NE(app->gui, nullptr);
        q_gui_set_display(app->gui, display);
        q_gui_set_display_size(app->gui, 1280, 800);
        q_gui_set_event_queue(app->gui, queue);
        ui_theme_apply(app->gui, nullptr);
        photo = q_gui_add_window(app->gui, "Photograph", 0, 0, 880, 800);
        q_gui_window_set_flags(app->gui, photo, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
        ASSERT_EQ(ui_develop_init(app, photo), 0);
        ui_develop_layout(app, 0, 0, 880, 800);
        ASSERT_EQ(ui_adjust_build(app, photo), 0);
        ui_adjust_show(app, 1);
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(display_geometry(window, &geometry));
        ASSERT_TRUE(display_focus(window));
    }
    void TearDown() override
    {
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        if (app) ui_develop_close(app);
        ui_develop_drop_kept();
        ui_develop_free_retired();
        _ui_adjust_forget();
        if (app) {
            q_gui_destroy_ctx(&app->gui);
            app->font = nullptr;
        }
        app_state_free(&app);
    }

    void open(const std::string &path)
    {
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ui_adjust_refresh(app);
    }
    /* Opens one section alone and lays the panel out in its column. */
    void show_section(int section)
    {
        ASSERT_TRUE(ui_adjust_open_only(app, section));
        ui_adjust_layout(app, 880, 0, 400, 800);
        frame();
    }
    void frame()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        q_gui_draw(app->gui);
        al_flip_display();
    }
    /* Hands events to the toolkit, drawing and refreshing the panel's lists
     * after each as a frame does, until done() holds; false after limit
     * seconds. */
    bool pump(const std::function<bool()> &done, double limit = 20)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            if (done()) return true;
            const double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return done();
            handle(ev);
        }
    }
    bool pump_event(ALLEGRO_EVENT_TYPE type)
    {
        const double deadline = al_get_time() + 20;
        ALLEGRO_EVENT ev;
        for (;;) {
            const double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            handle(ev);
            if (ev.type == type) return true;
        }
    }
    /* One event as the loop hands it on; a frame is drawn once the queue
     * is empty, as the loop draws at most one frame per batch of events. */
    void handle(const ALLEGRO_EVENT &ev)
    {
        q_gui_process_event(app->gui, &ev);
        ui_adjust_refresh_lists(app);
        if (al_is_event_queue_empty(queue)) frame();
    }
    /* A move to where the pointer already is would wait for a motion that
     * never comes, so a second click on one spot moves off it first. */
    bool click_at(int x, int y)
    {
        if (x == pointer_x && y == pointer_y && !display_move_pointer(x + 3, y)) return false;
        if (!display_move_pointer(x, y)) return false;
        pointer_x = x;
        pointer_y = y;
        if (!display_button(1, true) || !pump_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN)) return false;
        return display_button(1, false) && pump_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    }
    /* A click at fx of the widget's width, half way down. */
    bool click(int widget, float fx = 0.5f)
    {
        float x, y, w, h;
        frame();
        if (!q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h)) return false;
        return click_at(geometry.x + (int)(x + w * fx), geometry.y + (int)(y + h / 2));
    }
    /* Opens a menu with a click and clicks its item. */
    bool choose(int combo, int item)
    {
        if (!click(combo) || app->gui->open_combobox != combo) return false;
        Q_GUI_WIDGET *wgt = q_gui_get_widget(app->gui, combo);
        Q_GUI_DROPLIST g;
        if (!_combobox_list_geometry(app->gui, wgt, &g)) return false;
        const int first = ((Q_GUI_COMBOBOX_DATA *)wgt->data)->list_first;
        const float y = g.y + (item - first + 0.5f) * g.row_h;
        return click_at(geometry.x + (int)(g.x + 20), geometry.y + (int)y);
    }
    /* Clicks into a field, selects what it holds and types text over it. */
    bool type_into(int field, const std::string &text)
    {
        if (!click(field) || !display_key("ctrl+a") || !pump_event(ALLEGRO_EVENT_KEY_CHAR)) return false;
        if (!display_key("BackSpace") || !pump_event(ALLEGRO_EVENT_KEY_CHAR)) return false;
        if (text.empty()) return true;
        if (display_run({"/usr/bin/xdotool", "type", "--delay", "0", text}) != 0) return false;
        return pump([&] {
            const char *t = q_gui_textarea_get_text(app->gui, field);
            return t && text == t;
        });
    }
    std::string label(int widget) { return q_gui_label_get_text(app->gui, widget); }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline unsigned long window = 0;
    APP_STATE *app = nullptr;
    int photo = -1;
    DisplayGeometry geometry;
    std::string dir;
    int pointer_x = -1, pointer_y = -1;
};

enum { SECTION_BASIC = 0, SECTION_COLOUR = 2, SECTION_DETAIL = 4, SECTION_OPTICS = 5, SECTION_INFO = 9 };

/* Forgets the loaded model runtime and names the library the next load
 * takes ("" the usual names). */
void use_runtime(const std::string &library)
{
    _model_runtime_reset();
    MODEL_SETTINGS s;
    model_runtime_settings_defaults(&s);
    snprintf(s.library, sizeof s.library, "%s", library.c_str());
    model_runtime_configure(&s);
}

/* The model's files as the store expects them, empty of weights: what
 * choosing it needs, as it is never run here. */
void pretend_fetched(const MODEL_INFO *row)
{
    char path[4096];
    ASSERT_EQ(model_store_file_path(row, path, sizeof path), 0);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, (uintmax_t)(row->member ? row->member_size : row->size));
    if (row->data_file) {
        ASSERT_EQ(model_store_path(row->data_file, path, sizeof path), 0);
        std::ofstream(path).close();
        std::filesystem::resize_file(path, (uintmax_t)row->data_size);
    }
    ASSERT_EQ(model_store_is_fetched(row), 1);
}

} // namespace

TEST_F(AdjustRowsX11, ItemsPickedWithThePointerReachTheSidecar)
{
    const std::string path = dir + "/p.dng";
    TEST_DNG desc;
    desc.width = 192;
    desc.height = 128;
    ASSERT_TRUE(test_dng_write(path, desc));
    open(path);

    show_section(SECTION_BASIC);
    ASSERT_TRUE(choose(ui_adjust_tone_mapper_combo(), 2));
    EXPECT_EQ(ui_develop_edit()->tone_mapper, 2);
    ASSERT_TRUE(choose(ui_adjust_highlight_combo(), 1));
    EXPECT_EQ(ui_develop_edit()->highlight_mode, 1);

    show_section(SECTION_COLOUR);
    ASSERT_TRUE(choose(ui_adjust_camera_profile_combo(), 1));
    EXPECT_STREQ(ui_develop_edit()->dcp_profile, "builtin");
    ASSERT_TRUE(click(ui_adjust_row_widget(0), 0.05f)); /* Look table off */
    EXPECT_EQ(ui_develop_edit()->dcp_no_look, 1);

    show_section(SECTION_OPTICS);
    ASSERT_TRUE(choose(ui_adjust_lens_combo(), 1));
    EXPECT_EQ(label(ui_adjust_row_widget(4)), "Profile: none matched this lens");

    show_section(SECTION_DETAIL);
    const MODEL_INFO *model = model_store_find("scunet-real-psnr");
    ASSERT_NE(model, nullptr);
    pretend_fetched(model);
    use_runtime(std::string(VELT_FAKE_ORT_DIR) + "/fake_ort_cpu.so");
    ASSERT_TRUE(choose(ui_adjust_row_widget(5), 1));
    EXPECT_STREQ(app->status, "this model is applied on export; Preview shows it on a piece");
    EXPECT_TRUE(q_gui_widget_is_enabled(app->gui, ui_adjust_row_widget(8))) << "Preview the model on a piece";
    EXPECT_EQ(label(ui_adjust_row_widget(6)), "Model strength 60%");
    use_runtime("");

    ASSERT_EQ(ui_develop_save(app), 0);
    EDIT_PARAMS stored;
    ASSERT_EQ(sidecar_read_edit(path.c_str(), &stored), 0);
    EXPECT_EQ(stored.tone_mapper, 2);
    EXPECT_EQ(stored.highlight_mode, 1);
    EXPECT_STREQ(stored.dcp_profile, "builtin");
    EXPECT_EQ(stored.dcp_no_look, 1);
    EXPECT_EQ(stored.lens_auto, 1);
    EXPECT_STREQ(stored.lens_profile, "");
    EXPECT_STREQ(stored.denoise_model, "scunet-real-psnr");
    EXPECT_FLOAT_EQ(stored.denoise_keep, 40);
}

/* A denoise model chosen but never fetched: "Preview the model on a piece"
 * clicked with the pointer says that the model is not installed, and runs
 * nothing. */
TEST_F(AdjustRowsX11, APreviewOfAModelThatIsNotInstalledSaysSo)
{
    const std::string path = dir + "/p.dng";
    TEST_DNG desc;
    desc.width = 192;
    desc.height = 128;
    ASSERT_TRUE(test_dng_write(path, desc));
    const MODEL_INFO *model = model_store_find("scunet-real-psnr");
    ASSERT_NE(model, nullptr);
    char file[4096];
    ASSERT_EQ(model_store_file_path(model, file, sizeof file), 0);
    std::filesystem::remove(file);
    ASSERT_EQ(model_store_is_fetched(model), 0);
    open(path);

    show_section(SECTION_DETAIL);
    use_runtime(std::string(VELT_FAKE_ORT_DIR) + "/fake_ort_cpu.so");
    ASSERT_TRUE(choose(ui_adjust_row_widget(5), 1));
    EXPECT_STREQ(ui_develop_edit()->denoise_model, "scunet-real-psnr");
    app_state_set_status(app, nullptr);
    ASSERT_TRUE(q_gui_widget_is_enabled(app->gui, ui_adjust_row_widget(8)));
    ASSERT_TRUE(click(ui_adjust_row_widget(8)));
    EXPECT_STREQ(app->status,
                 "no preview: the model SCUNet real noise (PSNR) is not installed: View > Models... fetches it");
    use_runtime("");
}

/* A camera's long file name (76 characters) reaches the Info section's
 * label whole: drawn shortened in its middle to the panel's width, its
 * start and end kept, and its hint holding it whole. */
TEST_F(AdjustRowsX11, TheInfoSectionsFileNameIsWholeAndShortenedOnlyToItsRoom)
{
    const std::string name = "2003-05-12_18-30-45_01-colour-checker_Canon_PowerShot_studio_session_in_.crw";
    const std::string path = dir + "/" + name;
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw", path);
    open(path);
    show_section(SECTION_INFO);
    const int line = ui_adjust_info_label(0);
    EXPECT_EQ(label(line), name);
    frame();
    float box[4];
    int shortened = 0;
    ASSERT_EQ(q_gui_widget_text_box(app->gui, line, box, &shortened), 1);
    float x, y, w, h;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, line, &x, &y, &w, &h), 1);
    const float whole = (float)al_get_text_width(app->gui->default_font, name.c_str());
    ASSERT_GT(whole, w) << "the panel holds it whole";
    EXPECT_EQ(shortened, 1);
    EXPECT_LT(box[2], whole);
    EXPECT_GT(box[2], w * 0.75f) << "it keeps what its room holds";
    char hint[512];
    ASSERT_EQ(q_gui_widget_hint(app->gui, line, hint, sizeof hint), 1);
    EXPECT_EQ(std::string(hint), name);
}

TEST_F(AdjustRowsX11, TheInfoSectionShowsARealFileAndKeepsWhatIsTyped)
{
    const std::string path = dir + "/canon-powershot-s40.crw";
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw", path);
    open(path);
    show_section(SECTION_INFO);
    /* what exiftool reads from the file too */
    EXPECT_EQ(label(ui_adjust_info_label(0)), "canon-powershot-s40.crw");
    EXPECT_EQ(label(ui_adjust_info_label(2)), "Canon PowerShot S40");
    EXPECT_EQ(label(ui_adjust_info_label(4)), "7 mm");
    EXPECT_EQ(label(ui_adjust_info_label(6)), "2021-03-26 21:14:52");
    EXPECT_EQ(label(ui_adjust_info_label(7)), "pattern");
    const int taken = ui_adjust_taken_field();
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, taken), "2021-03-26 21:14:52");

    ASSERT_TRUE(type_into(taken, "2021-03-27 08:30"));
    EXPECT_EQ(label(ui_adjust_info_label(6)), "camera said 2021-03-26 21:14:52");
    ASSERT_TRUE(type_into(ui_adjust_keywords_field(), "harbour, boats;dawn"));
    ASSERT_TRUE(type_into(ui_adjust_meta_field(0), "Boats at dawn"));
    /* a refresh (as after a render) keeps what is typed */
    ui_adjust_refresh(app);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, ui_adjust_meta_field(0)), "Boats at dawn");

    ASSERT_EQ(ui_develop_save(app), 0);
    EDIT_PARAMS edit;
    PHOTO_META meta;
    ASSERT_EQ(sidecar_read_all(path.c_str(), &edit, &meta), 0);
    int64_t corrected = 0, camera = 0;
    ASSERT_EQ(meta_time_parse_local("2021-03-27 08:30", &corrected), 0);
    ASSERT_EQ(meta_time_parse_local("2021-03-26 21:14:52", &camera), 0);
    EXPECT_EQ(meta.captured, corrected);
    EXPECT_EQ(meta.captured_camera, camera);
    ASSERT_EQ(meta.keyword_count, 3);
    EXPECT_STREQ(meta.keywords[0], "harbour");
    EXPECT_STREQ(meta.keywords[1], "boats");
    EXPECT_STREQ(meta.keywords[2], "dawn");
    EXPECT_STREQ(meta.title, "Boats at dawn");

    /* emptied: the camera's time again */
    ASSERT_TRUE(type_into(taken, ""));
    EXPECT_EQ(label(ui_adjust_info_label(6)), "2021-03-26 21:14:52");
    ASSERT_EQ(ui_develop_save(app), 0);
    ASSERT_EQ(sidecar_read_all(path.c_str(), &edit, &meta), 0);
    EXPECT_EQ(meta.captured, 0);
}
