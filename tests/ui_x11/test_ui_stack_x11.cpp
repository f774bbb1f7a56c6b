/* The Image stack dialog on a real display. A SER file of 40 shifted noisy
 * copies of one scene (the 37th the only one not blurred) is chosen
 * through the chooser seam; "Analyse", pressed with xdotool, grades the
 * frames through the export worker while the analysis line counts up; the
 * screenshot shows the graph of grades (the kept share shaded green, the
 * curve falling from the sharpest) and the reference with its alignment
 * points. "Stack" then runs the image stack task to a TIFF that libtiff's
 * tiffinfo and ImageMagick read back, its mean within 2 % of the clean
 * scene's. Points small on screen show as thinned dots, larger ones as
 * squares. A second test picks Deep-sky in the Mode list with the mouse:
 * the next shot shows the dialog grown and centred again. A third adds
 * darks with the Darks row's "Add...". */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "display_test.h"
#include "pipe/pipe_image.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "raw/img_fits.h"
#include "ser_frames.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_stack.h"
#include "ui/ui_theme.h"

namespace {

class StackWindowOnADisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_primitives_addon() || !al_install_mouse() || !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error = display_open("Veltrano stack test", ALLEGRO_WINDOWED, DISPLAY_MOUSE, &display, &queue, &window);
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
        font = al_create_builtin_font();
        app->display = display;
        app->queue = queue;
        app->gui = q_gui_new_ctx(font);
        ASSERT_NE(app->gui, nullptr);
        q_gui_set_display(app->gui, display);
        q_gui_set_display_size(app->gui, 1280, 800);
        q_gui_set_event_queue(app->gui, queue);
        ui_theme_apply(app->gui, nullptr);
        ASSERT_EQ(ui_stack_build(app), 0);
        ui_stack_ids(&ids);
        ASSERT_EQ(jobs_init(2, 1), 0);
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
        task_init();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        dir = test_make_dir("stack-x11");
    }
    void TearDown() override
    {
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        _platform_chooser_reset();
        if (app) ui_stack_hide(app);
        task_list_clear();
        jobs_shutdown(queue);
        _ui_stack_forget();
        ui_browser_show_entries(nullptr, 0);
        if (app) q_gui_destroy_ctx(&app->gui);
        if (font) al_destroy_font(font);
        font = nullptr;
        app_state_free(&app);
    }
    /* One frame as the program draws one, the stack dialog's progress
     * refreshed first as the shell's status refresh does. */
    void frame()
    {
        ui_stack_refresh_progress(app);
        al_set_target_backbuffer(display);
        al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        q_gui_draw(app->gui);
        al_flip_display();
    }
    /* The event loop's turn until done() or limit seconds: results to the
     * dispatcher, the rest to the toolkit, tasks ticked, a frame drawn. */
    bool pump_until(const std::function<bool()> &done, double limit = 120)
    {
        const double deadline = al_get_time() + limit;
        while (!done()) {
            if (al_get_time() > deadline) return false;
            jobs_refresh_pools();
            task_tick();
            ALLEGRO_EVENT ev;
            while (al_get_next_event(queue, &ev)) {
                if (ev.type == JOB_EVENT_TYPE)
                    handle_job_result(app, &ev);
                else
                    q_gui_process_event(app->gui, &ev);
            }
            frame();
            if (watch) watch();
            al_rest(0.01);
        }
        return true;
    }
    /* Screen point of a fraction of a widget. */
    bool screen_point(int widget, float fx, float fy, int *x, int *y)
    {
        float wx, wy, ww, wh;
        DisplayGeometry g;
        if (!q_gui_widget_screen_rect(app->gui, widget, &wx, &wy, &ww, &wh) || !display_geometry(window, &g))
            return false;
        *x = g.x + (int)(wx + fx * ww);
        *y = g.y + (int)(wy + fy * wh);
        return true;
    }
    /* A left click with xdotool at that point, its events handed on. */
    bool click(int x, int y)
    {
        if (!display_move_pointer(x, y) || !display_button(1, true) || !display_button(1, false)) return false;
        return display_wait_event(
            queue,
            [&](const ALLEGRO_EVENT &ev) {
                if (ev.type == JOB_EVENT_TYPE) {
                    handle_job_result(app, &ev);
                    return false;
                }
                q_gui_process_event(app->gui, &ev);
                return ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
            },
            5);
    }
    bool click_widget(int widget)
    {
        int x, y;
        return screen_point(widget, 0.5f, 0.5f, &x, &y) && click(x, y);
    }
    std::string text(int label) { return q_gui_label_get_text(app->gui, label); }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline unsigned long window = 0;
    APP_STATE *app = nullptr;
    ALLEGRO_FONT *font = nullptr;
    UI_STACK_IDS ids;
    std::string dir;
    std::function<void()> watch;
};

TEST_F(StackWindowOnADisplay, AnalysesAndStacksTheFramesOfASerFile)
{
    const int W = 160, H = 120, FRAMES = 40;
    const auto clean = ser_clean_scene(W, H);
    const std::string moon = dir + "/moon.ser";
    ASSERT_TRUE(test_write_file(moon, ser_file_bytes(W, H, ser_noisy_frames(clean, W, H, FRAMES, 36))));

    _platform_chooser_answer(1, moon.c_str());
    ui_stack_choose_file(app);
    ASSERT_TRUE(ui_stack_is_open(app)) << app->status;
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "Stack the frames of a file");
    EXPECT_EQ(text(ids.frame_line), "the frames of moon.ser");
    ASSERT_EQ(ui_stack_set_lucky(app, 16), 0);
    frame();

    /* Analyse, with the mouse; the line counts the grading up */
    std::set<std::string> progress;
    watch = [&] {
        const std::string line = text(ids.analysis_line);
        if (line.rfind("Grading the frames... ", 0) == 0) progress.insert(line);
    };
    ASSERT_TRUE(click_widget(ids.analyse));
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ids.analyse), "Stop");
    ASSERT_TRUE(pump_until([] { return ui_stack_graded_count() > 0; })) << text(ids.status);
    watch = nullptr;
    EXPECT_FALSE(progress.empty()) << "the analysis line never showed the grading";
    EXPECT_EQ(text(ids.frame_line), "the frames of moon.ser; the reference is frame 37, the sharpest");
    const size_t points = ui_stack_point_count();
    ASSERT_GT(points, 0u);
    EXPECT_EQ(text(ids.analysis_line),
              "40 frames graded; 10 kept at each of " + std::to_string(points) + " points");

    /* the graph: a quarter of it shaded (10 of 40 kept), the green line at
     * its edge, the dark rest; the curve starts at the top left */
    frame();
    Screenshot shot;
    ASSERT_TRUE(shot.take("stack-analysed")) << shot.error();
    int gx0, gy0, gx1, gy1;
    ASSERT_TRUE(screen_point(ids.graph, 0, 0, &gx0, &gy0));
    ASSERT_TRUE(screen_point(ids.graph, 1, 1, &gx1, &gy1));
    const int gw = gx1 - gx0, gh = gy1 - gy0;
    const int edge = gx0 + gw / 4;
    EXPECT_TRUE(shot.near(gx0 + gw / 8, gy0 + 3, 40, 56, 40, 3)) << shot.describe(gx0 + gw / 8, gy0 + 3);
    EXPECT_TRUE(shot.near(gx0 + gw * 3 / 4, gy0 + 3, 24, 24, 24, 3)) << shot.describe(gx0 + gw * 3 / 4, gy0 + 3);
    bool line_found = false;
    for (int dx = -1; dx <= 1; dx++) line_found |= shot.near(edge + dx, gy0 + gh / 2, 120, 200, 120, 40);
    EXPECT_TRUE(line_found) << shot.describe(edge, gy0 + gh / 2);
    bool curve_top = false;
    for (int y = gy0; y < gy0 + 8; y++)
        for (int x = gx0; x < gx0 + 4; x++) curve_top |= shot.pixel(x, y)[0] > 150;
    EXPECT_TRUE(curve_top) << "the sharpest grade at the top left";

    /* the reference view: the picture with green squares over its disc */
    size_t squares = 0, dots = 0;
    ui_stack_view_drawn(&squares, &dots);
    EXPECT_GT(squares + dots, 0u);
    int vx0, vy0, vx1, vy1;
    ASSERT_TRUE(screen_point(ids.view, 0, 0, &vx0, &vy0));
    ASSERT_TRUE(screen_point(ids.view, 1, 1, &vx1, &vy1));
    long greenish = 0, bright = 0;
    for (int y = vy0; y < vy1; y += 2)
        for (int x = vx0; x < vx1; x += 2) {
            auto p = shot.pixel(x, y);
            if (p[1] > p[0] + 30 && p[1] > p[2] + 30) greenish++;
            if (p[0] > 100 && std::abs(p[0] - p[2]) < 20) bright++;
        }
    EXPECT_GT(greenish, 50) << "alignment points drawn over the reference";
    EXPECT_GT(bright, 500) << "the reference picture shown";

    /* Stack, averaged, with the mouse: the task's progress moves and the
     * TIFF is written beside the file */
    ASSERT_EQ(ui_stack_set_mode(app, 0), 0);
    frame();
    int most = 0;
    watch = [&] {
        TASK_INFO info;
        for (int i = 0; i < task_count(); i++)
            if (task_info_at(i, &info) == 0 && info.kind == TASK_STACK && info.progress > most) most = info.progress;
    };
    ASSERT_TRUE(click_widget(ids.stack));
    EXPECT_FALSE(ui_stack_is_open(app));
    EXPECT_STREQ(app->status, "stacking the frames of moon.ser...");
    ASSERT_TRUE(pump_until([] { return ui_browser_last_stack_path()[0] != 0 || !ui_browser_stack_running(); }));
    watch = nullptr;
    const std::string out = ui_browser_last_stack_path();
    ASSERT_EQ(out, dir + "/moon-stack.tif") << app->status;
    EXPECT_STREQ(app->status, "40 frames stacked into moon-stack.tif");
    EXPECT_GT(most, 0) << "the task's progress never moved";

    std::string info;
    ASSERT_EQ(display_run({"tiffinfo", out}, &info), 0) << info;
    EXPECT_NE(info.find("Image Width: 160 Image Length: 120"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;

    /* the mean of the stack against the clean scene's, both as the sRGB
     * values a viewer shows (the frames' bytes are linear light) */
    std::string mean_text;
    ASSERT_EQ(display_run({"convert", out, "-format", "%[fx:mean]", "info:"}, &mean_text), 0) << mean_text;
    double clean_mean = 0;
    for (uint8_t v : clean) clean_mean += pipe_output_srgb_encode(v / 255.0f);
    clean_mean /= (double)clean.size();
    EXPECT_NEAR(std::stod(mean_text), clean_mean, 0.02) << "clean scene " << clean_mean;
}

namespace {

/* The bounding boxes' largest width and height, and the count, of the
 * groups of touching greenish pixels in a rectangle of a shot. */
struct GreenMarks {
    int count = 0, widest = 0, tallest = 0;
};
GreenMarks green_marks(const Screenshot &shot, int x0, int y0, int x1, int y1)
{
    const int w = x1 - x0, h = y1 - y0;
    std::vector<char> green((size_t)w * h), seen((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            auto p = shot.pixel(x0 + x, y0 + y);
            green[(size_t)y * w + x] = p[1] > p[0] + 30 && p[1] > p[2] + 30;
        }
    GreenMarks m;
    std::vector<std::pair<int, int>> todo;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!green[(size_t)y * w + x] || seen[(size_t)y * w + x]) continue;
            int left = x, right = x, top = y, bottom = y;
            todo.assign(1, {x, y});
            seen[(size_t)y * w + x] = 1;
            while (!todo.empty()) {
                auto [cx, cy] = todo.back();
                todo.pop_back();
                left = std::min(left, cx), right = std::max(right, cx);
                top = std::min(top, cy), bottom = std::max(bottom, cy);
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        const size_t i = (size_t)ny * w + nx;
                        if (green[i] && !seen[i]) {
                            seen[i] = 1;
                            todo.push_back({nx, ny});
                        }
                    }
            }
            m.count++;
            m.widest = std::max(m.widest, right - left + 1);
            m.tallest = std::max(m.tallest, bottom - top + 1);
        }
    return m;
}

} // namespace

/* Frames of 1024 x 768 shown about 400 pixels wide: points of 16 (8 apart)
 * come to 6.25 screen pixels and show as 2-pixel dots, every second one
 * across and down so that they stand about 6 pixels apart; points of 48
 * come to 18.75 and show as squares. */
TEST_F(StackWindowOnADisplay, SmallPointsShowAsThinnedDotsAndLargerOnesAsSquares)
{
    const int W = 1024, H = 768, FRAMES = 4;
    const std::string moon = dir + "/large.ser";
    ASSERT_TRUE(test_write_file(moon, ser_file_bytes(W, H, ser_noisy_frames(ser_clean_scene(W, H), W, H, FRAMES, 2))));
    _platform_chooser_answer(1, moon.c_str());
    ui_stack_choose_file(app);
    ASSERT_TRUE(ui_stack_is_open(app)) << app->status;
    ASSERT_EQ(ui_stack_set_lucky(app, 16), 0);
    frame();
    ASSERT_TRUE(click_widget(ids.analyse));
    ASSERT_TRUE(pump_until([] { return ui_stack_graded_count() > 0; })) << text(ids.status);
    ASSERT_GT(ui_stack_point_count(), 0u);

    int vx0, vy0, vx1, vy1;
    ASSERT_TRUE(screen_point(ids.view, 0, 0, &vx0, &vy0));
    ASSERT_TRUE(screen_point(ids.view, 1, 1, &vx1, &vy1));
    frame();
    Screenshot small;
    ASSERT_TRUE(small.take("stack-dots")) << small.error();
    size_t squares = 0, dots = 0;
    ui_stack_view_drawn(&squares, &dots);
    EXPECT_EQ(squares, 0u);
    EXPECT_GT(dots, 0u);
    EXPECT_LT(dots, ui_stack_point_count()) << "thinned";
    const GreenMarks d = green_marks(small, vx0, vy0, vx1, vy1);
    EXPECT_GT(d.count, 50) << "dots over the reference";
    EXPECT_LE(d.widest, 3) << "only dots, apart from each other";
    EXPECT_LE(d.tallest, 3) << "only dots, apart from each other";

    ASSERT_EQ(ui_stack_set_lucky(app, 48), 0);
    frame();
    Screenshot large;
    ASSERT_TRUE(large.take("stack-squares")) << large.error();
    ui_stack_view_drawn(&squares, &dots);
    EXPECT_GT(squares, 0u);
    EXPECT_EQ(dots, 0u);
    const GreenMarks q = green_marks(large, vx0, vy0, vx1, vy1);
    EXPECT_GE(q.widest, 18) << "square outlines";
    EXPECT_GE(q.tallest, 18) << "square outlines";
}

TEST_F(StackWindowOnADisplay, DeepSkyPickedInTheModeListGrowsAndCentresTheDialog)
{
    CATALOG_ENTRY e[2];
    for (int i = 0; i < 2; i++) {
        memset(&e[i], 0, sizeof e[i]);
        e[i].id = i + 1;
        snprintf(e[i].path, sizeof e[i].path, "%s/light-%d.fits", dir.c_str(), i + 1);
    }
    ASSERT_EQ(ui_browser_show_entries(e, 2), 0);
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 1, 1, 0);
    ui_stack_show(app);
    ASSERT_TRUE(ui_stack_is_open(app)) << app->status;
    Q_GUI_WINDOW *win = q_gui_get_window(app->gui, ids.window);
    const float h0 = win->h, y0 = win->y;
    frame();
    Screenshot before;
    ASSERT_TRUE(before.take("stack-average")) << before.error();

    /* open the Mode list, then pick its fourth item */
    int cx, cy;
    ASSERT_TRUE(screen_point(ids.mode, 0.5f, 0.5f, &cx, &cy));
    ASSERT_TRUE(click(cx, cy));
    frame();
    float mx, my, mw, mh;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, ids.mode, &mx, &my, &mw, &mh));
    ASSERT_TRUE(click(cx, cy + (int)(mh * 3.5f + mh / 2)));
    frame();
    ASSERT_EQ(q_gui_combobox_get_selected(app->gui, ids.mode), 3);
    EXPECT_EQ(text(ids.frame_line), "2 lights; the reference will be the one with the best stars");

    win = q_gui_get_window(app->gui, ids.window);
    ASSERT_GT(win->h, h0);
    EXPECT_FLOAT_EQ(win->x, 360.0f) << "(1280 - 560) / 2";
    EXPECT_FLOAT_EQ(win->y, floorf((800 - win->h) / 2 > 0 ? (800 - win->h) / 2 : 0));
    Screenshot after;
    ASSERT_TRUE(after.take("stack-deepsky")) << after.error();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    /* a point above the old top, inside the new window: background before,
     * the dialog after; the calibration rows' "Add..." buttons show */
    const int px = g.x + (int)(win->x + 5), py = g.y + (int)(win->y + 5);
    ASSERT_LT(win->y + 5, y0);
    const auto b = before.pixel(px, py), a = after.pixel(px, py);
    EXPECT_GT(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]), 20)
        << before.describe(px, py) << " then " << after.describe(px, py);
    int ax, ay;
    ASSERT_TRUE(screen_point(ids.calib_add[0], 0.5f, 0.5f, &ax, &ay));
    EXPECT_GT(ay, g.y + (int)win->y);
    EXPECT_LT(ay, g.y + (int)(win->y + win->h));
}

/* Darks chosen three at once with "Add...", clicked with xdotool: all
 * three join the row; a TIFF chosen next is refused with the reason; and
 * the stack run on darks of two sizes fails naming the master dark. */
TEST_F(StackWindowOnADisplay, AddTakesEveryChosenDarkRefusesATiffAndAFailedMasterIsNamed)
{
    auto mosaic = [&](const std::string &name, uint32_t side) {
        const std::string path = dir + "/" + name;
        const std::vector<float> v((size_t)side * side, 1000.0f);
        char card[81];
        img_fits_card_string(card, "BAYERPAT", "RGGB", nullptr);
        const char *cards[] = {card};
        EXPECT_EQ(img_fits_write_plane(v.data(), side, side, path.c_str(), cards, 1), 0);
        return path;
    };
    const std::string d1 = mosaic("dark-1.fits", 32), d2 = mosaic("dark-2.fits", 32), d3 = mosaic("dark-3.fits", 16);
    const std::string tiff = dir + "/dark-4.tif";
    ASSERT_TRUE(test_write_file(tiff, "II*\0 a picture, not sensor counts"));
    CATALOG_ENTRY e[2];
    for (int i = 0; i < 2; i++) {
        memset(&e[i], 0, sizeof e[i]);
        e[i].id = i + 1;
        snprintf(e[i].path, sizeof e[i].path, "%s/light-%d.tif", dir.c_str(), i + 1);
        ASSERT_TRUE(test_write_file(e[i].path, "II*\0"));
    }
    ASSERT_EQ(ui_browser_show_entries(e, 2), 0);
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 1, 1, 0);
    ui_stack_show(app);
    ASSERT_TRUE(ui_stack_is_open(app)) << app->status;
    ASSERT_EQ(ui_stack_set_mode(app, 3), 0);
    frame();

    _platform_chooser_answer(1, (d1 + "\n" + d2 + "\n" + d3).c_str());
    ASSERT_TRUE(click_widget(ids.calib_add[1]));
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "Darks for the deep-sky stack");
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_SEVERAL);
    EXPECT_EQ(text(ids.calib_state[1]), "3 files");

    _platform_chooser_answer(1, tiff.c_str());
    ASSERT_TRUE(click_widget(ids.calib_add[1]));
    EXPECT_EQ(text(ids.calib_state[1]), "3 files");
    EXPECT_EQ(text(ids.status), "dark-4.tif was not added: a master dark is made of RAW frames");

    ASSERT_TRUE(click_widget(ids.stack));
    EXPECT_FALSE(ui_stack_is_open(app));
    ASSERT_TRUE(pump_until([] { return !ui_browser_stack_running(); }));
    EXPECT_STREQ(app->status,
                 "no image stack: the master dark could not be made: the frames are not all the same size");
}

} // namespace
