/* The library view in the built main window on the tests' X server: the
 * cell size and the size strip, the filters and the catalog query, opening
 * folders and the folder tree, the thumbnails the grid asks for and takes,
 * what the drawn grid shows, the idle turn and the queries other screens
 * read. Thumbnail and index jobs run a stand-in body that answers at once
 * (a small picture whose grey depends on the file's name), so every
 * request and every result can be counted. */
#include "cache/cache.h"
#include "shell_test.h"

#include <allegro5/allegro_primitives.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "app/app_settings.h"
#include "app/app_start.h"
#include "app/task.h"
#include "capture_files.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "q_gui_grid.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"

namespace {

std::atomic<int> thumb_jobs{0}, index_jobs{0}, results_made{0}, results_freed{0};

void *counting_alloc(size_t size)
{
    results_made++;
    return calloc(1, size);
}

void counting_release(void *p)
{
    if (p) results_freed++;
    free(p);
}

/* Thumbnails: a 16 x 12 picture, grey 40 for names holding "dark", else
 * 200. Index reads succeed without a picture. */
JOB_RESULT *fake_body(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    r->kind = job->kind;
    r->tag = job->tag;
    r->generation = job->generation;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    if (job->kind == JOB_THUMB) {
        thumb_jobs++;
        r->thumb_stamp = thumb_cache_edit_hash(job->path, (int)job->version); /* as the real body */
        if (strstr(job->path, "nopreview")) return r;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        r->bitmap = al_create_bitmap(16, 12);
        al_set_new_bitmap_flags(0);
        if (r->bitmap) {
            ALLEGRO_STATE st;
            al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
            al_set_target_bitmap(r->bitmap);
            const unsigned char g = strstr(job->path, "dark") ? 40 : 200;
            al_clear_to_color(al_map_rgb(g, g, g));
            al_restore_state(&st);
        }
        r->ok = r->bitmap != nullptr;
    } else {
        if (job->kind == JOB_INDEX) index_jobs++;
        r->ok = 1;
    }
    return r;
}

class BrowserTest : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("catalog.db", fake_body);
        _jobs_set_result_allocator(counting_alloc, counting_release);
        ui_shell_layout(app);
    }
    static void TearDownTestSuite()
    {
        if (!app || !app->catalog) {
            stop();
            return;
        }
        settle();
        jobs_shutdown(queue);
        _jobs_set_body(nullptr);
        _jobs_set_result_allocator(nullptr, nullptr);
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app->settings.thumb_edge = 512;
        app->settings.grid_size = 35;
        app->ui_scale = 1;
        ui_browser_clear_filters(app);
        ui_browser_set_scope(app, 0);
        ui_shell_layout(app);
    }
    static void draw()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        q_gui_draw(app->gui);
    }
    /* A folder of empty files with these names. */
    static std::string folder_of(const std::string &name, const std::vector<std::string> &files)
    {
        std::string dir = test_make_dir(name);
        for (const std::string &f : files) test_write_file(dir + "/" + f, "x");
        return dir;
    }
    static int64_t row_of(const std::string &path)
    {
        int64_t id = 0;
        catalog_file_id(app->catalog, path.c_str(), &id);
        return id;
    }
    static void set_combo(int which, int item)
    {
        q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(which), item);
        ui_browser_refresh(app);
    }
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (int i = 0; i < ui_browser_count(); i++) {
            std::string p = ui_browser_item_path(i);
            out.push_back(p.substr(p.rfind('/') + 1));
        }
        return out;
    }
    /* The mean R, G, B over a rectangle of the last snapshot(). */
    static std::array<double, 3> mean(float x, float y, float w, float h)
    {
        double sum[3] = {0, 0, 0};
        long n = 0;
        for (int py = (int)y; py < (int)(y + h); py++)
            for (int px = (int)x; px < (int)(x + w); px++) {
                if (px < 0 || py < 0 || px >= shot_w || py >= shot_h) continue;
                const unsigned char *p = &shot[((size_t)py * shot_w + px) * 4];
                for (int c = 0; c < 3; c++) sum[c] += p[c];
                n++;
            }
        if (!n) return {-1, -1, -1};
        return {sum[0] / n, sum[1] / n, sum[2] / n};
    }
    /* Draws a frame and keeps its pixels for mean(). */
    static void snapshot()
    {
        draw();
        read_back();
    }
    /* Keeps the pixels of what is drawn now for mean(). */
    static void read_back()
    {
        ALLEGRO_BITMAP *back = al_get_backbuffer(display);
        shot_w = al_get_bitmap_width(back);
        shot_h = al_get_bitmap_height(back);
        shot.assign((size_t)shot_w * shot_h * 4, 0);
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(back, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        if (!lr) return;
        for (int y = 0; y < shot_h; y++)
            memcpy(&shot[(size_t)y * shot_w * 4], (const unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch,
                   (size_t)shot_w * 4);
        al_unlock_bitmap(back);
    }
    /* The box of what is drawn in a rectangle of the last snapshot(): the
     * first and last columns and rows holding a pixel far from the colour
     * around; left above right when nothing is. */
    struct Ink {
        int left = 1, right = 0, top = 1, bottom = 0;
        int width() const { return right >= left ? right - left + 1 : 0; }
        int height() const { return bottom >= top ? bottom - top + 1 : 0; }
    };
    static Ink ink_box(float x, float y, float w, float h, std::array<int, 3> around)
    {
        Ink ink;
        bool any = false;
        for (int py = (int)y; py < (int)(y + h); py++)
            for (int px = (int)x; px < (int)(x + w); px++) {
                if (px < 0 || py < 0 || px >= shot_w || py >= shot_h) continue;
                const unsigned char *p = &shot[((size_t)py * shot_w + px) * 4];
                if (abs(p[0] - around[0]) + abs(p[1] - around[1]) + abs(p[2] - around[2]) < 60) continue;
                if (!any) ink = Ink{px, px, py, py};
                any = true;
                ink.left = std::min(ink.left, px);
                ink.right = std::max(ink.right, px);
                ink.top = std::min(ink.top, py);
                ink.bottom = std::max(ink.bottom, py);
            }
        return ink;
    }
    static int ink_width(float x, float y, float w, float h, std::array<int, 3> around)
    {
        return ink_box(x, y, w, h, around).width();
    }
    /* The width the context's font gives a text. */
    static int text_width(const std::string &text) { return al_get_text_width(app->font, text.c_str()); }
    /* The ink of cell i's placeholder words, the line they stand on. */
    static int placeholder_ink(int i)
    {
        float cx, cy, w, h, gap;
        if (ui_browser_cell_centre(i, &cx, &cy) != 1) return -1;
        ui_browser_cell_size(&w, &h, &gap);
        const float line = (float)al_get_font_line_height(app->font);
        return ink_width(cx - w / 2 + 1, cy - 6 - line / 2, w - 2, line,
                         rgb(ui_theme_current()->colours[UI_COLOUR_SURFACE]));
    }
    static int index_of(const std::string &path)
    {
        for (int i = 0; i < ui_browser_count(); i++)
            if (path == ui_browser_item_path(i)) return i;
        return -1;
    }
    /* The status line with the cursor on entry i. */
    static std::string status_at(int i)
    {
        settle();
        int at = 0;
        CATALOG_ENTRY e;
        if (ui_browser_cursor_entry(&at, &e) != 1) at = 0;
        ui_browser_move_cursor(i - at, 0);
        ui_browser_update_status();
        return ui_browser_status_text();
    }
    static inline std::vector<unsigned char> shot;
    static inline int shot_w = 0, shot_h = 0;
};

/* Takes the rights to pass over file permissions off the calling thread
 * while it lives, so that a test run as root meets a folder's permissions
 * as its owner would; they stay permitted and come back at the end. */
class WithoutOverride {
public:
    WithoutOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct data[2];
        memcpy(data, saved_, sizeof data);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap >> 5].effective &= ~(1u << (cap & 31));
        dropped_ = syscall(SYS_capset, &header_, data) == 0;
    }
    ~WithoutOverride()
    {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    bool dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_;
    __user_cap_data_struct saved_[2];
    bool dropped_ = false;
};

// ---- pure parts ----

TEST(BrowserText, RangesAndExposureLines)
{
    struct {
        const char *text;
        int read;
        double lo, hi;
    } const ranges[] = {{"400-1600", 1, 400, 1600}, {"400", 1, 400, 400}, {"-1600", 1, 0, 1600},
                        {"400-", 1, 400, 0},        {"  800", 1, 800, 800}, {"iso", 0, 0, 0},
                        {"", 0, 0, 0},              {"0.001-1", 1, 0.001, 1}};
    for (const auto &r : ranges) {
        double lo = -7, hi = -7;
        EXPECT_EQ(ui_browser_parse_range(r.text, &lo, &hi), r.read) << r.text;
        EXPECT_DOUBLE_EQ(lo, r.lo) << r.text;
        EXPECT_DOUBLE_EQ(hi, r.hi) << r.text;
    }
    struct {
        float iso, f, t;
        const char *line;
    } const lines[] = {{100, 2.8f, 1 / 250.0f, "ISO 100  f/2.8  1/250s"},
                       {0, 8, 2, "f/8.0  2s"},
                       {0, 0, 30, "30s"},
                       {3200, 0, 0, "ISO 3200"},
                       {0, 0, 0, ""}};
    for (const auto &l : lines) {
        char out[64] = "junk";
        ui_browser_format_exposure(l.iso, l.f, l.t, out, sizeof out);
        EXPECT_STREQ(out, l.line);
    }
    char small[8];
    ui_browser_format_exposure(100, 2.8f, 1 / 250.0f, small, sizeof small);
    EXPECT_STREQ(small, "ISO 100");
}

// ---- before the build ----

class BrowserBeforeBuild : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(false); }
    static void TearDownTestSuite() { stop(); }
};

TEST_F(BrowserBeforeBuild, EveryQueryAnswersNothing)
{
    EXPECT_EQ(ui_browser_count(), 0);
    EXPECT_EQ(ui_browser_grid_scrollbar(), -1);
    EXPECT_EQ(ui_browser_search_field(), -1);
    EXPECT_EQ(ui_browser_size_slider(), -1);
    EXPECT_EQ(ui_browser_grid_columns(), 0);
    EXPECT_EQ(ui_browser_selection_count(0), 0);
    EXPECT_EQ(ui_browser_tree_selected(), nullptr);
    EXPECT_EQ(ui_browser_cursor_path(), nullptr);
    EXPECT_EQ(ui_browser_strip_min_width(app), 0.0f);
    EXPECT_EQ(ui_browser_open_folder(app, "/tmp"), -1);
    EXPECT_EQ(ui_browser_tick(app), 0);
    EXPECT_STREQ(ui_browser_status_text(), "");
}

// ---- build, cells and the size strip ----

// ---- built, nothing open yet ----

class BrowserNothingOpen : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
};

TEST_F(BrowserNothingOpen, TheStatusLineAsksForAFolder)
{
    EXPECT_EQ(ui_browser_count(), 0);
    EXPECT_STREQ(ui_browser_status_text(), "No folder open. Pick one in the folder column on the left.");
}

TEST_F(BrowserTest, ASecondBuildIsRefusedAndTheFirstKeepsWorking)
{
    const std::string dir = folder_of("built-once", {"one.jpg", "two.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 2);
    settle();
    ui_browser_update_status();
    const int search = ui_browser_search_field();
    LogCapture log;
    EXPECT_EQ(ui_browser_build(app, 0), -1);
    EXPECT_TRUE(log.has_message("ui_browser_build called twice")) << log.text();
    /* the first build's widgets, folder and status line are as they were */
    EXPECT_GE(search, 0);
    EXPECT_EQ(ui_browser_search_field(), search);
    EXPECT_EQ(std::string(ui_browser_status_text()), dir + " | 1 of 2 | one.jpg");
    q_gui_textarea_set_text(app->gui, search, "two");
    ui_browser_refresh(app);
    EXPECT_EQ(names(), (std::vector<std::string>{"two.jpg"}));
}

TEST_F(BrowserTest, CellsFollowTheEdgeTheShareAndTheScale)
{
    float w, h, gap;
    ui_browser_cell_size(&w, &h, &gap);
    EXPECT_FLOAT_EQ(w, 179.2f);
    EXPECT_FLOAT_EQ(h, 213.2f);
    EXPECT_FLOAT_EQ(gap, 8.0f);
    app->ui_scale = 2;
    ui_browser_cell_size(&w, &h, &gap);
    EXPECT_FLOAT_EQ(w, 358.4f);
    EXPECT_FLOAT_EQ(h, 426.4f);
    EXPECT_FLOAT_EQ(gap, 16.0f);
    app->ui_scale = 1;
    EXPECT_EQ(ui_browser_thumb_px(app), 512);
    app->ui_scale = 1.5f;
    EXPECT_EQ(ui_browser_thumb_px(app), 768);
    app->ui_scale = 1;
}

TEST_F(BrowserTest, CtrlAndTheWheelOverTheGridResizeTheCells)
{
    float gx, gy, gw, gh;
    ASSERT_EQ(ui_browser_grid_rect(&gx, &gy, &gw, &gh), 1);
    auto notch = [&](int dz, bool ctrl) {
        ALLEGRO_EVENT ev = {};
        if (ctrl) {
            ev.type = ALLEGRO_EVENT_KEY_DOWN;
            ev.keyboard.keycode = ALLEGRO_KEY_LCTRL;
            ev.keyboard.display = display;
            q_gui_process_event(app->gui, &ev);
        }
        ev = {};
        ev.type = ALLEGRO_EVENT_MOUSE_AXES;
        ev.mouse.x = (int)(gx + gw / 2);
        ev.mouse.y = (int)(gy + gh / 2);
        ev.mouse.dz = dz;
        ev.mouse.display = display;
        q_gui_process_event(app->gui, &ev);
        if (ctrl) {
            ev = {};
            ev.type = ALLEGRO_EVENT_KEY_UP;
            ev.keyboard.keycode = ALLEGRO_KEY_LCTRL;
            ev.keyboard.display = display;
            q_gui_process_event(app->gui, &ev);
        }
    };
    struct {
        int from, dz, notches, to;
    } const cases[] = {{35, -1, 1, 30}, {10, -1, 1, 10}, {90, 1, 5, 100}, {50, 1, 1, 55}};
    for (const auto &c : cases) {
        ui_browser_set_grid_size(app, c.from);
        for (int i = 0; i < c.notches; i++) notch(c.dz, true);
        EXPECT_EQ(app->settings.grid_size, c.to) << c.from;
        EXPECT_DOUBLE_EQ(q_gui_slider_get_value(app->gui, ui_browser_size_slider()), c.to);
    }
    /* without Ctrl the wheel scrolls and leaves the size alone */
    ui_browser_set_grid_size(app, 35);
    notch(-1, false);
    EXPECT_EQ(app->settings.grid_size, 35);
}

TEST_F(BrowserTest, TheSizeStripNeedsRoomAndGoesUnderTheLabelWhenNarrow)
{
    const int label = ui_browser_size_label(), slider = ui_browser_size_slider();
    ui_browser_layout(app, 400, 100, 600, 60);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, label));
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, slider));
    ui_browser_layout(app, 400, 100, 600, 500);
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, slider));
    const auto wide = rect(slider);
    EXPECT_FLOAT_EQ(wide[1], 100 + 500 - 33 + 3); /* one row of 33 at the bottom */
    EXPECT_LE(wide[2], 192.0f);
    ui_browser_layout(app, 400, 100, 150, 500);
    const auto narrow = rect(slider);
    EXPECT_FLOAT_EQ(narrow[1], 100 + 500 - 63 + 33); /* the second row of a 63 strip */
    EXPECT_FLOAT_EQ(narrow[0], 406.0f);
    EXPECT_GT(ui_browser_strip_min_width(app), 72.0f);
    ui_shell_layout(app);
}

// ---- the query and the filters ----

TEST_F(BrowserTest, RatingFiltersStacksAndTheCursor)
{
    std::string dir = folder_of("rated", {"r0.jpg", "r1.jpg", "r2.jpg", "r3.jpg", "r4.jpg", "r5.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 6);
    settle(); /* the folder's index jobs are done: the status line says no "reading..." */
    unrate_catalog(); /* the smart collection below spans every folder */
    for (int r = 0; r <= 5; r++)
        ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/r" + std::to_string(r) + ".jpg"), r), 0);
    struct {
        int item;
        std::vector<std::string> shown;
    } const cases[] = {{6, {"r0.jpg"}},
                       {3, {"r3.jpg", "r4.jpg", "r5.jpg"}},
                       {5, {"r5.jpg"}},
                       {8, {"r0.jpg", "r1.jpg", "r2.jpg"}},
                       {0, {"r0.jpg", "r1.jpg", "r2.jpg", "r3.jpg", "r4.jpg", "r5.jpg"}}};
    for (const auto &c : cases) {
        set_combo(1, c.item);
        EXPECT_EQ(names(), c.shown) << c.item;
    }
    /* the cursor stays on its photograph while it matches, else goes first */
    ui_browser_choose(app, 4, 0, 0);
    set_combo(1, 3);
    EXPECT_STREQ(ui_browser_cursor_path(), (dir + "/r4.jpg").c_str());
    set_combo(1, 5);
    EXPECT_STREQ(ui_browser_cursor_path(), (dir + "/r5.jpg").c_str());
    set_combo(1, 6);
    EXPECT_STREQ(ui_browser_cursor_path(), (dir + "/r0.jpg").c_str());
    EXPECT_EQ(ui_browser_find(row_of(dir + "/r5.jpg"), 0), -1);
    EXPECT_EQ(std::string(ui_browser_status_text()), dir + " | 1 of 1 (5 hidden) | r0.jpg");
    set_combo(1, 0);

    /* a smart collection of 3 stars and up: the combo wins where it is set */
    CATALOG_FILTER rule;
    catalog_filter_init(&rule);
    rule.min_rating = 3;
    char text[256];
    catalog_filter_to_rule(&rule, text, sizeof text);
    int64_t good = 0;
    ASSERT_EQ(catalog_collection_create(app->catalog, "Good", 1, text, &good), 0);
    ui_browser_load_collections(app);
    set_combo(0, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"r3.jpg", "r4.jpg", "r5.jpg"}));
    set_combo(1, 5);
    EXPECT_EQ(names(), (std::vector<std::string>{"r5.jpg"}));
    set_combo(1, 0);
    ui_browser_set_scope(app, 0);

    /* a stack of three: folded under its top, or open */
    const int64_t ids[3] = {row_of(dir + "/r1.jpg"), row_of(dir + "/r2.jpg"), row_of(dir + "/r3.jpg")};
    ASSERT_EQ(catalog_stack(app->catalog, ids, 3, ids[0]), 0);
    ui_browser_refresh(app);
    EXPECT_EQ(names(), (std::vector<std::string>{"r0.jpg", "r1.jpg", "r4.jpg", "r5.jpg"}));
    int folded = 0;
    EXPECT_EQ(ui_browser_item_stack(1, &folded), 3);
    EXPECT_EQ(folded, 1);
    ui_browser_open_stack(app, ids[0], 1);
    EXPECT_EQ(ui_browser_count(), 6);
    EXPECT_EQ(ui_browser_item_stack(1, &folded), 3);
    EXPECT_EQ(folded, 0);
    ui_browser_open_stack(app, ids[0], 0);
    /* its top filtered out: the members show on their own */
    set_combo(1, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"r2.jpg", "r3.jpg", "r4.jpg", "r5.jpg"}));
    for (int i = 0; i < ui_browser_count(); i++) EXPECT_EQ(ui_browser_item_stack(i, nullptr), 0);
    set_combo(1, 0);
    ASSERT_EQ(catalog_unstack(app->catalog, ids[0]), 0);
    ASSERT_EQ(catalog_collection_delete(app->catalog, good), 0);
    ui_browser_load_collections(app);
}

TEST_F(BrowserTest, EveryFolderShowsTheFirstFiveThousand)
{
    std::string dir = folder_of("many-here", {"only.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    int64_t other = 0;
    ASSERT_EQ(catalog_folder_id(app->catalog, "/nowhere/many", &other), 0);
    ASSERT_EQ(catalog_begin(app->catalog), 0);
    for (int i = 0; i < 6000; i++) {
        CATALOG_ENTRY e = {};
        e.folder_id = other;
        snprintf(e.name, sizeof e.name, "m%05d.jpg", i);
        ASSERT_EQ(catalog_put(app->catalog, &e), 0);
    }
    ASSERT_EQ(catalog_commit(app->catalog), 0);
    ui_browser_set_scope(app, 1);
    EXPECT_EQ(ui_browser_count(), 5000);
    EXPECT_NE(std::string(ui_browser_status_text()).find("All folders | 1 of 5000 (the first ones) | "),
              std::string::npos)
        << ui_browser_status_text();
    EXPECT_EQ(ui_browser_selection_count(1), 5000);
    ui_browser_set_scope(app, 0);
    EXPECT_EQ(ui_browser_count(), 1);
    ASSERT_EQ(catalog_prune(app->catalog, other, nullptr, 0), 0);
    settle();
}

TEST_F(BrowserTest, StatusTextsNameTheCursorItsCopyAndTheChoice)
{
    std::string dir = folder_of("status", {"a.jpg", "b.jpg"});
    const std::string a = dir + "/a.jpg";
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    ASSERT_EQ(sidecar_write_edit(a.c_str(), &edit), 0);
    ASSERT_GE(sidecar_version_duplicate(a.c_str(), 0, "second"), 0);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 2);
    ASSERT_EQ(ui_browser_count(), 3); /* the file, its copy and the other file */
    CATALOG_ENTRY e;
    ASSERT_EQ(catalog_get(app->catalog, row_of(a), &e), 0);
    e.iso = 100;
    e.aperture = 2.8;
    e.shutter = 1.0 / 250;
    ASSERT_EQ(catalog_put_metadata(app->catalog, &e), 0);
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_count(), 3);
    settle();
    ui_browser_update_status();
    EXPECT_EQ(std::string(ui_browser_status_text()), dir + " | 1 of 3 | a.jpg | ISO 100  f/2.8  1/250s");
    ui_browser_choose_version(app, ui_browser_item_path(1), 1);
    EXPECT_EQ(std::string(ui_browser_status_text()),
              dir + " | 2 of 3 | a.jpg (copy 1) | ISO 100  f/2.8  1/250s | 1 selected");
    /* a file with a copy is one path; a chosen copy alone gives its path */
    const char *paths[8];
    EXPECT_EQ(ui_browser_list_paths(paths, 8), 2);
    EXPECT_EQ(ui_browser_chosen_paths(app, paths, 8), 1);
    EXPECT_STREQ(paths[0], a.c_str());
    EXPECT_EQ(ui_browser_selection_count(0), 1);
    EXPECT_EQ(ui_browser_selection_count(1), 3);
    set_combo(9, 0);
    q_gui_textarea_set_text(app->gui, ui_browser_search_field(), "nothing-like-it");
    ui_browser_refresh(app);
    EXPECT_EQ(std::string(ui_browser_status_text()), dir + " | nothing matches the filter (3 hidden)");
    EXPECT_EQ(ui_browser_selection_count(0), 0);
}

// ---- opening folders ----

/* Another folder opens on its first photograph, even when the folder left
 * had its cursor on a photograph of a name this one holds too; a refresh
 * of the same folder keeps the cursor on its photograph. */
TEST_F(BrowserTest, AnotherFolderOpensOnItsFirstPhotographNotOnALikeName)
{
    const std::string one = folder_of("one", {"b.jpg", "c.jpg"}), two = folder_of("two", {"a.jpg", "b.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, one.c_str()), 2);
    ASSERT_STREQ(ui_browser_cursor_path(), (one + "/b.jpg").c_str());
    ASSERT_EQ(ui_browser_open_folder(app, two.c_str()), 2);
    EXPECT_STREQ(ui_browser_cursor_path(), (two + "/a.jpg").c_str());
    ui_browser_move_cursor(1, 0);
    ASSERT_STREQ(ui_browser_cursor_path(), (two + "/b.jpg").c_str());
    ui_browser_refresh(app);
    EXPECT_STREQ(ui_browser_cursor_path(), (two + "/b.jpg").c_str());
}

TEST_F(BrowserTest, OpeningRecordsThePhotographsAndForgetsOnlyWhatIsGone)
{
    std::string dir = folder_of("photos", {"a.CR2", "b.jpg", "notes.txt", "c.dng"});
    mkdir((dir + "/sub.jpg").c_str(), 0755);
    LogCapture log(5);
    ASSERT_EQ(ui_browser_open_folder(app, (dir + "/").c_str()), 3);
    EXPECT_TRUE(log.has_message("folder " + dir + ": 3 file(s)")) << log.text();
    EXPECT_EQ(std::string(ui_browser_folder()), dir);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.CR2", "b.jpg", "c.dng"}));
    EXPECT_EQ(std::string(app->settings.last_folder), dir);
    EXPECT_STREQ(ui_browser_tree_selected_path(), dir.c_str());
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/b.jpg"), 4), 0);

    /* relative to the working folder; a file removed outside loses its row */
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((dir + "/..").c_str()), 0);
    unlink((dir + "/a.CR2").c_str());
    EXPECT_EQ(ui_browser_open_folder(app, "photos"), 2);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(std::string(ui_browser_folder()), dir);
    EXPECT_EQ(names(), (std::vector<std::string>{"b.jpg", "c.dng"}));
    EXPECT_EQ(row_of(dir + "/a.CR2"), 0);
    CATALOG_ENTRY e;
    ASSERT_EQ(catalog_get(app->catalog, row_of(dir + "/b.jpg"), &e), 0);
    EXPECT_EQ(e.rating, 4);
    EXPECT_EQ(ui_browser_open_folder(app, (dir + "/missing").c_str()), -1);
}

/* A row goes only when its name is gone from the listing: a link whose
 * target is away and a link that leads to itself are still listed, so they
 * keep their ratings, and the view says why they cannot be read. */
TEST_F(BrowserTest, ANameStillListedKeepsItsRowsWhenItsFileCannotBeExamined)
{
    std::string dir = folder_of("unexaminable", {"a.jpg", "loop_nopreview.jpg"});
    const std::string away = test_make_dir("unexaminable-card") + "/target.jpg";
    ASSERT_TRUE(test_write_file(away, "x"));
    const std::string link = dir + "/link_nopreview.jpg", loop = dir + "/loop_nopreview.jpg";
    ASSERT_EQ(symlink(away.c_str(), link.c_str()), 0);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 3);
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(link), 4), 0);
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(loop), 2), 0);
    ASSERT_EQ(unlink(away.c_str()), 0);
    ASSERT_EQ(unlink(loop.c_str()), 0);
    ASSERT_EQ(symlink("loop_nopreview.jpg", loop.c_str()), 0);

    LogCapture log(7);
    EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    EXPECT_EQ(log.text().find("gone from folder"), std::string::npos) << log.text();
    EXPECT_TRUE(log.has_message(link + " cannot be read: no such file or directory")) << log.text();
    EXPECT_TRUE(log.has_message(loop + " cannot be read: too many levels of symbolic links")) << log.text();
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "link_nopreview.jpg", "loop_nopreview.jpg"}));
    CATALOG_ENTRY e;
    ASSERT_EQ(catalog_get(app->catalog, row_of(link), &e), 0);
    EXPECT_EQ(e.rating, 4);
    ASSERT_EQ(catalog_get(app->catalog, row_of(loop), &e), 0);
    EXPECT_EQ(e.rating, 2);
    EXPECT_EQ(status_at(0), dir + " | 1 of 3 | a.jpg");
    EXPECT_EQ(status_at(1), dir + " | 2 of 3 | link_nopreview.jpg cannot be read: no such file or directory");
    EXPECT_EQ(status_at(2), dir + " | 3 of 3 | loop_nopreview.jpg cannot be read: too many levels of symbolic links");
    /* the cells say it in words where the picture would be */
    draw();
    settle();
    snapshot();
    EXPECT_NEAR(placeholder_ink(1), text_width("cannot be read"), 3);
    EXPECT_NEAR(placeholder_ink(2), text_width("cannot be read"), 3);

    /* back online: the same rows, read as usual again */
    ASSERT_TRUE(test_write_file(away, "x"));
    EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 2);
    EXPECT_EQ(status_at(1), dir + " | 2 of 3 | link_nopreview.jpg");
    ASSERT_EQ(catalog_get(app->catalog, row_of(link), &e), 0);
    EXPECT_EQ(e.rating, 4);
    /* really gone from the listing: then the row goes */
    ASSERT_EQ(unlink(loop.c_str()), 0);
    log.clear();
    EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 2);
    EXPECT_NE(log.text().find("catalog: 1 file(s) gone from folder"), std::string::npos) << log.text();
    EXPECT_EQ(row_of(loop), 0);
}

/* Reads a folder being opened as readdir does until it has handed over
 * names (other than "." and "..") entries, then fails as a failing disk
 * does; the plain listing comes back when it goes. */
class FailingListing {
public:
    explicit FailingListing(int names)
    {
        left_ = names;
        _ui_browser_set_listing(next);
    }
    ~FailingListing() { _ui_browser_set_listing(nullptr); }

private:
    static struct dirent *next(DIR *dir)
    {
        if (left_ <= 0) {
            errno = EIO;
            return nullptr;
        }
        struct dirent *e = readdir(dir);
        if (e && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) left_--;
        return e;
    }
    static inline int left_ = 0;
};

/* Only a listing read whole tells which names are gone: one that fails
 * part-way keeps the rows of the names it did not reach, and a folder
 * whose listing fails before any name says so. */
TEST_F(BrowserTest, AListingThatFailsPartWayKeepsEveryRow)
{
    std::string dir = folder_of("failing-disk", {"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 3);
    const char *const files[] = {"a.jpg", "b.jpg", "c.jpg"};
    for (int i = 0; i < 3; i++) ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/" + files[i]), i + 1), 0);
    {
        FailingListing failing(1);
        LogCapture log(7);
        EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
        EXPECT_TRUE(log.has_message("folder " + dir + " could not be read whole: input/output error; its catalog "
                                    "rows are kept"))
            << log.text();
        EXPECT_EQ(log.text().find("gone from folder"), std::string::npos) << log.text();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    for (int i = 0; i < 3; i++) {
        CATALOG_ENTRY e;
        ASSERT_EQ(catalog_get(app->catalog, row_of(dir + "/" + files[i]), &e), 0) << files[i];
        EXPECT_EQ(e.rating, i + 1) << files[i];
    }

    /* read whole again: a name really gone loses its row, the others
     * keep theirs */
    ASSERT_EQ(unlink((dir + "/c.jpg").c_str()), 0);
    EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(row_of(dir + "/c.jpg"), 0);
    CATALOG_ENTRY e;
    ASSERT_EQ(catalog_get(app->catalog, row_of(dir + "/b.jpg"), &e), 0);
    EXPECT_EQ(e.rating, 2);

    /* a folder never opened before whose listing fails at once */
    std::string fresh = folder_of("failing-disk-new", {"d.jpg"});
    {
        FailingListing failing(0);
        EXPECT_EQ(ui_browser_open_folder(app, fresh.c_str()), 0);
    }
    EXPECT_EQ(ui_browser_count(), 0);
    EXPECT_EQ(std::string(ui_browser_status_text()),
              fresh + " | this folder could not be read whole: input/output error");
}

/* A folder that can be listed but not searched (read without execute
 * permission) keeps every row and says so instead of "Nothing here matches
 * the filter"; the rating is there again once the permission is back. */
TEST_F(BrowserTest, AFolderThatCannotBeSearchedKeepsItsRowsAndSaysSo)
{
    std::string dir = folder_of("noexec", {"inside_nopreview.jpg"});
    std::string fresh = folder_of("noexec-new", {"never_nopreview.jpg"});
    const std::string inside = dir + "/inside_nopreview.jpg";
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(inside), 3), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0600), 0);
    ASSERT_EQ(chmod(fresh.c_str(), 0600), 0);
    {
        WithoutOverride user;
        if (!user.dropped()) {
            chmod(dir.c_str(), 0755);
            chmod(fresh.c_str(), 0755);
            GTEST_SKIP() << "the rights to pass over file permissions cannot be taken off this thread";
        }
        LogCapture log(7);
        EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 0);
        EXPECT_TRUE(log.has_message("folder " + dir + " cannot be searched: permission denied")) << log.text();
        EXPECT_EQ(log.text().find("gone from folder"), std::string::npos) << log.text();
        EXPECT_EQ(names(), (std::vector<std::string>{"inside_nopreview.jpg"}));
        EXPECT_EQ(status_at(0), dir + " | 1 of 1 | inside_nopreview.jpg cannot be read: permission denied");
        draw();
        settle();
        snapshot();
        EXPECT_NEAR(placeholder_ink(0), text_width("cannot be read"), 3);
        float cx, cy, w, h, gap;
        ASSERT_EQ(ui_browser_cell_centre(0, &cx, &cy), 1);
        ui_browser_cell_size(&w, &h, &gap);
        const float x0 = cx - w / 2, y0 = cy - w / 2, p = 11;
        for (int n = 0; n < 5; n++) /* three bright stars, two dim */
            EXPECT_EQ(mean(x0 + 4 + p / 2 + n * p - 1, y0 + w + 22 - 1, 2, 2),
                      n < 3 ? triple(235, 200, 90) : triple(70, 70, 76))
                << n;

        /* a folder never opened before: no row to show, and the words say
         * why, on one line in a grid wide enough, on more inside a narrow
         * one, never over the folder column */
        EXPECT_EQ(ui_browser_open_folder(app, fresh.c_str()), 0);
        EXPECT_EQ(ui_browser_count(), 0);
        EXPECT_EQ(std::string(ui_browser_status_text()), fresh + " | this folder cannot be searched: permission denied");
        const auto back = rgb(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        const std::string words = "This folder cannot be searched: permission denied";
        const float line = (float)al_get_font_line_height(app->font);
        {
            /* the pointer off the grid, so no hint box stands over it */
            ALLEGRO_EVENT ev = {};
            ev.type = ALLEGRO_EVENT_MOUSE_AXES;
            ev.mouse.x = 2;
            ev.mouse.y = 2;
            ev.mouse.display = display;
            q_gui_process_event(app->gui, &ev);
        }
        const float thumbs = app->settings.thumbs;
        app->settings.thumbs = app->settings.folders + 0.6f;
        ui_shell_layout(app);
        float gx, gy, gw, gh;
        ASSERT_EQ(ui_browser_grid_rect(&gx, &gy, &gw, &gh), 1);
        ASSERT_GT(gw, text_width(words) + 20);
        snapshot();
        Ink ink = ink_box(gx, gy + gh / 2 - 2 * line, gw, 4 * line, back);
        EXPECT_NEAR(ink.width(), text_width(words), 3);
        EXPECT_LE(ink.height(), line);
        app->settings.thumbs = thumbs;
        ui_shell_layout(app);
        ASSERT_EQ(ui_browser_grid_rect(&gx, &gy, &gw, &gh), 1);
        ASSERT_LT(gw, text_width(words));
        snapshot();
        ink = ink_box(gx, gy + gh / 2 - 3 * line, gw, 6 * line, back);
        EXPECT_GE(ink.left, gx + 4);
        EXPECT_LE(ink.right, gx + gw - 4);
        EXPECT_GT(ink.height(), line);
    }
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(fresh.c_str(), 0755), 0);
    EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    CATALOG_ENTRY e;
    ASSERT_EQ(catalog_get(app->catalog, row_of(inside), &e), 0);
    EXPECT_EQ(e.rating, 3);
    EXPECT_EQ(status_at(0), dir + " | 1 of 1 | inside_nopreview.jpg");
}

/* Every name the file system allows is listed and recorded whole (255
 * bytes), and names whose bytes are not UTF-8 show with those bytes
 * escaped, so two of them are told apart, while every path the grid hands
 * on is the true one. */
TEST_F(BrowserTest, NamesOfEveryLengthAndByteAreListedWholeAndShownApart)
{
    const std::string jpg = std::string(251, 'a') + ".jpg", cr2 = std::string(251, 'b') + ".CR2";
    const std::string ff = "\xff_nopreview.jpg", fe = "\xfe_nopreview.jpg";
    std::string dir = folder_of("every-name", {jpg, cr2, ff, fe});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 4);
    for (const std::string &name : {jpg, cr2, ff, fe}) {
        SCOPED_TRACE(name);
        ASSERT_GE(index_of(dir + "/" + name), 0);
        ASSERT_NE(row_of(dir + "/" + name), 0);
    }
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/" + jpg), 5), 0);
    ui_browser_refresh(app);
    const int at = index_of(dir + "/" + jpg);
    /* the status text holds the name whole; the status line's title gives
     * way in its name's middle, to its room: its end shows */
    EXPECT_EQ(status_at(at), dir + " | " + std::to_string(at + 1) + " of 4 | " + jpg);
    app->view = 0;
    ui_shell_refresh_status(app);
    const std::string shown = q_gui_label_get_text(app->gui, ui_shell_label(0));
    EXPECT_EQ(shown.rfind(dir + " | " + std::to_string(at + 1) + " of 4 | aaa", 0), 0u) << shown;
    EXPECT_NE(shown.find("a...a"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 8), "aaaa.jpg") << shown;
    EXPECT_EQ(q_gui_label_fits(app->gui, ui_shell_label(0), nullptr, nullptr), 1) << shown;
    CATALOG_ENTRY e;
    ASSERT_EQ(ui_browser_cursor_entry(nullptr, &e), 1);
    EXPECT_EQ(std::string(e.name), jpg);
    EXPECT_EQ(e.rating, 5);
    EXPECT_EQ(status_at(index_of(dir + "/" + ff)),
              dir + " | " + std::to_string(index_of(dir + "/" + ff) + 1) + " of 4 | \\xff_nopreview.jpg");
    EXPECT_EQ(status_at(index_of(dir + "/" + fe)),
              dir + " | " + std::to_string(index_of(dir + "/" + fe) + 1) + " of 4 | \\xfe_nopreview.jpg");
    /* the caption draws the escaped name */
    draw();
    settle();
    snapshot();
    float cx, cy, w, h, gap;
    ASSERT_EQ(ui_browser_cell_centre(index_of(dir + "/" + ff), &cx, &cy), 1);
    ui_browser_cell_size(&w, &h, &gap);
    ASSERT_GE(w, 128);
    EXPECT_NEAR(ink_width(cx - w / 2 + 1, cy + w / 2 + 4, w - 32, 14,
                          rgb(ui_theme_current()->colours[UI_COLOUR_CONTROL])),
                text_width("\\xff_nopreview.jpg"), 3);
    /* opened again, nothing is taken for gone */
    LogCapture log(7);
    EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 4);
    EXPECT_EQ(log.text().find("gone from folder"), std::string::npos) << log.text();
    ASSERT_EQ(catalog_get(app->catalog, row_of(dir + "/" + jpg), &e), 0);
    EXPECT_EQ(e.rating, 5);
}

/* A caption too long for its cell gives way in its middle and ends
 * before the pick mark beside it, as a short one is drawn whole. */
TEST_F(BrowserTest, ALongCaptionGivesWayInItsMiddleBeforeThePickMark)
{
    const std::string long_name =
        "2003-05-12_18-30-45_Canon_PowerShot_G2_studio_session_in_the_mountains_0001_nopreview.jpg";
    std::string dir = folder_of("long-captions", {long_name, "short_nopreview.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 2);
    const int picked = index_of(dir + "/" + long_name), plain = index_of(dir + "/short_nopreview.jpg");
    ASSERT_EQ(catalog_set_flag(app->catalog, row_of(dir + "/" + long_name), 1), 0);
    ui_browser_refresh(app);
    draw();
    settle();
    snapshot();
    float cx, cy, w, h, gap;
    ui_browser_cell_size(&w, &h, &gap);
    ASSERT_GE(w, 128);
    const auto control = rgb(ui_theme_current()->colours[UI_COLOUR_CONTROL]);
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    ASSERT_EQ(ui_browser_cell_centre(picked, &cx, &cy), 1);
    /* the name's ink stops 4 pixels short of the mark at 30 from the right */
    const Ink name = ink_box(cx - w / 2 + 1, cy + w / 2 + 4 * s, w - 32 * s, 14 * s, control);
    ASSERT_GT(name.width(), 0);
    EXPECT_LE(name.right, (int)(cx + w / 2 - 34 * s)) << "the caption runs into the pick mark";
    char fitted[256];
    q_gui_text_fit(app->font, long_name.c_str(), w - 38 * s, Q_GUI_FIT_MIDDLE, fitted, sizeof fitted);
    EXPECT_NE(std::string(fitted).find("..."), std::string::npos) << fitted;
    EXPECT_EQ(std::string(fitted).substr(std::string(fitted).size() - 4), ".jpg") << fitted;
    EXPECT_NEAR(name.width(), text_width(fitted), 3);
    /* a name that fits is drawn whole */
    ASSERT_EQ(ui_browser_cell_centre(plain, &cx, &cy), 1);
    EXPECT_NEAR(ink_width(cx - w / 2 + 1, cy + w / 2 + 4 * s, w - 8 * s, 14 * s, control),
                text_width("short_nopreview.jpg"), 3);
}

/* A dated photograph's caption is its camera's clock, whatever the
 * computer's zone: 02:30 of the night the zone's clocks skip from 02:00 to
 * 03:00 is drawn as that day and 02:30 in Central Europe (east of UTC) and
 * in New York (west), each on its own night of change. The grid holds
 * those words as the interface font draws them. */
TEST_F(BrowserTest, ACaptionIsTheCamerasClockInEveryZone)
{
    const struct {
        const char *tz, *clock, *day;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-31T02:30:00", "2024-03-31"},
        {"EST5EDT,M3.2.0,M11.1.0", "2024-03-10T02:30:00", "2024-03-10"},
    };
    const std::string dir = folder_of("night-captions", {"night.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    ui_browser_set_caption_dates(app, 1);
    ui_browser_set_grid_size(app, 50); /* room for the day beside the clock */
    ui_shell_layout(app);
    const ALLEGRO_COLOR control = ui_theme_current()->colours[UI_COLOUR_CONTROL];
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        ScopedTimeZone tz(z.tz);
        int64_t clock = 0;
        ASSERT_EQ(meta_time_parse_clock(z.clock, &clock), 0);
        ASSERT_EQ(catalog_set_captured(app->catalog, row_of(dir + "/night.jpg"), clock), 0);
        ui_browser_refresh(app);
        settle();
        float gx, gy, gw, gh;
        ASSERT_EQ(ui_browser_grid_rect(&gx, &gy, &gw, &gh), 1);
        snapshot();
        const std::vector<unsigned char> grid = shot;
        /* whether the grid holds words: drawn alone on the caption's
         * colour, then looked for at every place of the grid */
        auto holds = [&](const char *words) {
            al_set_target_backbuffer(display);
            al_draw_filled_rectangle(0, 0, 480, 48, control);
            al_draw_text(app->font, ui_theme_current()->colours[UI_COLOUR_TEXT], 8, 8, ALLEGRO_ALIGN_LEFT, words);
            read_back();
            const Ink ink = ink_box(0, 0, 480, 48, rgb(control));
            auto at = [](const std::vector<unsigned char> &pixels, int x, int y, int c) {
                return (int)pixels[((size_t)y * shot_w + x) * 4 + c];
            };
            const int left = std::max(0, (int)gx), top = std::max(0, (int)gy);
            const int right = std::min(shot_w, (int)(gx + gw)), bottom = std::min(shot_h, (int)(gy + gh));
            for (int oy = top; ink.height() > 0 && oy + ink.height() <= bottom; oy++)
                for (int ox = left; ox + ink.width() <= right; ox++) {
                    bool same = true;
                    for (int y = 0; y < ink.height() && same; y++)
                        for (int x = 0; x < ink.width() && same; x++)
                            for (int c = 0; c < 3 && same; c++)
                                same = abs(at(grid, ox + x, oy + y, c) - at(shot, ink.left + x, ink.top + y, c)) <= 24;
                    if (same) return true;
                }
            return false;
        };
        EXPECT_TRUE(holds(z.day)) << "the caption does not show " << z.day;
        EXPECT_TRUE(holds("02:30:00")) << "the caption does not show 02:30:00";
    }
    ui_browser_set_caption_dates(app, 0);
    ui_browser_set_grid_size(app, 35);
}

TEST_F(BrowserTest, ASecondFolderStopsTheFirstOnesCacheTask)
{
    app->settings.cache_prefill = 1;
    std::string one = folder_of("cache-one", {"a.jpg", "b.jpg"}), two = folder_of("cache-two", {"c.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, one.c_str()), 2);
    int32_t first = 0;
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) == 0 && info.kind == TASK_CACHE && strcmp(info.title, "cache-one") == 0)
            first = info.id;
    }
    ASSERT_GT(first, 0);
    ASSERT_EQ(ui_browser_open_folder(app, two.c_str()), 1);
    /* stopped and cleared away, while the second folder's task runs */
    TASK_INFO info;
    if (task_info(first, &info) == 0) {
        EXPECT_EQ(info.state, TASK_STOPPED);
    }
    int second = 0;
    for (int i = 0; i < task_count(); i++)
        if (task_info_at(i, &info) == 0 && info.kind == TASK_CACHE && strcmp(info.title, "cache-two") == 0)
            second = info.id;
    EXPECT_GT(second, 0);
    app->settings.cache_prefill = 0;
    for (int i = 0; i < task_count(); i++)
        if (task_info_at(i, &info) == 0) task_stop(info.id);
    task_remove_finished();
}

// ---- the folder tree ----

TEST_F(BrowserTest, TheTreeListsFoldersInNaturalOrderAndRevealsFoldersOutsideHome)
{
    char roots[8][1024];
    const int n = ui_browser_tree_roots(roots, 8);
    ASSERT_GE(n, 2);
    EXPECT_EQ(std::string(roots[0]), test_home());
    EXPECT_STREQ(roots[1], "/");
    char rows[64][128];
    int depths[64];
    ASSERT_GE(ui_browser_tree_rows(rows, depths, 64), 2);
    EXPECT_NE(std::string(rows[0]).find("Home"), std::string::npos) << rows[0];
    EXPECT_EQ(depths[0], 0);

    std::string dir = test_make_dir("order");
    for (const char *sub : {"img10", "IMG2", "img1", ".hidden"}) mkdir((dir + "/" + sub).c_str(), 0755);
    ASSERT_GE(ui_browser_open_folder(app, dir.c_str()), 0);
    const int node = ui_browser_tree_reveal((dir + "/img1").c_str());
    ASSERT_GE(node, 0);
    const int count = ui_browser_tree_rows(rows, depths, 64);
    std::vector<std::string> kids;
    for (int i = 0; i < count; i++) {
        std::string t = rows[i];
        for (const char *k : {"img1", "IMG2", "img10", ".hidden"})
            if (t.size() >= strlen(k) && t.compare(t.size() - strlen(k), std::string::npos, k) == 0) kids.push_back(k);
    }
    EXPECT_EQ(kids, (std::vector<std::string>{"img1", "IMG2", "img10"}));

    /* a folder outside home comes under "/" */
    char outside[] = "/tmp/velt-tree-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    ASSERT_EQ(ui_browser_open_folder(app, outside), 0);
    EXPECT_STREQ(ui_browser_tree_selected_path(), outside);
    /* what the test revealed goes back out of the tree: the shared
     * temporary folder, which other processes change all the time, stays
     * folded for the tests after it (a folder on show removed would open
     * its parent, so home's folder is opened first) */
    ASSERT_GE(ui_browser_open_folder(app, dir.c_str()), 0);
    rmdir(outside);
    ui_browser_tree_reset();
}

/* Whether the folder tree shows the folder at this path below home
 * ("stamped/probe"): each part a row of its own, right under the row of the
 * part before it, from the Home row down. A row of the same name elsewhere
 * (under a folder other processes change, once revealed) never counts. */
bool shows(const std::string &below_home)
{
    std::vector<std::string> parts = {"Home"};
    for (size_t at = 0; at <= below_home.size();) {
        const size_t slash = std::min(below_home.find('/', at), below_home.size());
        parts.push_back(below_home.substr(at, slash - at));
        at = slash + 1;
    }
    static char rows[4096][128];
    static int depths[4096];
    const int n = ui_browser_tree_rows(rows, depths, 4096);
    size_t matched = 0; /* parts found so far, each under the one before */
    for (int i = 0; i < n && matched < parts.size(); i++) {
        if (depths[i] < (int)matched) return false; /* left the last match's children */
        if (depths[i] == (int)matched && parts[matched] == rows[i]) matched++;
    }
    return matched == parts.size();
}

/* A folder made in dir and removed at the next call: the shared
 * temporary folder or Downloads, changed on every look. */
struct BusyFolder {
    explicit BusyFolder(const std::string &in) : dir(in) {}
    std::string dir, last;
    int made = 0;
    void step()
    {
        if (!last.empty()) rmdir(last.c_str());
        last = dir + "/busy-" + std::to_string(++made);
        mkdir(last.c_str(), 0755);
    }
    ~BusyFolder()
    {
        if (!last.empty()) rmdir(last.c_str());
    }
};

double stepped_now = 0;
double stepped_clock(void)
{
    return stepped_now;
}

/* The browser's clock stepped by the test for as long as it lives. */
struct SteppedClock {
    explicit SteppedClock(double start)
    {
        stepped_now = start;
        _ui_browser_set_clock(stepped_clock);
    }
    ~SteppedClock() { _ui_browser_set_clock(nullptr); }
};

/* The tree looks at the disk after two seconds of its clock, so the test
 * steps that clock: how busy the machine is cannot move what it sees. */
TEST_F(BrowserTest, FoldersMadeAndRemovedOutsideShowWithinTwoSecondsOfIdleTime)
{
    std::string dir = test_make_dir("watched");
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    SteppedClock clock((double)wall.tv_sec + wall.tv_nsec / 1e9);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 0);
    ui_browser_tree_reveal(dir.c_str());
    /* an earlier look on the wall clock may lie less than two seconds back:
     * the steps below count from a look two seconds on */
    stepped_now += 2.0;
    ui_browser_tick(app);
    auto idle_until = [&](const std::function<bool()> &done) {
        const double until = al_get_time() + 60;
        while (!done() && al_get_time() < until) {
            ui_browser_tick(app);
            ALLEGRO_EVENT ev;
            if (al_wait_for_event_timed(queue, &ev, 0.05f) && ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
        }
        return done();
    };
    mkdir((dir + "/fresh").c_str(), 0755);
    stepped_now += 1.0;
    ui_browser_tick(app);
    EXPECT_FALSE(shows("watched/fresh")) << "looked before two seconds";
    stepped_now += 1.0;
    ui_browser_tick(app);
    EXPECT_TRUE(shows("watched/fresh"));
    /* the open folder removed: its parent is opened */
    std::string open = dir + "/fresh";
    ASSERT_EQ(ui_browser_open_folder(app, open.c_str()), 0);
    rmdir(open.c_str());
    stepped_now += 2.0;
    EXPECT_TRUE(idle_until([&] { return std::string(ui_browser_folder()) == dir; })) << ui_browser_folder();
    EXPECT_STREQ(ui_browser_tree_selected_path(), dir.c_str());
    EXPECT_FALSE(shows("watched/fresh"));
}

TEST_F(BrowserTest, ASubfolderRemovedUnderTheListingsOwnSecondStillGoes)
{
    /* A file system stamps times from a clock a tick behind the wall clock:
     * a folder listed at 1.2 s past a second may take a removal made just
     * afterwards with a stamp of 0.7 s past the second before. */
    std::string dir = test_make_dir("stamped");
    ASSERT_EQ(mkdir((dir + "/probe").c_str(), 0755), 0);
    const time_t second = time(nullptr) - 100;
    const struct timespec stamp[2] = {{second, 700000000}, {second, 700000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), stamp, 0), 0);
    SteppedClock clock((double)second + 1.2);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 0);
    ui_browser_tree_reveal(dir.c_str());
    ui_browser_tree_rebuild(app);
    EXPECT_TRUE(shows("stamped/probe"));
    ASSERT_EQ(rmdir((dir + "/probe").c_str()), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), stamp, 0), 0);
    /* the next idle turn two seconds on looks again */
    stepped_now += 2.5;
    ui_browser_tick(app);
    EXPECT_FALSE(shows("stamped/probe"));
}

/* A folder that changes on every look, shown beside others (and met first
 * by the look), never hides a change in another: each look sees both the
 * busy folder's newest subfolder and what was made or removed elsewhere. */
TEST_F(BrowserTest, AFolderChangedOnEveryLookHidesNoChangeBesideIt)
{
    const std::string busy = test_make_dir("all-busy"), calm = test_make_dir("calm");
    ASSERT_EQ(mkdir((calm + "/probe").c_str(), 0755), 0);
    BusyFolder churn(busy);
    churn.step();
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    SteppedClock clock((double)wall.tv_sec + wall.tv_nsec / 1e9);
    ASSERT_EQ(ui_browser_open_folder(app, calm.c_str()), 0);
    ui_browser_tree_reveal(busy.c_str());
    ui_browser_tree_reveal(calm.c_str());
    ui_browser_tree_rebuild(app);
    ASSERT_TRUE(shows("all-busy/busy-1"));
    ASSERT_TRUE(shows("calm/probe"));
    struct Change {
        const char *what;
        std::function<void()> make;
        const char *gone, *shown;
    };
    const Change changes[] = {
        {"a subfolder removed", [&] { rmdir((calm + "/probe").c_str()); }, "calm/probe", nullptr},
        {"a subfolder made", [&] { mkdir((calm + "/late").c_str(), 0755); }, nullptr, "calm/late"},
        {"a subfolder renamed", [&] { rename((calm + "/late").c_str(), (calm + "/later").c_str()); }, "calm/late",
         "calm/later"},
    };
    for (const Change &c : changes) {
        churn.step();
        c.make();
        stepped_now += 2.5;
        ui_browser_tick(app);
        const std::string newest = "all-busy/busy-" + std::to_string(churn.made);
        EXPECT_TRUE(shows(newest)) << c.what;
        if (c.gone) {
            EXPECT_FALSE(shows(c.gone)) << c.what;
        }
        if (c.shown) {
            EXPECT_TRUE(shows(c.shown)) << c.what;
        }
    }
    rmdir((calm + "/later").c_str());
    ui_browser_tree_reset();
}

/* A link to its own folder or to one above it (a loop a user or a program
 * made) shows once, with nothing below it; a link to a folder elsewhere is
 * followed as any folder is. */
TEST_F(BrowserTest, ALinkBackUpTheTreeShowsOnceWithNothingBelowIt)
{
    const std::string dir = test_make_dir("links");
    for (const char *sub : {"/deep", "/deep/inner"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    ASSERT_EQ(symlink(".", (dir + "/selfloop").c_str()), 0);
    ASSERT_EQ(symlink("..", (dir + "/deep/up").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/deep").c_str(), (dir + "/sideways").c_str()), 0);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 0);
    for (const char *link : {"/selfloop", "/deep/up", "/sideways", "/sideways/up"})
        EXPECT_GE(ui_browser_tree_reveal((dir + link).c_str()), 0) << link;
    const struct {
        const char *below_home;
        bool shown;
    } rows[] = {
        {"links/selfloop", true},       {"links/selfloop/deep", false},  {"links/selfloop/selfloop", false},
        {"links/deep/up", true},        {"links/deep/up/deep", false},   {"links/deep/inner", true},
        {"links/sideways/inner", true}, {"links/sideways/up", true},     {"links/sideways/up/deep", false},
    };
    for (const auto &r : rows) EXPECT_EQ(shows(r.below_home), r.shown) << r.below_home;
    ui_browser_tree_reset();
}

/* The tree was listed on the wall clock; then the clock is set back a
 * hundred seconds and a subfolder goes, leaving its folder's stamp as it
 * was. The next idle turn looks at once (its last look is in what is now
 * the future) and lists the folder again (its listing time says nothing). */
TEST_F(BrowserTest, AClockSetBackStillSeesASubfolderGo)
{
    std::string dir = test_make_dir("setback");
    ASSERT_EQ(mkdir((dir + "/early").c_str(), 0755), 0);
    const time_t wall = time(nullptr);
    const struct timespec stamp[2] = {{wall - 10, 0}, {wall - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), stamp, 0), 0);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 0);
    ui_browser_tree_reveal(dir.c_str());
    ui_browser_tree_rebuild(app);
    ASSERT_TRUE(shows("setback/early"));
    SteppedClock clock((double)wall - 100);
    ASSERT_EQ(rmdir((dir + "/early").c_str()), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), stamp, 0), 0);
    ui_browser_tick(app);
    EXPECT_FALSE(shows("setback/early"));
}

TEST_F(BrowserTest, TheTreeHoldsAtMost2048Folders)
{
    ui_browser_tree_reset();
    int added = 0, refused = 0;
    for (int i = 0; i < 2100 && !refused; i++) {
        std::string p = "/virtual/" + std::to_string(i);
        if (ui_browser_tree_add(p.c_str(), "v", -1) >= 0)
            added++;
        else
            refused = 1;
    }
    EXPECT_TRUE(refused);
    EXPECT_GT(added, 1000);
    static char rows[4096][128];
    EXPECT_EQ(ui_browser_tree_rows(rows, nullptr, 4096), 2048);
    EXPECT_EQ(ui_browser_tree_add("/virtual/more", "v", -1), -1);
    ui_browser_tree_reset();
}

// ---- thumbnails ----

TEST_F(BrowserTest, ThumbnailsAreAskedOnceForWhatShowsAndKeptAcrossSearches)
{
    std::vector<std::string> files;
    for (int i = 0; i < 60; i++) files.push_back("t" + std::to_string(100 + i) + ".jpg");
    std::string dir = folder_of("thumbs", files);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 60);
    settle();
    thumb_jobs = 0;
    _ui_browser_submitted(0);
    draw();
    settle();
    const int first_view = _ui_browser_submitted(1);
    EXPECT_GT(first_view, 0);
    EXPECT_LT(first_view, 60); /* entries never scrolled into view are never asked */
    /* scrolling down and back asks each entry at most once */
    int steps = 0;
    for (float last = -1; ui_browser_grid_scroll() > last; steps++) {
        last = ui_browser_grid_scroll();
        q_gui_grid_set_scroll(app->gui, ui_browser_grid_widget(), (float)(steps + 1) * 120.0f);
        draw();
        settle();
    }
    EXPECT_EQ(ui_browser_cell_centre(59, nullptr, nullptr), 1); /* the end was reached */
    for (int step = steps; step >= 0; step--) {
        q_gui_grid_set_scroll(app->gui, ui_browser_grid_widget(), step * 120.0f);
        draw();
    }
    settle();
    EXPECT_EQ(_ui_browser_submitted(1), 60);
    EXPECT_EQ(thumb_jobs.load(), 60);
    float bright = 0;
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    EXPECT_NEAR(bright, 200 / 255.0, 0.01);
    /* typing a search queues nothing for what is shown already, and index
     * requests go once per generation */
    const int index_before = _ui_browser_submitted(2);
    for (const char *typed : {"t1", "t10", "t1", ""}) {
        q_gui_textarea_set_text(app->gui, ui_browser_search_field(), typed);
        ui_browser_refresh(app);
        draw();
    }
    settle();
    EXPECT_EQ(_ui_browser_submitted(1), 60);
    EXPECT_EQ(_ui_browser_submitted(2), index_before);
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
}

TEST_F(BrowserTest, AResultOfAnOlderFolderIsDroppedAndFreedOnce)
{
    std::string one = folder_of("gen-one", {"dark1.jpg"}), two = folder_of("gen-two", {"x.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, one.c_str()), 1);
    settle();
    const int64_t id = row_of(one + "/dark1.jpg");
    const int made_before = results_made, freed_before = results_freed;
    /* a thumbnail of the first folder, as if it came back late */
    JOB_RESULT *late = _jobs_result_new();
    ASSERT_NE(late, nullptr);
    late->kind = JOB_THUMB;
    late->tag = (uint64_t)id;
    late->generation = (uint32_t)jobs_generation();
    late->bitmap = al_create_bitmap(8, 8);
    ASSERT_EQ(ui_browser_open_folder(app, two.c_str()), 1);
    ALLEGRO_EVENT ev = {};
    ev.type = JOB_EVENT_TYPE;
    ev.user.data1 = (intptr_t)late;
    EXPECT_EQ(jobs_result_of_event(&ev), late);
    EXPECT_EQ(ui_browser_handle_job(app, &ev), 1);
    settle();
    EXPECT_EQ(results_made - made_before, results_freed - freed_before);
    EXPECT_EQ(ui_browser_find(id, 0), -1);
}

TEST_F(BrowserTest, ASavedEditMarksTheThumbnailStaleAndKeepsTheOldOneUntilTheNew)
{
    std::string dir = folder_of("edited", {"e.jpg"});
    const std::string e = dir + "/e.jpg";
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    draw();
    settle();
    float bright = 0;
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    _ui_browser_submitted(0);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 1.0f;
    ASSERT_EQ(sidecar_write_edit(e.c_str(), &edit), 0);
    ui_browser_tick(app);
    /* the old picture stays on screen, but it is not the current one */
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 0);
    EXPECT_GT(ui_browser_thumb_bytes(), 0u);
    draw();
    settle();
    EXPECT_EQ(_ui_browser_submitted(1), 1);
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    sidecar_remove(e.c_str());
}

/* A thumbnail job under way when the edit was saved over comes back
 * after the new edit's: neither then nor after the new one has landed may
 * the cell take the old edit's picture as the current one. */
TEST_F(BrowserTest, AThumbnailOfAnEditSavedOverSinceIsNotTaken)
{
    std::string dir = folder_of("saved-over", {"s.jpg"});
    const std::string path = dir + "/s.jpg";
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    draw();
    settle();
    float bright = 0;
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    const int64_t id = row_of(path);
    /* a pure white picture, made for the photograph as it was */
    const auto late_white = [&]() {
        JOB_RESULT *late = _jobs_result_new();
        late->kind = JOB_THUMB;
        late->tag = (uint64_t)id;
        late->generation = (uint32_t)jobs_generation();
        late->thumb_stamp = 0; /* no sidecar yet */
        late->bitmap = al_create_bitmap(8, 8);
        ALLEGRO_BITMAP *was = al_get_target_bitmap();
        al_set_target_bitmap(late->bitmap);
        al_clear_to_color(al_map_rgb(255, 255, 255));
        al_set_target_bitmap(was);
        late->ok = 1;
        ALLEGRO_EVENT ev = {};
        ev.type = JOB_EVENT_TYPE;
        ev.user.data1 = (intptr_t)late;
        return ui_browser_handle_job(app, &ev);
    };
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 1.0f;
    ASSERT_EQ(sidecar_write_edit(path.c_str(), &edit), 0);
    ui_browser_tick(app);
    EXPECT_EQ(late_white(), 1);
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 0) << "the old edit's picture was taken as the new one's";
    draw();
    settle();
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    const float current = bright;
    EXPECT_LT(current, 0.99f);
    EXPECT_EQ(late_white(), 1);
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    EXPECT_FLOAT_EQ(bright, current) << "a late result covered the current thumbnail";
    sidecar_remove(path.c_str());
}

TEST_F(BrowserTest, ThumbnailsBeyondTheBudgetGoLeastRecentlyShownFirst)
{
    std::vector<std::string> files;
    for (int i = 0; i < 40; i++) files.push_back("b" + std::to_string(100 + i) + ".jpg");
    std::string dir = folder_of("budget", files);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 40);
    ui_browser_set_thumb_budget(10 * 16 * 12 * 4);
    for (int step = 0; step < 40; step++) {
        q_gui_grid_set_scroll(app->gui, ui_browser_grid_widget(), step * 120.0f);
        draw();
        settle();
    }
    EXPECT_LE(ui_browser_thumb_bytes(), 10u * 16 * 12 * 4);
    float bright;
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 0); /* scrolled away first, let go first */
    _ui_browser_submitted(0);
    q_gui_grid_set_scroll(app->gui, ui_browser_grid_widget(), 0);
    draw();
    settle();
    EXPECT_GT(_ui_browser_submitted(1), 0); /* asked again once back in view */
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    ui_browser_set_thumb_budget(512ull << 20);
}

// ---- the drawn grid ----

TEST_F(BrowserTest, TheDrawnCellsShowHighlightStarsLabelsMarksAndPlaceholders)
{
    std::string dir = folder_of("drawn", {"a.jpg", "b.jpg", "c_nopreview.jpg", "dark.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 4);
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/a.jpg"), 5), 0);
    ASSERT_EQ(catalog_set_label(app->catalog, row_of(dir + "/a.jpg"), 1), 0);
    ASSERT_EQ(catalog_set_flag(app->catalog, row_of(dir + "/a.jpg"), 1), 0);
    ASSERT_EQ(catalog_set_label(app->catalog, row_of(dir + "/b.jpg"), 4), 0);
    ASSERT_EQ(catalog_set_flag(app->catalog, row_of(dir + "/b.jpg"), -1), 0);
    ui_browser_refresh(app);
    draw();
    settle();
    snapshot();
    const auto colours = ui_theme_current()->colours;
    float cx, cy;
    ASSERT_EQ(ui_browser_cell_centre(0, &cx, &cy), 1);
    float w, h, gap;
    ui_browser_cell_size(&w, &h, &gap);
    const float x0 = cx - w / 2, y0 = cy - w / 2;
    /* the cursor with nothing chosen: the filled highlight around cell 0 */
    EXPECT_EQ(mean(x0 - 2.5f, y0 + 20, 1, 1), (std::array<double, 3>{(double)rgb(colours[UI_COLOUR_ACCENT])[0],
                                                                     (double)rgb(colours[UI_COLOUR_ACCENT])[1],
                                                                     (double)rgb(colours[UI_COLOUR_ACCENT])[2]}));
    /* the picture: grey 200 fills the square's width */
    EXPECT_NEAR(mean(x0 + 10, cy - 5, w - 20, 10)[0], 200, 2);
    /* five bright stars on a, five dim on b; swatches red and blue */
    float p = 11;
    EXPECT_EQ(mean(x0 + 4 + p / 2 - 1, y0 + w + 22 - 1, 2, 2), triple(235, 200, 90));
    float bx, by;
    ASSERT_EQ(ui_browser_cell_centre(1, &bx, &by), 1);
    const float x1 = bx - w / 2, y1 = by - w / 2;
    EXPECT_EQ(mean(x1 + 4 + p / 2 - 1, y1 + w + 22 - 1, 2, 2), triple(70, 70, 76));
    EXPECT_EQ(mean(x0 + w - 14, y0 + w + 19, 8, 6), triple(200, 60, 60));
    EXPECT_EQ(mean(x1 + w - 14, y1 + w + 19, 8, 6), triple(70, 130, 210));
    /* "P" in green, "X" in red: some pixel of the mark's box has the colour */
    auto holds = [&](float x, float y, std::array<int, 3> want) {
        for (int dy = 0; dy < 16; dy++)
            for (int dx = 0; dx < 12; dx++) {
                auto m = mean(x + dx, y + dy, 1, 1);
                if (fabs(m[0] - want[0]) + fabs(m[1] - want[1]) + fabs(m[2] - want[2]) < 30) return true;
            }
        return false;
    };
    EXPECT_TRUE(holds(x0 + w - 30, y0 + w + 4, {120, 220, 130}));
    EXPECT_TRUE(holds(x1 + w - 30, y1 + w + 4, {230, 110, 110}));
    /* no preview: the square keeps the surface colour with its words */
    float nx, ny;
    ASSERT_EQ(ui_browser_cell_centre(2, &nx, &ny), 1);
    const auto surface = rgb(colours[UI_COLOUR_SURFACE]);
    EXPECT_EQ(mean(nx - w / 2 + 4, ny - w / 2 + 4, 10, 10), triple(surface[0], surface[1], surface[2]));
    EXPECT_NE(mean(nx - 40, ny - 14, 80, 16), triple(surface[0], surface[1], surface[2]));
    /* with photographs chosen, the cursor (not chosen) has the outline only */
    ui_browser_choose(app, 1, 0, 0);
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 0, 1, 0);
    ASSERT_EQ(ui_browser_chosen_count(), 1);
    ASSERT_EQ(ui_browser_cursor_path(), std::string(dir + "/a.jpg"));
    snapshot();
    const auto text = rgb(colours[UI_COLOUR_TEXT]), back = rgb(colours[UI_COLOUR_BACKGROUND]);
    EXPECT_EQ(mean(x0 - 4.5f, y0 + 20, 1, 1), triple(text[0], text[1], text[2]));
    EXPECT_EQ(mean(x0 - 2.5f, y0 + 20, 1, 1), triple(back[0], back[1], back[2]));
    /* a narrow cell: no caption, the stars still */
    ui_browser_set_grid_size(app, 20);
    ui_shell_layout(app);
    ASSERT_EQ(ui_browser_cell_centre(0, &cx, &cy), 1);
    ui_browser_cell_size(&w, &h, &gap);
    snapshot();
    const auto control = rgb(colours[UI_COLOUR_CONTROL]);
    EXPECT_EQ(mean(cx - w / 2 + 4, cy + w / 2 + 4, 40, 10), triple(control[0], control[1], control[2]));
    ui_browser_set_grid_size(app, 35);
    /* the empty grid's words */
    q_gui_textarea_set_text(app->gui, ui_browser_search_field(), "none-such");
    ui_browser_refresh(app);
    float gx, gy, gw, gh;
    ASSERT_EQ(ui_browser_grid_rect(&gx, &gy, &gw, &gh), 1);
    snapshot();
    EXPECT_NE(mean(gx + gw / 2 - 60, gy + gh / 2 - 8, 120, 16), triple(back[0], back[1], back[2]));
}

// ---- the idle turn ----

TEST_F(BrowserTest, ASavedCaptureTimeResortsTheDateOrderKeepingTheChosen)
{
    std::string dir = folder_of("dated", {"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 3);
    const char *n[3] = {"a.jpg", "b.jpg", "c.jpg"};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(catalog_set_captured(app->catalog, row_of(dir + "/" + n[i]), 1000 + i), 0);
    app->settings.grid_sort = 1;
    ui_browser_refresh(app);
    ASSERT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    ui_browser_choose_version(app, ui_browser_item_path(1), 0);
    /* the develop view saved b with the latest capture time */
    ASSERT_EQ(catalog_set_captured(app->catalog, row_of(dir + "/b.jpg"), 5000), 0);
    ui_browser_edit_saved(app);
    ui_browser_tick(app);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "c.jpg", "b.jpg"}));
    EXPECT_EQ(ui_browser_chosen_count(), 1);
    EXPECT_EQ(ui_browser_is_chosen(2), 1);
    /* sorted by name a saved edit changes nothing */
    app->settings.grid_sort = 0;
    ASSERT_EQ(catalog_set_captured(app->catalog, row_of(dir + "/a.jpg"), 9000), 0);
    ui_browser_refresh(app);
    ui_browser_edit_saved(app);
    ui_browser_tick(app);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    settle();
}


TEST_F(BrowserTest, AFinishedBackUpAndAStoppedMoveSayWhatHappened)
{
    const int32_t task = task_create(TASK_BACKUP, "test back up");
    ASSERT_GT(task, 0);
    ASSERT_EQ(task_add_file(task, "/nowhere/a.jpg", nullptr), 0);
    ASSERT_EQ(task_stop(task), 0);
    task_remove_finished();
    ARCHIVE_RUN *run = ui_browser_archive_run(0);
    ASSERT_NE(run, nullptr);
    *run = ARCHIVE_RUN{};
    run->task = 99999; /* gone from the task list: the run is over */
    run->move = 0;
    snprintf(run->destination, sizeof run->destination, "D");
    run->copied = 7;
    run->present = 2;
    run->failed = 1;
    ui_confirm_hide(app);
    ui_browser_tick(app);
    EXPECT_STREQ(app->status,
                 "9 photographs backed up to D, 2 of them already there; 1 could not be, and are not backed up");
    EXPECT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(run->task, 0);
    ui_confirm_hide(app);

    /* a move stopped with 4 items never started */
    const int32_t move = task_create(TASK_MOVE, "test move");
    ASSERT_GT(move, 0);
    for (int i = 0; i < 4; i++) ASSERT_EQ(task_add_file(move, ("/nowhere/m" + std::to_string(i)).c_str(), nullptr), 0);
    ASSERT_EQ(task_stop(move), 0);
    *run = ARCHIVE_RUN{};
    run->task = move;
    run->move = 1;
    snprintf(run->destination, sizeof run->destination, "E");
    ui_browser_tick(app);
    EXPECT_STREQ(app->status, "0 photographs moved to E; stopped, 4 not started");
    task_remove_finished();
}

TEST_F(BrowserTest, AFolderFromTheCommandLineOrFromLastTimeIsShown)
{
    std::string dir = folder_of("start", {"a.crw", "b.JPG", "notes.txt"});
    snprintf(app->options.path, sizeof app->options.path, "%s", dir.c_str());
    app->view = 1;
    open_initial_path(app);
    EXPECT_EQ(app->view, 0);
    EXPECT_EQ(std::string(ui_browser_folder()), dir);
    EXPECT_EQ(ui_browser_count(), 2);
    app->options.path[0] = '\0';
    std::string last = folder_of("start-last", {"c.jpg"});
    snprintf(app->settings.last_folder, sizeof app->settings.last_folder, "%s", last.c_str());
    LogCapture log(5);
    open_initial_path(app);
    EXPECT_TRUE(log.has_message("folder " + last + ": 1 file(s)")) << log.text();
    EXPECT_EQ(std::string(ui_browser_folder()), last);
}

// ---- real photographs, with the real thumbnail jobs ----

class BrowserRealPhotos : public BrowserTest {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("catalog.db");
        ui_shell_layout(app);
    }
    static void TearDownTestSuite()
    {
        if (!app || !app->catalog) {
            stop();
            return;
        }
        settle();
        jobs_shutdown(queue);
        stop();
    }
};

TEST_F(BrowserRealPhotos, TheTreeOpensAFolderOfRealPhotographsWhoseThumbnailsFillTheGrid)
{
    /* eight photographs: copies of the shared RAWs and JPEG */
    const std::string shared = VELT_SHARED_DATA_DIR;
    std::string dir = test_make_dir("real");
    const std::vector<std::string> sources = {shared + "/raw/canon-powershot-s40.crw",
                                              shared + "/raw/canon-powershot-g2-colorchecker.crw"};
    std::vector<std::string> jpegs = test_list_dir(shared + "/jpeg");
    ASSERT_FALSE(jpegs.empty());
    for (int i = 0; i < 8; i++) {
        std::string from = i < 6 ? sources[i % 2] : shared + "/jpeg/" + jpegs[0];
        std::string ext = from.substr(from.rfind('.'));
        ASSERT_EQ(selftest_copy_file(from.c_str(), (dir + "/p" + std::to_string(i) + ext).c_str()), 0);
    }
    /* the folder is chosen with a click on its row in the tree */
    ui_browser_tree_reveal(test_home().c_str());
    ui_browser_tree_rebuild(app);
    draw();
    char rows[256][128];
    const int n = ui_browser_tree_rows(rows, nullptr, 256);
    int row = -1;
    for (int i = 0; i < n; i++)
        if (std::string(rows[i]) == "real") row = i;
    ASSERT_GE(row, 0);
    const int list = ui_browser_tree_list();
    float lx, ly, lw, lh;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, list, &lx, &ly, &lw, &lh));
    const auto *data = (const Q_GUI_LISTBOX_DATA *)q_gui_get_widget(app->gui, list)->data;
    const float y = ly + (row - data->first_visible + 0.5f) * data->item_height;
    for (unsigned type : {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
        ALLEGRO_EVENT ev = {};
        ev.type = type;
        ev.mouse.x = (int)(lx + lw / 2);
        ev.mouse.y = (int)y;
        ev.mouse.button = 1;
        ev.mouse.display = display;
        q_gui_process_event(app->gui, &ev);
    }
    ASSERT_EQ(std::string(ui_browser_folder()), dir);
    ASSERT_EQ(ui_browser_count(), 8);
    ui_browser_set_grid_size(app, 20); /* every cell on the screen */
    ui_shell_layout(app);

    /* the loop's idle turns: each waits on the queue, so the turns are few
     * while the workers read the photographs */
    int turns = 0;
    auto all_thumbs = [] {
        float b;
        for (int i = 0; i < 8; i++)
            if (!ui_browser_thumb_brightness(i, &b)) return false;
        return true;
    };
    const double until = al_get_time() + 60;
    while (!all_thumbs() && al_get_time() < until) {
        /* the user scrolls to the end and back while the pictures come */
        q_gui_grid_scroll_to(app->gui, ui_browser_grid_widget(), turns % 2 ? 7 : 0);
        draw();
        ui_browser_tick(app);
        ALLEGRO_EVENT ev;
        if (al_wait_for_event_timed(queue, &ev, 1.0f) && ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
        turns++;
    }
    for (int i = 0; i < 8; i++) {
        float b;
        EXPECT_EQ(ui_browser_thumb_brightness(i, &b), 1) << ui_browser_item_path(i);
    }
    ASSERT_TRUE(all_thumbs());
    EXPECT_LT(turns, 400);
    settle();
    ui_browser_tick(app);
    EXPECT_EQ(std::string(ui_browser_status_text()).rfind(dir + " | 1 of 8 | p0.crw | ISO ", 0), 0u)
        << ui_browser_status_text();
    /* every picture square on the screen holds a picture, not one colour */
    snapshot();
    float w, h, gap;
    ui_browser_cell_size(&w, &h, &gap);
    for (int i = 0; i < 8; i++) {
        float cx, cy;
        if (!ui_browser_cell_centre(i, &cx, &cy)) continue;
        double lo = 255, hi = 0;
        for (int k = -4; k <= 4; k++) {
            const auto m = mean(cx + k * w / 10, cy + k * w / 12, 3, 3);
            const double grey = (m[0] + m[1] + m[2]) / 3;
            lo = std::min(lo, grey);
            hi = std::max(hi, grey);
        }
        EXPECT_GT(hi - lo, 8.0) << "cell " << i;
    }
    /* a filter narrows the grid: the camera of the first photograph */
    ui_browser_load_cameras(app);
    ASSERT_GT(q_gui_combobox_get_count(app->gui, ui_browser_filter_widget(4)), 2);
    set_combo(4, 1);
    EXPECT_GT(ui_browser_count(), 0);
    EXPECT_LT(ui_browser_count(), 8);
    set_combo(4, 0);
    EXPECT_EQ(ui_browser_count(), 8);
    ui_browser_set_grid_size(app, 35);
}

} // namespace

/* A finished HDR merge whose file lies in the open folder becomes the
 * cursor and the loupe opens it; one written elsewhere is remembered and
 * leaves the grid and the loupe as they were. */
TEST_F(BrowserRealPhotos, AMergedFileInTheOpenFolderBecomesTheCursorAndTheLoupeFollowsIt)
{
    const std::string crw = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    const std::string dir = test_make_dir("hdr-landing"), elsewhere = test_make_dir("hdr-elsewhere");
    for (const char *name : {"bracket-1.crw", "bracket-2.crw", "later.crw"})
        ASSERT_EQ(selftest_copy_file(crw.c_str(), (dir + "/" + name).c_str()), 0);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 3);
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 1, 1, 0); /* the bracket chosen, the cursor on its second frame */
    ui_browser_tick(app);
    const std::string second = dir + "/bracket-2.crw";
    ASSERT_STREQ(ui_develop_path(), second.c_str()) << "the loupe follows the cursor";

    auto finish = [](const std::string &path) {
        JOB_RESULT *r = _jobs_result_new();
        ASSERT_NE(r, nullptr);
        r->kind = JOB_HDR;
        r->ok = 1;
        r->frame_count = 2;
        snprintf(r->text, sizeof r->text, "%s", path.c_str());
        ui_browser_hdr_done(app, r);
        jobs_result_free(&r);
    };
    const std::string outside = elsewhere + "/bracket-1-hdr.tif", merged = dir + "/bracket-1-hdr.tif";
    for (const std::string &p : {outside, merged})
        ASSERT_EQ(display_run({"convert", "-size", "64x48", "gradient:", "-depth", "16", p}), 0) << p;

    finish(outside);
    EXPECT_STREQ(ui_browser_last_hdr_path(), outside.c_str());
    EXPECT_STREQ(ui_browser_cursor_path(), second.c_str());
    EXPECT_EQ(ui_browser_count(), 3) << "the folder is not read again";
    ui_browser_tick(app);
    EXPECT_STREQ(ui_develop_path(), second.c_str());

    finish(merged);
    EXPECT_STREQ(ui_browser_last_hdr_path(), merged.c_str());
    EXPECT_EQ(ui_browser_count(), 4);
    EXPECT_STREQ(ui_browser_cursor_path(), merged.c_str());
    EXPECT_EQ(ui_browser_cursor_version(), 0);
    ui_browser_tick(app);
    EXPECT_STREQ(ui_develop_path(), merged.c_str()) << app->status;
    settle();
    ui_develop_close(app);
}
