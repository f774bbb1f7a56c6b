/* The crop panel and the Copy settings dialog on a real display, driven
 * with xdotool: an aspect choice shades what the crop leaves out of the
 * photograph on the screen; crop boxes typed and Done end up as the crop
 * fractions in the sidecar; dragging the Angle slider tilts an upright edge
 * of the photograph on the screen by the angle; unticking a category in
 * the dialog and pressing Copy writes the copy mask into settings.json, and
 * a paste onto another photograph carries only what stayed ticked into its
 * sidecar.
 *
 * The photographs are generated DNGs of two tones, dark on the left half
 * and bright on the right, so the boundary between them is an upright
 * edge. Nothing runs on worker threads: without the job pools the develop
 * view opens and renders on the calling thread. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cjson/cJSON.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/velt_paths.h"
#include "display_test.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_paste.h"
#include "ui/ui_theme.h"

namespace {

enum { W_ASPECT, W_SWAP, W_X, W_Y, W_W, W_H, W_CLEAR, W_DONE, W_CANCEL, W_ANGLE, W_SLIDER };

class CropAndCopyOnADisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_primitives_addon() || !al_install_mouse() || !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error = display_open("Veltrano crop test", ALLEGRO_WINDOWED, DISPLAY_MOUSE | DISPLAY_KEYBOARD, &display,
                                   &queue, &window);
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
        font = al_create_builtin_font();
        app->display = display;
        app->queue = queue;
        app->gui = q_gui_new_ctx(font);
        ASSERT_NE(app->gui, nullptr);
        q_gui_set_display(app->gui, display);
        q_gui_set_display_size(app->gui, 1280, 800);
        q_gui_set_event_queue(app->gui, queue);
        ui_theme_apply(app->gui, nullptr);
        photo = q_gui_add_window(app->gui, "Photograph", 0, 0, 1280, 640);
        strip = q_gui_add_window(app->gui, "strip", 0, 640, 1280, 160);
        for (int w : {photo, strip}) q_gui_window_set_flags(app->gui, w, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
        ASSERT_EQ(ui_develop_init(app, photo), 0);
        ui_develop_layout(app, 0, 0, 1280, 640);
        _ui_crop_forget();
        ASSERT_EQ(ui_crop_build(app, strip), 0);
        ASSERT_EQ(ui_crop_widgets(crop_ids, CROP_WIDGETS), CROP_WIDGETS);
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(display_geometry(window, &geometry));
    }
    void TearDown() override
    {
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        if (app) {
            ui_develop_set_crop_mode(app, 0);
            ui_develop_close(app);
        }
        ui_develop_drop_kept();
        ui_develop_free_retired();
        ui_browser_show_entries(nullptr, 0);
        _ui_crop_forget();
        _ui_paste_forget();
        _ui_browser_clipboard_forget();
        if (app) q_gui_destroy_ctx(&app->gui);
        if (font) al_destroy_font(font);
        font = nullptr;
        app_state_free(&app);
    }

    /* A two-tone DNG of 192 x 128 sites: dark left half, bright right. */
    std::string two_tone(const std::string &name)
    {
        TEST_DNG d;
        d.width = 192;
        d.height = 128;
        d.pixels.resize((size_t)d.width * d.height);
        for (uint32_t y = 0; y < d.height; y++)
            for (uint32_t x = 0; x < d.width; x++) d.pixels[(size_t)y * d.width + x] = x < d.width / 2 ? 400 : 3200;
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(test_dng_write(path, d));
        return path;
    }
    void open(const std::string &path)
    {
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ASSERT_EQ(ui_develop_state(), 2);
    }
    /* The crop tool with its panel under the photograph, drawn once. */
    void crop_tool_on()
    {
        ui_develop_set_crop_mode(app, 1);
        ASSERT_EQ(ui_develop_crop_mode(), 1);
        ui_crop_show(app, 1);
        ui_crop_layout(app, 0, 0, 1280);
        ui_crop_refresh(app);
        ASSERT_EQ(ui_develop_render_now(app, 0), 0);
        frame();
    }
    void frame()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        q_gui_draw(app->gui);
        al_flip_display();
    }
    /* Hands events to the toolkit until one done() takes; false after limit
     * seconds. */
    bool pump_until(const std::function<bool(const ALLEGRO_EVENT &)> &done, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            q_gui_process_event(app->gui, &ev);
            if (done(ev)) return true;
        }
    }
    /* The centre of a widget (or a point at fx of its width) on the screen. */
    bool widget_point(int widget, float fx, int *x, int *y)
    {
        float wx, wy, ww, wh;
        if (!q_gui_widget_screen_rect(app->gui, widget, &wx, &wy, &ww, &wh)) return false;
        *x = geometry.x + (int)(wx + ww * fx);
        *y = geometry.y + (int)(wy + wh / 2);
        return true;
    }
    /* A move to where the pointer already is would wait for a motion that
     * never comes, so a second click on one spot moves off it first. */
    bool move_to(int x, int y)
    {
        if (x == pointer_x && y == pointer_y && !display_move_pointer(x + 3, y)) return false;
        if (!display_move_pointer(x, y)) return false;
        pointer_x = x;
        pointer_y = y;
        return true;
    }
    bool click_at(int x, int y)
    {
        if (!move_to(x, y) || !display_button(1, true)) return false;
        if (!pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN; })) return false;
        if (!display_button(1, false)) return false;
        return pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP; });
    }
    bool click(int widget, float fx = 0.5f)
    {
        int x, y;
        frame();
        return widget_point(widget, fx, &x, &y) && click_at(x, y);
    }
    bool key(const std::string &name)
    {
        if (!display_key(name)) return false;
        return pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_KEY_CHAR; });
    }
    /* Clicks into a box, selects what it holds and types text over it. */
    bool type_into(int box, const std::string &text)
    {
        if (!click(box) || !display_focus(window) || !key("ctrl+a")) return false;
        for (char c : text)
            if (!key(std::string(1, c))) return false;
        return true;
    }
    /* The photograph's displayed rectangle on the screen. */
    bool picture(float *x, float *y, float *w, float *h)
    {
        if (!ui_develop_image_rect(x, y, w, h)) return false;
        *x += (float)geometry.x;
        *y += (float)geometry.y;
        return true;
    }
    static double grey(const Screenshot &shot, float x, float y)
    {
        const auto p = shot.pixel((int)x, (int)y);
        return (p[0] + p[1] + p[2]) / 3.0;
    }
    /* The screen column where the dark half gives way to the bright one on
     * the row at fy of the picture's height, searched about its middle. */
    static double boundary(const Screenshot &shot, float x, float y, float w, float h, float fy)
    {
        const float row = y + h * fy;
        const double mid = (grey(shot, x + w * 0.2f, row) + grey(shot, x + w * 0.8f, row)) / 2.0;
        for (float px = x + w * 0.35f; px < x + w * 0.65f; px += 1.0f)
            if (grey(shot, px, row) > mid) return px;
        return -1;
    }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline unsigned long window = 0;
    APP_STATE *app = nullptr;
    ALLEGRO_FONT *font = nullptr;
    int photo = -1, strip = -1;
    int crop_ids[CROP_WIDGETS];
    DisplayGeometry geometry;
    std::string dir;
    int pointer_x = -1, pointer_y = -1; /* where this test last put the pointer */
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(CropAndCopyOnADisplay, AnAspectShadesTheScreenAndTypedBoxesReachTheSidecar)
{
    const std::string path = two_tone("crop.dng");
    open(path);
    float fw, fh;
    ASSERT_TRUE(ui_develop_output_size(&fw, &fh));
    crop_tool_on();
    float x, y, w, h;
    ASSERT_TRUE(picture(&x, &y, &w, &h));
    Screenshot before;
    ASSERT_TRUE(before.take("crop-before")) << before.error();
    /* the right sixth of the bright half, lit while nothing is cropped */
    const double lit = grey(before, x + w * 0.85f, y + h * 0.5f);
    EXPECT_GT(lit, 100) << before.describe((int)(x + w * 0.85f), (int)(y + h * 0.5f));

    /* "1:1" on the uncropped 3:2 frame keeps its left two thirds */
    ASSERT_EQ(ui_crop_set_aspect(app, "1:1"), 1);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, crop_ids[W_W]), "128");
    ASSERT_EQ(ui_develop_render_now(app, 0), 0);
    frame();
    Screenshot square;
    ASSERT_TRUE(square.take("crop-square")) << square.error();
    EXPECT_LT(grey(square, x + w * 0.85f, y + h * 0.5f), lit * 0.7) << "shaded outside the crop";
    EXPECT_NEAR(grey(square, x + w * 0.55f, y + h * 0.5f), grey(before, x + w * 0.55f, y + h * 0.5f), 4)
        << "inside the crop as it was";

    /* four boxes typed with the keyboard, then Done */
    ASSERT_TRUE(type_into(crop_ids[W_X], "20"));
    ASSERT_TRUE(type_into(crop_ids[W_Y], "10"));
    ASSERT_TRUE(type_into(crop_ids[W_W], "100"));
    ASSERT_TRUE(type_into(crop_ids[W_H], "80"));
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, crop_ids[W_W]), "100");
    ASSERT_TRUE(click(crop_ids[W_DONE]));
    EXPECT_EQ(ui_develop_crop_mode(), 0) << "Done leaves the crop tool";
    ASSERT_EQ(ui_develop_save(app), 0);
    EDIT_PARAMS stored;
    ASSERT_EQ(sidecar_read_edit(path.c_str(), &stored), 0);
    EXPECT_NEAR(stored.crop.x, 20 / fw, 1e-4);
    EXPECT_NEAR(stored.crop.y, 10 / fh, 1e-4);
    EXPECT_NEAR(stored.crop.w, 100 / fw, 1e-4);
    EXPECT_NEAR(stored.crop.h, 80 / fh, 1e-4);
}

TEST_F(CropAndCopyOnADisplay, DraggingTheAngleSliderTiltsAnUprightEdgeByTheAngle)
{
    open(two_tone("angle.dng"));
    crop_tool_on();
    float x, y, w, h;
    ASSERT_TRUE(picture(&x, &y, &w, &h));
    Screenshot level;
    ASSERT_TRUE(level.take("angle-level")) << level.error();
    const double top0 = boundary(level, x, y, w, h, 0.25f), bottom0 = boundary(level, x, y, w, h, 0.75f);
    ASSERT_GT(top0, 0);
    ASSERT_GT(bottom0, 0);
    EXPECT_LE(std::fabs(top0 - bottom0), 2.0) << "upright before";

    /* drag the handle a tenth of the slider to the right */
    const int slider = ui_crop_angle_slider();
    float pos = 0, sx, sy, sw, sh;
    ASSERT_TRUE(q_gui_slider_handle_geometry(app->gui, slider, &pos, nullptr));
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, slider, &sx, &sy, &sw, &sh));
    const int hx = geometry.x + (int)(sx + pos), hy = geometry.y + (int)(sy + sh / 2);
    ASSERT_TRUE(move_to(hx, hy));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN; }));
    ASSERT_TRUE(move_to(hx + (int)(sw / 10), hy));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_AXES; }));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP; }));
    const float angle = ui_develop_edit()->straighten;
    EXPECT_GT(angle, 5.0f);
    EXPECT_LT(angle, 13.0f);
    char label[32];
    snprintf(label, sizeof label, "Angle %+.2f", angle);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, crop_ids[W_ANGLE]), label);

    ASSERT_EQ(ui_develop_render_now(app, 0), 0);
    frame();
    ASSERT_TRUE(picture(&x, &y, &w, &h));
    Screenshot turned;
    ASSERT_TRUE(turned.take("angle-turned")) << turned.error();
    const double top1 = boundary(turned, x, y, w, h, 0.25f), bottom1 = boundary(turned, x, y, w, h, 0.75f);
    ASSERT_GT(top1, 0);
    ASSERT_GT(bottom1, 0);
    /* the edge leans by the angle: across half the picture's height it
     * moves by tan(angle) of that height, within a fifth and 2 pixels */
    const double want = std::tan(angle * M_PI / 180.0) * h * 0.5;
    EXPECT_NEAR(std::fabs(top1 - bottom1), want, want * 0.2 + 2.0)
        << "top " << top1 << " bottom " << bottom1 << " in a picture " << h << " high";
}

TEST_F(CropAndCopyOnADisplay, TheTickedCategoriesDecideWhatAPasteCarries)
{
    char settings[4096];
    ASSERT_EQ(settings_path(settings, sizeof settings, "settings.json"), 0);
    std::remove(settings);
    const std::string a = two_tone("a.dng"), b = two_tone("b.dng");
    open(a);
    EDIT_PARAMS e = *ui_develop_edit();
    e.exposure = 0.7f;
    e.temperature = 5000;
    ui_develop_change(app, &e, 0);
    app->view = 1;
    ASSERT_EQ(ui_paste_build(app), 0);
    ui_paste_show_copy(app);
    ASSERT_TRUE(ui_paste_is_open(app));
    const int white_balance = ui_paste_category_box(0), tone = ui_paste_category_box(1);
    EXPECT_STREQ(q_gui_checkbox_get_label(app->gui, white_balance), "White balance (some)");
    EXPECT_STREQ(q_gui_checkbox_get_label(app->gui, tone), "Tone (some)");

    /* untick White balance: a click on a part-taken box takes it whole,
     * a second clears it */
    ASSERT_TRUE(click(white_balance, 0.05f));
    EXPECT_TRUE(q_gui_checkbox_is_checked(app->gui, white_balance));
    ASSERT_TRUE(click(white_balance, 0.05f));
    EXPECT_FALSE(q_gui_checkbox_is_checked(app->gui, white_balance));
    EXPECT_EQ(edit_copy_mask_count(ui_paste_selection()), 1);
    ASSERT_TRUE(click(ui_paste_button("copy")));
    EXPECT_FALSE(ui_paste_is_open(app));
    EXPECT_STREQ(app->status, "1 setting from 1 category copied, ready to paste");

    cJSON *root = cJSON_Parse(read_file(settings).c_str());
    ASSERT_NE(root, nullptr) << "settings.json was written";
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "copy_mask"), "items");
    ASSERT_TRUE(cJSON_IsArray(items));
    ASSERT_EQ(cJSON_GetArraySize(items), 1);
    EXPECT_STREQ(cJSON_GetArrayItem(items, 0)->valuestring, "Tone:Exposure");
    cJSON_Delete(root);

    /* pasted onto the other photograph: the exposure, not the white balance */
    ui_develop_close(app);
    open(b);
    ASSERT_EQ(ui_browser_paste_into_open(app), 1);
    ASSERT_EQ(ui_develop_save(app), 0);
    EDIT_PARAMS stored;
    ASSERT_EQ(sidecar_read_edit(b.c_str(), &stored), 0);
    EXPECT_FLOAT_EQ(stored.exposure, 0.7f);
    EXPECT_EQ(stored.temperature, 0.0f);
}
