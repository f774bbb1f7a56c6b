/* The Compare window without a display: the frames chosen in the browser,
 * the grid of cells, the shared wheel zoom and drag pan (checked on the
 * pixels it draws into a memory bitmap), clicks against drags, the keys,
 * and the thumbnails it takes, including its own jobs surviving a new job
 * generation on the real pools. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "gui_app_fixture.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_theme.h"

namespace {

/* Canvas size of every test: the window laid out at 800 x 600 with no
 * title bar leaves a canvas of 800 x (600 - 24 - 12). */
constexpr float WIN_W = 800, WIN_H = 600, CANVAS_H = 564;

CATALOG_ENTRY entry(int64_t id, const std::string &name, int version = 0)
{
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    e.id = id;
    e.version = version;
    snprintf(e.path, sizeof e.path, "/photos/%s", name.c_str());
    snprintf(e.name, sizeof e.name, "%s", name.c_str());
    e.mtime = 1000 + id;
    e.size = 5000 + id;
    return e;
}

/* A picture whose red is the column's fraction and green the row's, so a
 * drawn pixel tells which fraction of the picture it shows. */
ALLEGRO_BITMAP *fraction_picture(int w, int h)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++) {
        unsigned char *row = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < w; x++) {
            row[4 * x + 0] = (unsigned char)lroundf(255.0f * (float)x / (float)(w - 1));
            row[4 * x + 1] = (unsigned char)lroundf(255.0f * (float)y / (float)(h - 1));
            row[4 * x + 2] = 128;
            row[4 * x + 3] = 255;
        }
    }
    al_unlock_bitmap(bmp);
    return bmp;
}

ALLEGRO_BITMAP *plain_picture(int w, int h)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(10, 200, 30));
    al_set_target_bitmap(old);
    return bmp;
}

std::array<int, 3> pixel(ALLEGRO_BITMAP *bmp, float x, float y)
{
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(bmp, (int)x, (int)y), &r, &g, &b);
    return {r, g, b};
}

bool near(const std::array<int, 3> &a, const std::array<int, 3> &b, int tol)
{
    for (int i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > tol) return false;
    return true;
}

std::string text(const std::array<int, 3> &p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

ALLEGRO_EVENT key_char(int keycode, int modifiers = 0)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.keycode = keycode;
    ev.keyboard.modifiers = modifiers;
    return ev;
}

Q_GUI_MOUSE_EVENT mouse(int type, float x, float y, int button = 1, int wheel = 0)
{
    Q_GUI_MOUSE_EVENT m;
    memset(&m, 0, sizeof m);
    m.type = type;
    m.x = x;
    m.y = y;
    m.button = type == Q_GUI_MOUSE_PRESS || type == Q_GUI_MOUSE_RELEASE ? button : 0;
    m.wheel = wheel;
    return m;
}

int opened_cursor = 0;
std::string opened_path;
void record_open_cursor(APP_STATE *)
{
    opened_cursor++;
    const char *p = ui_browser_cursor_path();
    opened_path = p ? p : "";
}

/* Thumbnail bodies of the real pools: a job tagged GATE_TAG waits at the
 * gate; every other gets a picture of its tag's row (2048 / row pixels
 * wide) and records its tag. */
constexpr uint64_t GATE_TAG = 4242;
std::mutex body_lock;
std::condition_variable body_changed;
bool gate_open = false, gate_reached = false;
std::vector<uint64_t> ran_tags;

JOB_RESULT *thumb_body(JOB *job)
{
    {
        std::unique_lock<std::mutex> hold(body_lock);
        ran_tags.push_back(job->tag);
        if (job->tag == GATE_TAG) {
            gate_reached = true;
            body_changed.notify_all();
            body_changed.wait(hold, [] { return gate_open; });
        }
    }
    JOB_RESULT *r = _jobs_result_new();
    r->kind = job->kind;
    r->tag = job->tag;
    r->generation = job->generation;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    r->bitmap = al_create_bitmap(64, 48);
    r->ok = r->bitmap != nullptr;
    return r;
}

class CompareTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gui_app_start(&app, &font, 0, 0);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_EQ(ui_compare_build(app), 0);
    }
    static void TearDownTestSuite()
    {
        ui_compare_close(app);
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
    }
    void SetUp() override
    {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        app->status[0] = 0;
        app->ui_scale = 1;
        opened_cursor = 0;
        opened_path.clear();
        _ui_compare_set_open_cursor(record_open_cursor);
    }
    void TearDown() override
    {
        ui_compare_close(app);
        ui_browser_show_entries(nullptr, 0);
        _ui_compare_set_open_cursor(nullptr);
    }
    /* Shows n frames in the grid, chooses them all and opens the window
     * laid out at 800 x 600. */
    int open_frames(int n)
    {
        std::vector<CATALOG_ENTRY> entries;
        for (int i = 0; i < n; i++) entries.push_back(entry(11 + i, "frame" + std::to_string(i) + ".cr2"));
        if (ui_browser_show_entries(entries.data(), n) != 0) return -1;
        for (int i = 0; i < n; i++) ui_browser_choose(app, i, 1, 0);
        int opened = ui_compare_open(app);
        ui_compare_layout(app, WIN_W, WIN_H, 0);
        return opened;
    }
    /* Hands frame i its own thumbnail, as its job would. */
    static int give_own(int i, ALLEGRO_BITMAP *bmp, uint64_t tag = 0)
    {
        JOB_RESULT *r = _jobs_result_new();
        r->kind = JOB_THUMB;
        r->tag = tag ? tag : ui_compare_job_tag(i);
        r->bitmap = bmp;
        r->ok = bmp != nullptr;
        int taken = ui_compare_handle_job(app, r);
        jobs_result_free(&r);
        return taken;
    }
    /* Draws the canvas into a memory bitmap of its size. */
    static ALLEGRO_BITMAP *draw()
    {
        int canvas;
        ui_compare_widgets(nullptr, &canvas, nullptr, nullptr);
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, canvas);
        ALLEGRO_BITMAP *target = al_create_bitmap((int)w->w, (int)w->h);
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(255, 0, 255));
        ui_compare_draw(w, 0, 0, nullptr, app);
        al_set_target_bitmap(nullptr);
        return target;
    }
    static int canvas_id()
    {
        int canvas;
        ui_compare_widgets(nullptr, &canvas, nullptr, nullptr);
        return canvas;
    }
    static APP_STATE *app;
    static ALLEGRO_FONT *font;
};

APP_STATE *CompareTest::app = nullptr;
ALLEGRO_FONT *CompareTest::font = nullptr;

} // namespace

TEST_F(CompareTest, ASecondBuildIsRefusedAndLogged)
{
    LogCapture log(7);
    EXPECT_EQ(ui_compare_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_compare_build called twice")) << log.text();
    EXPECT_FALSE(ui_compare_is_open(app));
}

TEST_F(CompareTest, OnlyTwoToFourChosenFramesOpenTheWindow)
{
    const struct {
        int chosen;
        int opens;
    } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE("chosen " + std::to_string(row.chosen));
        app->status[0] = 0;
        EXPECT_EQ(open_frames(row.chosen), row.opens);
        EXPECT_EQ(ui_compare_is_open(app), row.opens);
        if (row.opens) {
            EXPECT_EQ(ui_compare_count(), row.chosen);
            EXPECT_STREQ(app->status, "");
        } else {
            EXPECT_STREQ(app->status, "select two to four frames to compare them");
        }
        ui_compare_close(app);
    }
}

TEST_F(CompareTest, ThreeFramesMakeOneRowAndFourATwoByTwoGrid)
{
    /* g = 6, caption band 24: columns of (800 - (n + 1) 6) / n, rows of
     * (564 - (rows + 1) 6) / rows less the band */
    const struct {
        int count;
        int frame;
        float x, y, w, h;
    } rows[] = {
        {2, 0, 6, 30, 391, 528},        {2, 1, 403, 30, 391, 528},
        {3, 0, 6, 30, 776.0f / 3, 528}, {3, 2, 18 + 2 * 776.0f / 3, 30, 776.0f / 3, 528},
        {4, 0, 6, 30, 391, 249},        {4, 1, 403, 30, 391, 249},
        {4, 2, 6, 309, 391, 249},       {4, 3, 403, 309, 391, 249},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("frame " + std::to_string(row.frame) + " of " + std::to_string(row.count));
        ASSERT_EQ(open_frames(row.count), 1);
        float x, y, w, h;
        ASSERT_EQ(ui_compare_picture_area(row.frame, &x, &y, &w, &h), 1);
        EXPECT_NEAR(x, row.x, 0.01);
        EXPECT_NEAR(y, row.y, 0.01);
        EXPECT_NEAR(w, row.w, 0.01);
        EXPECT_NEAR(h, row.h, 0.01);
        EXPECT_EQ(ui_compare_picture_area(row.count, &x, &y, &w, &h), 0);
        ui_compare_close(app);
    }
}

TEST_F(CompareTest, WheelAtACellCornerKeepsThePointUnderThePointerInEveryCell)
{
    ASSERT_EQ(open_frames(2), 1);
    /* the cells are 391 x 528: pictures of that shape fill them; the second
     * at half the resolution shows the same fractions */
    ASSERT_EQ(give_own(0, fraction_picture(391, 528)), 1);
    ASSERT_EQ(give_own(1, fraction_picture(196, 264)), 1);
    float ax0, ay0, ax1, ay1, aw, ah;
    ASSERT_TRUE(ui_compare_picture_area(0, &ax0, &ay0, &aw, &ah));
    ASSERT_TRUE(ui_compare_picture_area(1, &ax1, &ay1, nullptr, nullptr));
    const float px = ax0 + 12, py = ay0 + 12; /* near the top-left corner of the first cell */
    ALLEGRO_BITMAP *before = draw();
    const auto under = pixel(before, px, py);
    al_destroy_bitmap(before);
    for (int turn = 0; turn < 3; turn++) {
        auto wheel = mouse(Q_GUI_MOUSE_WHEEL, px, py, 0, 1);
        EXPECT_EQ(ui_compare_mouse(canvas_id(), &wheel, app), 1);
    }
    float zoom;
    ui_compare_view(&zoom, nullptr, nullptr);
    EXPECT_NEAR(zoom, 1.25f * 1.25f * 1.25f, 1e-4);
    ALLEGRO_BITMAP *after = draw();
    EXPECT_TRUE(near(pixel(after, px, py), under, 4)) << text(pixel(after, px, py)) << " was " << text(under);
    /* the same place in the other cell shows the same fraction */
    EXPECT_TRUE(near(pixel(after, ax1 + 12, ay1 + 12), under, 4)) << text(pixel(after, ax1 + 12, ay1 + 12));
    /* and a point away from the pointer has moved outwards: zoomed in */
    const auto far_before = std::array<int, 3>{(int)lroundf(255.0f * 300 / 390), (int)lroundf(255.0f * 400 / 527), 128};
    EXPECT_FALSE(near(pixel(after, ax0 + 300, ay0 + 400), far_before, 8));
    al_destroy_bitmap(after);
    /* a wheel over a frame without a picture, or over no frame, is not taken */
    auto between = mouse(Q_GUI_MOUSE_WHEEL, ax1 - 3, py, 0, 1);
    EXPECT_EQ(ui_compare_mouse(canvas_id(), &between, app), 0);
}

TEST_F(CompareTest, ZoomingOutFromOneKeepsOneAndCentresThePan)
{
    ASSERT_EQ(open_frames(2), 1);
    ASSERT_EQ(give_own(0, fraction_picture(100, 100)), 1);
    float ax, ay;
    ASSERT_TRUE(ui_compare_picture_area(0, &ax, &ay, nullptr, nullptr));
    const struct {
        int wheel;
        float zoom;
        bool centred;
    } steps[] = {{-1, 1.0f, true}, {1, 1.25f, false}, {1, 1.5625f, false}, {-1, 1.25f, false},
                 {-1, 1.0f, true}, {-1, 1.0f, true}};
    for (const auto &step : steps) {
        auto wheel = mouse(Q_GUI_MOUSE_WHEEL, ax + 20, ay + 30, 0, step.wheel);
        EXPECT_EQ(ui_compare_mouse(canvas_id(), &wheel, app), 1);
        float zoom, pan_x, pan_y;
        ui_compare_view(&zoom, &pan_x, &pan_y);
        EXPECT_NEAR(zoom, step.zoom, 1e-5);
        if (step.centred) {
            EXPECT_EQ(pan_x, 0.5f);
            EXPECT_EQ(pan_y, 0.5f);
        } else {
            EXPECT_LT(pan_x, 0.5f); /* zoomed towards the top-left */
            EXPECT_LT(pan_y, 0.5f);
        }
    }
}

TEST_F(CompareTest, AClickMovingUnderFourPixelsChoosesAndASecondOpensWhileADragPans)
{
    const struct {
        float dx, dy;
        bool click;
        float scale;
    } rows[] = {{0, 0, true, 1},    {3, 0, true, 1},      {0, -3.9f, true, 1}, {2.8f, 2.8f, true, 1},
                {4, 0, false, 1},   {-30, 12, false, 1},  {7.5f, 0, true, 2},  {0, 8, false, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE("moved " + std::to_string(row.dx) + "," + std::to_string(row.dy) + " at scale " +
                     std::to_string(row.scale));
        app->ui_scale = row.scale;
        ASSERT_EQ(open_frames(3), 1);
        ASSERT_EQ(give_own(0, fraction_picture(120, 160)), 1);
        ASSERT_EQ(give_own(1, fraction_picture(120, 160)), 1);
        float ax, ay;
        ASSERT_TRUE(ui_compare_picture_area(1, &ax, &ay, nullptr, nullptr));
        auto press = mouse(Q_GUI_MOUSE_PRESS, ax + 100, ay + 100);
        auto drag = mouse(Q_GUI_MOUSE_DRAG, ax + 100 + row.dx, ay + 100 + row.dy);
        auto release = mouse(Q_GUI_MOUSE_RELEASE, ax + 100 + row.dx, ay + 100 + row.dy);
        EXPECT_EQ(ui_compare_mouse(canvas_id(), &press, app), 1);
        EXPECT_EQ(ui_compare_mouse(canvas_id(), &drag, app), 1);
        EXPECT_EQ(ui_compare_mouse(canvas_id(), &release, app), row.click ? 1 : 0);
        float zoom, pan_x, pan_y;
        ui_compare_view(&zoom, &pan_x, &pan_y);
        if (row.click) {
            EXPECT_EQ(ui_compare_current(), 1);
            EXPECT_EQ(pan_x, 0.5f);
            /* the same click again opens the frame in the loupe */
            EXPECT_EQ(ui_compare_mouse(canvas_id(), &press, app), 1);
            EXPECT_EQ(ui_compare_mouse(canvas_id(), &release, app), 1);
            EXPECT_EQ(opened_cursor, 1);
            EXPECT_EQ(opened_path, "/photos/frame1.cr2");
            EXPECT_EQ(ui_browser_chosen_count(), 1);
            EXPECT_FALSE(ui_compare_is_open(app));
            EXPECT_EQ(ui_compare_count(), 0);
        } else {
            EXPECT_EQ(ui_compare_current(), 0);
            EXPECT_EQ(opened_cursor, 0);
            /* the current frame's picture, fitted into its cell, panned by
             * the drag */
            float aw, ah;
            ASSERT_TRUE(ui_compare_picture_area(0, nullptr, nullptr, &aw, &ah));
            const float k = fminf(aw / 120, ah / 160);
            EXPECT_NEAR(pan_x, 0.5f - row.dx / (120 * k), 1e-4);
            EXPECT_NEAR(pan_y, 0.5f - row.dy / (160 * k), 1e-4);
        }
        opened_cursor = 0;
        ui_compare_close(app);
    }
}

TEST_F(CompareTest, KeysMoveBetweenFramesRateFlagAndOpen)
{
    ASSERT_EQ(open_frames(3), 1);
    const struct {
        int key;
        int current;
    } moves[] = {{ALLEGRO_KEY_LEFT, 2},  {ALLEGRO_KEY_LEFT, 1},  {ALLEGRO_KEY_RIGHT, 2}, {ALLEGRO_KEY_RIGHT, 0},
                 {ALLEGRO_KEY_UP, 2},    {ALLEGRO_KEY_DOWN, 0}};
    for (const auto &m : moves) {
        auto ev = key_char(m.key);
        EXPECT_EQ(ui_compare_handle_key(app, &ev), 1);
        EXPECT_EQ(ui_compare_current(), m.current);
    }
    /* rate and flag the current (first) frame in the grid */
    auto three = key_char(ALLEGRO_KEY_3);
    auto reject = key_char(ALLEGRO_KEY_X);
    EXPECT_EQ(ui_compare_handle_key(app, &three), 1);
    EXPECT_EQ(ui_compare_handle_key(app, &reject), 1);
    CATALOG_ENTRY chosen[4];
    ASSERT_EQ(ui_browser_copy_chosen_entries(chosen, 4), 3);
    EXPECT_EQ(chosen[0].rating, 3);
    EXPECT_EQ(chosen[0].flag, -1);
    EXPECT_EQ(chosen[1].rating, 0);
    auto clear = key_char(ALLEGRO_KEY_U);
    EXPECT_EQ(ui_compare_handle_key(app, &clear), 1);
    ui_browser_copy_chosen_entries(chosen, 4);
    EXPECT_EQ(chosen[0].flag, 0);
    EXPECT_EQ(chosen[0].rating, 3);
    /* another key is not the window's */
    auto other = key_char(ALLEGRO_KEY_F7);
    EXPECT_EQ(ui_compare_handle_key(app, &other), 0);
    /* Enter opens the current frame */
    auto right = key_char(ALLEGRO_KEY_RIGHT);
    auto enter = key_char(ALLEGRO_KEY_ENTER);
    ui_compare_handle_key(app, &right);
    EXPECT_EQ(ui_compare_handle_key(app, &enter), 1);
    EXPECT_EQ(opened_cursor, 1);
    EXPECT_EQ(opened_path, "/photos/frame1.cr2");
    /* closed: keys are not taken */
    EXPECT_EQ(ui_compare_handle_key(app, &right), 0);
}

TEST_F(CompareTest, AGridThumbnailFillsAnEmptyCellUntilTheWindowsOwnReplacesIt)
{
    ASSERT_EQ(open_frames(2), 1);
    struct Step {
        const char *what;
        bool own;           /* tagged by the window, else the browser's (tag = row id) */
        int frame;
        int w;              /* bitmap width, 0 none */
        int taken;
        int shown_w;        /* the frame's picture width afterwards, 0 none */
        bool result_keeps;  /* the bitmap is still in the result */
    };
    const Step steps[] = {
        {"grid thumbnail into an empty cell", false, 0, 512, 0, 512, true},
        {"another grid thumbnail leaves the copy", false, 0, 400, 0, 512, true},
        {"the window's own replaces it", true, 0, 2048, 1, 2048, false},
        {"a grid thumbnail afterwards changes nothing", false, 0, 512, 0, 2048, true},
        /* a photograph smaller than the grid's edge: still the window's own */
        {"own result smaller than a grid thumbnail", true, 1, 300, 1, 300, false},
        {"grid thumbnail of a row not compared", false, 5, 512, 0, 0, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        JOB_RESULT *r = _jobs_result_new();
        r->kind = JOB_THUMB;
        r->tag = s.own ? ui_compare_job_tag(s.frame) : (uint64_t)(11 + s.frame);
        r->bitmap = s.w ? plain_picture(s.w, 64) : nullptr;
        ALLEGRO_BITMAP *given = r->bitmap;
        EXPECT_EQ(ui_compare_handle_job(app, r), s.taken);
        EXPECT_EQ(r->bitmap != nullptr, s.result_keeps);
        if (s.result_keeps) {
            EXPECT_EQ(r->bitmap, given);
        }
        if (s.frame < 2) {
            ALLEGRO_BITMAP *shown = ui_compare_picture(s.frame);
            EXPECT_EQ(shown ? al_get_bitmap_width(shown) : 0, s.shown_w);
            if (shown && s.result_keeps) {
                EXPECT_NE(shown, given);
            }
        }
        jobs_result_free(&r);
    }
    /* an own result without a bitmap marks the frame could-not-be-read */
    EXPECT_EQ(give_own(1, nullptr), 1);
    EXPECT_EQ(ui_compare_unreadable(1), 1);
    /* an own result of an earlier opening is taken and not shown */
    const uint64_t old_tag = ui_compare_job_tag(0);
    ui_compare_close(app);
    EXPECT_EQ(give_own(0, plain_picture(80, 60), old_tag), 1);
    ASSERT_EQ(open_frames(2), 1);
    EXPECT_NE(ui_compare_job_tag(0), old_tag);
    EXPECT_EQ(give_own(0, plain_picture(80, 60), old_tag), 1);
    EXPECT_EQ(ui_compare_picture(0), nullptr);
    /* no pools run here: both thumbnails were refused and say so */
    EXPECT_EQ(ui_compare_unreadable(0), 1);
}

TEST_F(CompareTest, TheWindowsThumbnailJobsOutliveANewGenerationAndTheBrowsersDoNot)
{
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    ASSERT_NE(queue, nullptr);
    {
        std::lock_guard<std::mutex> hold(body_lock);
        gate_open = gate_reached = false;
        ran_tags.clear();
    }
    _jobs_set_body(thumb_body);
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue, jobs_event_source());
    /* the one worker waits at the gate while the rest queue behind it */
    ASSERT_EQ(jobs_submit_thumb(GATE_TAG, "/photos/gate.cr2", 0, 1, 1, 256), 0);
    {
        std::unique_lock<std::mutex> hold(body_lock);
        ASSERT_TRUE(body_changed.wait_for(hold, std::chrono::seconds(20), [] { return gate_reached; }));
    }
    ASSERT_EQ(open_frames(2), 1);
    EXPECT_EQ(ui_compare_unreadable(0), 0);
    ASSERT_EQ(jobs_submit_thumb(11, "/photos/frame0.cr2", 0, 1, 1, 256), 0); /* the browser's */
    jobs_new_generation(); /* the browser shows another folder */
    const uint64_t marker = JOB_TAG_KEEP | 99;
    ASSERT_EQ(jobs_submit_thumb(marker, "/photos/marker.cr2", 0, 1, 1, 256), 0);
    {
        std::lock_guard<std::mutex> hold(body_lock);
        gate_open = true;
        body_changed.notify_all();
    }
    /* results up to the marker, which the one worker runs last */
    std::set<uint64_t> seen;
    ALLEGRO_EVENT ev;
    const double deadline = al_get_time() + 30;
    while (!seen.count(marker) && al_get_time() < deadline) {
        if (!al_wait_for_event_timed(queue, &ev, 1.0f)) continue;
        JOB_RESULT *r = jobs_result_of_event(&ev);
        if (!r) continue;
        seen.insert(r->tag);
        if (r->tag != marker && r->tag != GATE_TAG) {
            EXPECT_EQ(ui_compare_handle_job(app, r), 1);
        }
        jobs_result_free(&r);
    }
    EXPECT_TRUE(seen.count(marker));
    EXPECT_TRUE(seen.count(ui_compare_job_tag(0)));
    EXPECT_TRUE(seen.count(ui_compare_job_tag(1)));
    EXPECT_FALSE(seen.count(11)) << "the browser's stale thumbnail ran";
    {
        std::lock_guard<std::mutex> hold(body_lock);
        EXPECT_EQ(std::count(ran_tags.begin(), ran_tags.end(), (uint64_t)11), 0);
    }
    for (int i = 0; i < 2; i++) {
        ASSERT_NE(ui_compare_picture(i), nullptr);
        EXPECT_EQ(al_get_bitmap_width(ui_compare_picture(i)), 64);
    }
    EXPECT_EQ(jobs_shutdown(queue), 0);
    _jobs_set_body(nullptr);
    al_destroy_event_queue(queue);
}

TEST_F(CompareTest, TheCurrentFrameIsOutlinedInTheAccentColour)
{
    ASSERT_EQ(open_frames(2), 1);
    ASSERT_EQ(give_own(0, plain_picture(391, 528)), 1);
    float ax, ay, aw, ah;
    ASSERT_TRUE(ui_compare_picture_area(0, &ax, &ay, &aw, &ah));
    ALLEGRO_BITMAP *shot = draw();
    unsigned char r, g, b;
    al_unmap_rgb(ui_theme_current()->colours[UI_COLOUR_ACCENT], &r, &g, &b);
    EXPECT_TRUE(near(pixel(shot, ax + aw / 2, ay - 2), {r, g, b}, 1)) << text(pixel(shot, ax + aw / 2, ay - 2));
    EXPECT_TRUE(near(pixel(shot, ax + aw / 2, ay + ah / 2), {10, 200, 30}, 1));
    /* the second frame has no picture yet and no outline: only the backdrop */
    float bx, by;
    ASSERT_TRUE(ui_compare_picture_area(1, &bx, &by, nullptr, nullptr));
    unsigned char grey, dummy;
    al_unmap_rgb(ui_theme_text_grey(nullptr), &grey, &dummy, &dummy);
    EXPECT_TRUE(near(pixel(shot, bx + aw / 2, by - 2), {grey, grey, grey}, 1));
    EXPECT_TRUE(near(pixel(shot, bx + aw / 2, by + ah / 2), {grey, grey, grey}, 1));
    al_destroy_bitmap(shot);
}

TEST_F(CompareTest, AnEmptyCellSaysRenderingUntilItsThumbnailCannotBeMade)
{
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    {
        std::lock_guard<std::mutex> hold(body_lock);
        gate_open = gate_reached = false;
    }
    _jobs_set_body(thumb_body);
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue, jobs_event_source());
    ASSERT_EQ(jobs_submit_thumb(GATE_TAG, "/photos/gate.cr2", 0, 1, 1, 256), 0);
    ASSERT_EQ(open_frames(2), 1); /* both jobs wait behind the gate */
    EXPECT_EQ(give_own(1, nullptr), 1); /* the second one's came back without a picture */
    int canvas = canvas_id();
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, canvas);
    ALLEGRO_BITMAP *target = al_create_bitmap((int)w->w, (int)w->h);
    al_set_target_bitmap(target);
    ui_compare_draw(w, 0, 0, font, app);
    al_set_target_bitmap(nullptr);
    unsigned char tr, tg, tb;
    al_unmap_rgb(ui_theme_current()->colours[UI_COLOUR_TEXT], &tr, &tg, &tb);
    /* the width of the text-coloured columns around each area's middle:
     * the built-in font is 8 pixels a character */
    const int widths[2] = {(int)strlen("Rendering...") * 8, (int)strlen("could not be read") * 8};
    for (int i = 0; i < 2; i++) {
        float ax, ay, aw, ah;
        ASSERT_TRUE(ui_compare_picture_area(i, &ax, &ay, &aw, &ah));
        int left = -1, right = -1;
        for (int x = (int)ax; x < (int)(ax + aw); x++)
            for (int y = (int)(ay + ah / 2 - 8); y < (int)(ay + ah / 2 + 8); y++)
                if (near(pixel(target, (float)x, (float)y), {tr, tg, tb}, 1)) {
                    if (left < 0) left = x;
                    right = x;
                }
        ASSERT_GE(left, 0) << "no text in frame " << i;
        EXPECT_NEAR(right - left + 1, widths[i], 8) << "frame " << i;
        EXPECT_NEAR((left + right) / 2.0, ax + aw / 2, 5) << "frame " << i; /* centred */
    }
    al_destroy_bitmap(target);
    {
        std::lock_guard<std::mutex> hold(body_lock);
        gate_open = true;
        body_changed.notify_all();
    }
    ui_compare_close(app);
    EXPECT_EQ(jobs_shutdown(queue), 0);
    _jobs_set_body(nullptr);
    al_destroy_event_queue(queue);
}
