/* The Compare window on a real display: two real photographs chosen in the
 * browser are compared, their thumbnails come back through the job pools
 * and the dispatcher, and the screenshot shows both pictures in their
 * cells; a click made with xdotool makes the second frame current (its
 * outline moves) and the Left key, routed as the shell routes keys while
 * the window is open, wraps back to the first.
 *
 * The thumbnail job's body here reads the photograph's embedded preview
 * (raw_thumb_load), which is what the thumbnail job does for a RAW without
 * an edit. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "display_test.h"
#include "q_gui.h"
#include "raw/raw_preview.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_theme.h"

namespace {

const std::string PHOTOS[2] = {std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw",
                               std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-g2-colorchecker.crw"};

JOB_RESULT *preview_body(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    r->kind = job->kind;
    r->tag = job->tag;
    r->generation = job->generation;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    r->bitmap = raw_thumb_load(job->path, (int)job->edge, nullptr);
    r->ok = r->bitmap != nullptr;
    return r;
}

struct Mean {
    double rgb[3] = {0, 0, 0};
    double spread = 0; /* standard deviation of the grey level */
};

class CompareWindowOnADisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_primitives_addon() || !al_install_mouse() || !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error = display_open("Veltrano compare test", ALLEGRO_WINDOWED, DISPLAY_MOUSE | DISPLAY_KEYBOARD,
                                   &display, &queue, &window);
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
        ASSERT_EQ(ui_compare_build(app), 0);
        _jobs_set_body(preview_body);
        ASSERT_EQ(jobs_init(2, 1), 0);
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
    }
    void TearDown() override
    {
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        if (app) ui_compare_close(app);
        jobs_shutdown(queue);
        _jobs_set_body(nullptr);
        ui_browser_show_entries(nullptr, 0);
        if (app) q_gui_destroy_ctx(&app->gui);
        if (font) al_destroy_font(font);
        font = nullptr;
        app_state_free(&app);
    }
    /* One frame as the program draws it. */
    void frame()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        q_gui_draw(app->gui);
        al_flip_display();
    }
    /* Hands the queue's events on as the event loop does (results to the
     * dispatcher, keys to the window while it is open, the rest to the
     * toolkit) until done() holds; false after limit seconds. */
    bool pump_until(const std::function<bool(const ALLEGRO_EVENT &)> &done, double limit = 60)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            if (ev.type == JOB_EVENT_TYPE)
                handle_job_result(app, &ev);
            else if (!(ev.type == ALLEGRO_EVENT_KEY_CHAR && ui_compare_handle_key(app, &ev)))
                q_gui_process_event(app->gui, &ev);
            if (done(ev)) return true;
        }
    }
    /* Frame i's picture as drawn on the screen (fitted, centred, zoom 1). */
    bool drawn_rect(int i, float *x, float *y, float *w, float *h)
    {
        int canvas;
        ui_compare_widgets(nullptr, &canvas, nullptr, nullptr);
        float cx, cy, ax, ay, aw, ah;
        ALLEGRO_BITMAP *bmp = ui_compare_picture(i);
        if (!bmp || !q_gui_widget_screen_rect(app->gui, canvas, &cx, &cy, nullptr, nullptr) ||
            !ui_compare_picture_area(i, &ax, &ay, &aw, &ah))
            return false;
        const float bw = (float)al_get_bitmap_width(bmp), bh = (float)al_get_bitmap_height(bmp);
        const float k = fminf(aw / bw, ah / bh);
        DisplayGeometry g;
        if (!display_geometry(window, &g)) return false;
        *w = bw * k;
        *h = bh * k;
        *x = g.x + cx + ax + (aw - *w) / 2;
        *y = g.y + cy + ay + (ah - *h) / 2;
        return true;
    }
    static Mean screen_mean(const Screenshot &shot, float x, float y, float w, float h)
    {
        Mean m;
        double sum_g = 0, sum_g2 = 0;
        long n = 0;
        for (float py = y + 3; py < y + h - 3; py += 4)
            for (float px = x + 3; px < x + w - 3; px += 4) {
                auto p = shot.pixel((int)px, (int)py);
                for (int c = 0; c < 3; c++) m.rgb[c] += p[c];
                double grey = (p[0] + p[1] + p[2]) / 3.0;
                sum_g += grey;
                sum_g2 += grey * grey;
                n++;
            }
        if (!n) return m;
        for (double &c : m.rgb) c /= (double)n;
        m.spread = std::sqrt(std::max(0.0, sum_g2 / (double)n - (sum_g / (double)n) * (sum_g / (double)n)));
        return m;
    }
    static Mean bitmap_mean(ALLEGRO_BITMAP *bmp)
    {
        Mean m;
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        if (!lr) return m;
        const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
        long n = 0;
        for (int y = 0; y < h; y += 2)
            for (int x = 0; x < w; x += 2, n++) {
                const unsigned char *p = (const unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch + 4 * x;
                for (int c = 0; c < 3; c++) m.rgb[c] += p[c];
            }
        al_unlock_bitmap(bmp);
        for (double &c : m.rgb) c /= (double)(n ? n : 1);
        return m;
    }
    static bool accent_at(const Screenshot &shot, float x, float y)
    {
        unsigned char r, g, b;
        al_unmap_rgb(ui_theme_current()->colours[UI_COLOUR_ACCENT], &r, &g, &b);
        return shot.near((int)x, (int)y, r, g, b, 3);
    }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline unsigned long window = 0;
    APP_STATE *app = nullptr;
    ALLEGRO_FONT *font = nullptr;
};

} // namespace

TEST_F(CompareWindowOnADisplay, TwoRealPhotographsShowInTheirCellsAndTheMouseAndKeysChooseBetweenThem)
{
    CATALOG_ENTRY entries[2];
    for (int i = 0; i < 2; i++) {
        struct stat st;
        ASSERT_EQ(stat(PHOTOS[i].c_str(), &st), 0) << PHOTOS[i];
        memset(&entries[i], 0, sizeof entries[i]);
        entries[i].id = 21 + i;
        snprintf(entries[i].path, sizeof entries[i].path, "%s", PHOTOS[i].c_str());
        entries[i].mtime = st.st_mtime;
        entries[i].size = st.st_size;
    }
    ASSERT_EQ(ui_browser_show_entries(entries, 2), 0);
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 1, 0, 1);
    ASSERT_EQ(ui_compare_open(app), 1);
    ASSERT_TRUE(ui_compare_is_open(app));
    /* placed at 96 % by 94 % of the display, centred */
    int compare_window;
    ui_compare_widgets(&compare_window, nullptr, nullptr, nullptr);
    Q_GUI_WINDOW *win = q_gui_get_window(app->gui, compare_window);
    ASSERT_NE(win, nullptr);
    EXPECT_NEAR(win->w, 1228, 1);
    EXPECT_NEAR(win->h, 752, 1);
    EXPECT_NEAR(win->x + win->w / 2, 640, 1);
    EXPECT_NEAR(win->y + win->h / 2, 400, 1);

    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &) {
        return ui_compare_picture(0) && ui_compare_picture(1) && al_get_bitmap_width(ui_compare_picture(0)) > 0;
    })) << "the thumbnails never came; unreadable: " << ui_compare_unreadable(0) << ui_compare_unreadable(1);
    frame();
    Screenshot shot;
    ASSERT_TRUE(shot.take("compare-two")) << shot.error();
    unsigned char grey, dummy;
    al_unmap_rgb(ui_theme_text_grey(nullptr), &grey, &dummy, &dummy);
    float x[2], y[2], w[2], h[2];
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(PHOTOS[i]);
        ASSERT_TRUE(drawn_rect(i, &x[i], &y[i], &w[i], &h[i]));
        EXPECT_GT(w[i], 300);
        EXPECT_GT(h[i], 200);
        const Mean on_screen = screen_mean(shot, x[i], y[i], w[i], h[i]);
        const Mean picture = bitmap_mean(ui_compare_picture(i));
        /* a photograph, not the backdrop nor a flat fill: its own colours */
        EXPECT_GT(on_screen.spread, 12);
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(on_screen.rgb[c], picture.rgb[c], 10) << "channel " << c;
        }
        /* the backdrop shows beside the fitted picture */
        EXPECT_TRUE(shot.near((int)(x[i] + w[i] / 2), (int)(y[i] - 20), grey, grey, grey, 3) ||
                    shot.near((int)(x[i] - 5), (int)(y[i] + h[i] / 2), grey, grey, grey, 3))
            << shot.describe((int)(x[i] + w[i] / 2), (int)(y[i] - 20));
    }
    /* the first frame is current: outlined 2 px outside its picture area */
    float ax[2], ay[2], aw[2];
    int canvas;
    ui_compare_widgets(nullptr, &canvas, nullptr, nullptr);
    float cx, cy;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, canvas, &cx, &cy, nullptr, nullptr));
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(ui_compare_picture_area(i, &ax[i], &ay[i], &aw[i], nullptr));
        ax[i] += cx;
        ay[i] += cy;
    }
    EXPECT_TRUE(accent_at(shot, ax[0] + aw[0] / 2, ay[0] - 2)) << shot.describe((int)(ax[0] + aw[0] / 2), (int)ay[0] - 2);
    EXPECT_FALSE(accent_at(shot, ax[1] + aw[1] / 2, ay[1] - 2));

    /* a click on the second picture makes it current */
    ASSERT_TRUE(display_move_pointer((int)(x[1] + w[1] / 2), (int)(y[1] + h[1] / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN; }, 30));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP; }, 30));
    EXPECT_EQ(ui_compare_current(), 1);
    EXPECT_TRUE(ui_compare_is_open(app));
    frame();
    Screenshot after;
    ASSERT_TRUE(after.take("compare-second")) << after.error();
    EXPECT_FALSE(accent_at(after, ax[0] + aw[0] / 2, ay[0] - 2));
    EXPECT_TRUE(accent_at(after, ax[1] + aw[1] / 2, ay[1] - 2)) << after.describe((int)(ax[1] + aw[1] / 2), (int)ay[1] - 2);

    /* Left on the second goes to the first, and again wraps to the last */
    ASSERT_TRUE(display_focus(window));
    for (int expect : {0, 1}) {
        ASSERT_TRUE(display_key("Left"));
        ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_KEY_CHAR; }, 30));
        EXPECT_EQ(ui_compare_current(), expect);
    }

    /* a click on Detach gives the comparison a display of its own and
     * remembers it in settings.json; unticked, it comes back */
    int box;
    ui_compare_widgets(nullptr, nullptr, nullptr, &box);
    float bx, by, bw, bh;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, box, &bx, &by, &bw, &bh));
    ASSERT_TRUE(display_move_pointer((int)(bx + 8), (int)(by + bh / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN; }, 30));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(pump_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP; }, 30));
    EXPECT_TRUE(ui_compare_is_detached(app));
    EXPECT_TRUE(ui_compare_is_open(app));
    APP_SETTINGS saved;
    ASSERT_EQ(app_settings_load(&saved), 0);
    EXPECT_EQ(saved.detach_compare, 1);
    q_gui_draw_detached(app->gui);
    EXPECT_NE(display_find_window("Compare"), 0ul);
    /* laid out at its own size, with no title bar inset */
    int canvas_id, close_id;
    ui_compare_widgets(nullptr, &canvas_id, &close_id, nullptr);
    win = q_gui_get_window(app->gui, compare_window);
    Q_GUI_WIDGET *close_button = q_gui_get_widget(app->gui, close_id);
    ASSERT_NE(close_button, nullptr);
    EXPECT_NEAR(close_button->y + close_button->h + 6, win->h, 1);
    ui_compare_on_detach(box, 0, app);
    EXPECT_FALSE(ui_compare_is_detached(app));
    ASSERT_EQ(app_settings_load(&saved), 0);
    EXPECT_EQ(saved.detach_compare, 0);
    EXPECT_NEAR(win->w, 1228, 1);
}
