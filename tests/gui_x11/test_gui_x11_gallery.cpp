/* The toolkit's gallery as a program of its own, at UI scales 1 and 2: its
 * windows against small goldens and probes of its widgets, its detached
 * window's native size, and a clean exit on Escape typed through the X
 * server; its add-ons page: the colour picker's swatch, the curve's
 * raised handle, the colour wheel's hues, the tree's selected folder and
 * the pop-up menu with its open submenu; and its data page: the hex view,
 * the syntax view's selection, the data grid's coloured and selected rows,
 * the chosen tab's page and the key/value table's row tools. */
#include <allegro5/allegro_ttf.h>
#include <functional>
#include <new>
#include <poll.h>
#include <vector>

#include "gui_x11_test.h"
#include "q_spawn.h"

namespace {

/* The gallery, started and read without ever waiting past a limit. */
class Gallery {
public:
    explicit Gallery(float scale, const char *page = NULL)
    {
        std::string s = scale == 1 ? "1" : "2";
        const char *args[] = {"--scale", s.c_str(), page ? "--page" : NULL, page, NULL};
        err_path_ = test_home() + "/gallery-" + s + (page ? page : "") + ".err";
        child_ = q_spawn_pipe_open_read(VELT_GUI_GALLERY, args, err_path_.c_str());
    }
    ~Gallery()
    {
        if (child_) q_spawn_pipe_close(&child_, 1, NULL);
    }
    bool started() const { return child_ != nullptr; }
    /* The next line of its output, or "" when none came within limit seconds. */
    std::string line(double limit)
    {
        const double deadline = al_get_time() + limit;
        for (;;) {
            size_t nl = out_.find('\n');
            if (nl != std::string::npos) {
                std::string l = out_.substr(0, nl);
                out_.erase(0, nl + 1);
                return l;
            }
            if (!read_some(deadline)) return "";
        }
    }
    /* Its exit code once its output ended within limit seconds, else -1. */
    int finish(double limit)
    {
        const double deadline = al_get_time() + limit;
        while (read_some(deadline)) {
        }
        if (!ended_) return -1;
        int code = -1;
        q_spawn_pipe_close(&child_, 0, &code);
        return code;
    }
    std::string errors() const { return test_read_file(err_path_); }

private:
    bool read_some(double deadline)
    {
        double left = deadline - al_get_time();
        if (left <= 0 || ended_) return false;
        struct pollfd p = {child_->pipe, POLLIN, 0};
        if (poll(&p, 1, (int)(left * 1000) + 1) != 1) return false;
        char buf[256];
        ssize_t n = read(child_->pipe, buf, sizeof buf);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        out_.append(buf, (size_t)n);
        return true;
    }
    Q_SPAWN_PIPE *child_ = nullptr;
    std::string out_, err_path_;
    bool ended_ = false;
};

} // namespace

TEST(GuiX11Gallery, ShowsItsWindowsAtScalesOneAndTwoAndQuitsOnEscape)
{
    std::string why = display_attach();
    if (!why.empty()) GTEST_SKIP() << why;
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        Gallery gallery((float)s);
        ASSERT_TRUE(gallery.started());
        ASSERT_EQ(gallery.line(60), "ready") << gallery.errors();

        unsigned long main_id = display_find_window("Gallery"), detached_id = display_find_window("Detached");
        ASSERT_NE(main_id, 0ul);
        ASSERT_NE(detached_id, 0ul);
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(detached_id, &g));
        EXPECT_EQ(g.x, 330 * s);
        EXPECT_EQ(g.y, 240 * s);
        EXPECT_EQ(g.w, 300 * s);
        EXPECT_EQ(g.h, (150 - 28) * s) << "its title bar left to the system frame";

        Screenshot shot;
        TAKE_SHOT(shot, "gallery-" + std::to_string(s));
        const std::string tag = "_s" + std::to_string(s) + ".png";
        /* the title bar with its three buttons, close hovered */
        EXPECT_EQ(shot.compare_golden(10 * s, 10 * s, 300 * s, 28 * s, "gallery_titlebar" + tag), 0);
        /* the scrolling window's corner: both bars and the grip */
        EXPECT_EQ(shot.compare_golden(580 * s, 150 * s, 40 * s, 40 * s, "gallery_scroll_corner" + tag), 0);
        /* the focus ring and the veil over their two empty buttons */
        EXPECT_EQ(shot.compare_golden(10 * s, 310 * s, 300 * s, 60 * s, "gallery_focus_veil" + tag), 0);
        /* the scrolling window's custom disc and first grid cell */
        EXPECT_TRUE(shot.near(520 * s, 158 * s, 230, 170, 40)) << shot.describe(520 * s, 158 * s);
        EXPECT_TRUE(shot.near(339 * s, 57 * s, 60, 70, 170)) << shot.describe(339 * s, 57 * s);
        /* the detached window's list box: its selected first row filled
         * with the active colour right of its text, the second row not */
        EXPECT_TRUE(shot.near(410 * s, 255 * s, 90, 90, 110, 6)) << shot.describe(410 * s, 255 * s);
        EXPECT_FALSE(shot.near(410 * s, 279 * s, 90, 90, 110, 6)) << shot.describe(410 * s, 279 * s);
        /* the rolled-up window shows nothing under its title bar */
        EXPECT_TRUE(shot.near(325 * s, 250 * s, 24, 26, 30)) << shot.describe(325 * s, 250 * s);

        ASSERT_TRUE(display_focus(main_id));
        ASSERT_TRUE(display_key("Escape"));
        EXPECT_EQ(gallery.finish(20), 0) << gallery.errors();
        EXPECT_TRUE(display_wait_destroyed(main_id));
        EXPECT_TRUE(display_wait_destroyed(detached_id));
    }
}

TEST(GuiX11Gallery, ItsAddOnsPageShowsPickerCurveWheelTreeAndMenuAtScalesOneAndTwo)
{
    std::string why = display_attach();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(al_init_font_addon() && al_init_ttf_addon());
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        Gallery gallery((float)s, "addons");
        ASSERT_TRUE(gallery.started());
        ASSERT_EQ(gallery.line(60), "ready") << gallery.errors();
        unsigned long main_id = display_find_window("Gallery");
        ASSERT_NE(main_id, 0ul);
        Screenshot shot;
        TAKE_SHOT(shot, "gallery-addons-" + std::to_string(s));

        /* the picker at (10, 10): its swatch 28 units into the content */
        EXPECT_TRUE(shot.near(160 * s, 90 * s, 51, 102, 153)) << shot.describe(160 * s, 90 * s);
        /* the curve's middle point raised to 0.7, in the theme's text colour */
        EXPECT_TRUE(shot.near((int)(402.5f * s), (int)(279.5f * s), 220, 220, 220, 4))
            << shot.describe((int)(402.5f * s), (int)(279.5f * s));
        /* the wheel: red at (1, 0), white at its centre */
        const float cx = 557.5f * s, cy = 300.5f * s, R = 67.5f * s - 2;
        EXPECT_TRUE(shot.near((int)(cx + R - 4), (int)(cy - 3), 255, 0, 0, 40)) << shot.describe((int)(cx + R - 4), (int)(cy - 3));
        EXPECT_TRUE(shot.near((int)cx + 3, (int)cy - 3, 255, 255, 255, 20)) << shot.describe((int)cx + 3, (int)cy - 3);
        /* the tree's selected folder (row 2) stands out from row 1 */
        const int tx = 530 * s, row1 = 46 * s + 30 * s, row2 = 46 * s + 50 * s;
        EXPECT_NE(shot.pixel(tx, row2), shot.pixel(tx, row1));
        /* the menu at (40, 210): its submenu's row highlighted left of its text, the first row not */
        ALLEGRO_FONT *f = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", (int)(13 * s + 0.5f), 0);
        ASSERT_NE(f, nullptr);
        const int H = 8 * s + al_get_font_line_height(f);
        al_destroy_font(f);
        const int mx = 43 * s, first = 210 * s + H + 7 * s + H / 2;
        EXPECT_NE(shot.pixel(mx, first + H), shot.pixel(mx, first)) << "Colour label, open, against Open";

        ASSERT_TRUE(display_focus(main_id));
        ASSERT_TRUE(display_key("Escape"));
        EXPECT_EQ(gallery.finish(20), 0) << gallery.errors();
        EXPECT_TRUE(display_wait_destroyed(main_id));
    }
}

namespace {

/* Pixels of the rectangle whose colour passes the test. */
template <class F> int count_pixels(const Screenshot &shot, int x, int y, int w, int h, F test)
{
    int n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) n += test(shot.pixel(i, j)) ? 1 : 0;
    return n;
}

bool bluish(const std::array<int, 3> &p)
{
    return p[2] > p[0] + 40 && p[2] > p[1] + 20;
}

} // namespace

TEST(GuiX11GalleryData, ItsDataPageShowsHexSyntaxGridTabsAndTableAtScalesOneAndTwo)
{
    std::string why = display_attach();
    if (!why.empty()) GTEST_SKIP() << why;
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        Gallery gallery((float)s, "data");
        ASSERT_TRUE(gallery.started());
        ASSERT_EQ(gallery.line(60), "ready") << gallery.errors();
        unsigned long main_id = display_find_window("Gallery");
        ASSERT_NE(main_id, 0ul);
        Screenshot shot;
        TAKE_SHOT(shot, "gallery-data-" + std::to_string(s));
        const std::string tag = "_s" + std::to_string(s) + ".png";

        /* the hex view: text in its first row, its scrollbar (four rows, three shown) */
        EXPECT_GT(count_pixels(shot, 22 * s, 46 * s, 560 * s, 14 * s,
                               [](const std::array<int, 3> &p) { return p[0] > 150 && p[1] > 150; }),
                  200 * s);
        EXPECT_EQ(shot.compare_golden(611 * s, 45 * s, 10 * s, 62 * s, "gallery_data_hexbar" + tag), 0);
        /* the syntax view: "const" selected on its second line, "sharp" after it not */
        EXPECT_GT(count_pixels(shot, 20 * s, 168 * s, 36 * s, 22 * s, bluish), 40 * s * s);
        EXPECT_EQ(count_pixels(shot, 64 * s, 168 * s, 36 * s, 22 * s, bluish), 0);
        /* the grid: its empty Note column over the selected, the green and the plain rows */
        EXPECT_EQ(shot.compare_golden(536 * s, 176 * s, 40 * s, 74 * s, "gallery_data_grid" + tag), 0);
        EXPECT_GT(count_pixels(shot, 536 * s, 176 * s, 40 * s, 74 * s,
                               [](const std::array<int, 3> &p) {
                                   return abs(p[0] - 60) < 4 && abs(p[1] - 140) < 4 && abs(p[2] - 90) < 4;
                               }),
                  0);
        /* the chosen tab's page shows, the others' not */
        EXPECT_TRUE(shot.near(150 * s, 376 * s, 40, 70, 120, 3)) << shot.describe(150 * s, 376 * s);
        /* the table's row tools, the first "Move up" and the last "Move down" disabled */
        EXPECT_EQ(shot.compare_golden(524 * s, 326 * s, 76 * s, 44 * s, "gallery_data_tools" + tag), 0);

        ASSERT_TRUE(display_focus(main_id));
        ASSERT_TRUE(display_key("Escape"));
        EXPECT_EQ(gallery.finish(20), 0) << gallery.errors();
        EXPECT_TRUE(display_wait_destroyed(main_id));
    }
}

namespace {

bool xdo(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/bin/xdotool");
    return display_run(args) == 0;
}

/* Pixels that differ between two shots in a rectangle. */
int changed(const Screenshot &a, const Screenshot &b, int x, int y, int w, int h)
{
    int n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) n += a.pixel(i, j) != b.pixel(i, j);
    return n;
}

bool near_rgb(const std::array<int, 3> &p, int r, int g, int b)
{
    return abs(p[0] - r) < 4 && abs(p[1] - g) < 4 && abs(p[2] - b) < 4;
}

} // namespace

TEST(GuiX11GalleryData, ItsDataPageAnswersClicksDragsTypingTheWheelAndRightClicks)
{
    std::string why = display_attach();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(al_init_font_addon() && al_init_ttf_addon());
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        Gallery gallery((float)s, "data");
        ASSERT_TRUE(gallery.started());
        ASSERT_EQ(gallery.line(60), "ready") << gallery.errors();
        unsigned long main_id = display_find_window("Gallery");
        ASSERT_NE(main_id, 0ul);
        ASSERT_TRUE(display_focus(main_id));
        /* the gallery's font, for the rows of the syntax view and the grid */
        ALLEGRO_FONT *f = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", (int)(13 * s + 0.5f), 0);
        ASSERT_NE(f, nullptr);
        const int lh = al_get_font_line_height(f);
        al_destroy_font(f);
        const int line = lh + 2, line_top = 158 * s;   /* syntax view: padding 4 units */
        const int row = lh + 4 * s, grid_top = 154 * s; /* grid rows: the header, then the rows */
        Screenshot before, after;
        TAKE_SHOT(before, "gallery-data-before-" + std::to_string(s));
        const std::string name = "gallery-data-after-" + std::to_string(s);

        /* hex view: a click on the first row's fifth byte and "ff" typed change that row */
        ASSERT_TRUE(display_move_pointer(150 * s, 52 * s));
        ASSERT_TRUE(xdo({"click", "1"}));
        ASSERT_TRUE(display_key("f"));
        ASSERT_TRUE(display_key("f"));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) {
            return changed(before, shot, 20 * s, 46 * s, 580 * s, 14 * s) > 20;
        })) << "the hex row did not change";

        /* syntax view: a drag over the third line selects it */
        auto blue_line3 = [&](const Screenshot &shot) {
            return count_pixels(shot, 20 * s, line_top + 2 * line + 2, 120 * s, line - 4, bluish);
        };
        EXPECT_EQ(blue_line3(before), 0);
        ASSERT_TRUE(display_move_pointer(24 * s, line_top + 2 * line + line / 2));
        ASSERT_TRUE(xdo({"mousedown", "1"}));
        ASSERT_TRUE(display_move_pointer(80 * s, line_top + 2 * line + line / 2));
        ASSERT_TRUE(display_move_pointer(140 * s, line_top + 2 * line + line / 2));
        ASSERT_TRUE(xdo({"mouseup", "1"}));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) { return blue_line3(shot) > 100 * s; }))
            << "no selection on the third line";

        /* data grid: a right click on the first row colours it orange, shaded as it is selected */
        auto orange = [&](const Screenshot &shot) {
            return count_pixels(shot, 536 * s, 176 * s, 40 * s, 74 * s,
                                [](const std::array<int, 3> &p) { return near_rgb(p, 130, 78, 26); });
        };
        EXPECT_EQ(orange(before), 0);
        ASSERT_TRUE(display_move_pointer(560 * s, grid_top + row + row / 2));
        ASSERT_TRUE(xdo({"click", "3"}));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) { return orange(shot) > 0; }))
            << "the right-clicked row is not orange";
        /* a click on the "Name" title sorts by name: the green row leaves the four shown */
        auto green = [&](const Screenshot &shot) {
            return count_pixels(shot, 536 * s, 176 * s, 40 * s, 74 * s,
                                [](const std::array<int, 3> &p) { return near_rgb(p, 60, 140, 90); });
        };
        EXPECT_GT(green(before), 0);
        ASSERT_TRUE(display_move_pointer(360 * s, 162 * s));
        ASSERT_TRUE(xdo({"click", "1"}));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) { return green(shot) == 0; }))
            << "sorting by name kept the green row in view";
        /* the wheel scrolls the rows: the orange row goes up and out */
        Screenshot sorted;
        TAKE_SHOT(sorted, "gallery-data-sorted-" + std::to_string(s));
        ASSERT_TRUE(display_move_pointer(400 * s, 220 * s));
        ASSERT_TRUE(xdo({"click", "5"}));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) {
            return changed(sorted, shot, 332 * s, 176 * s, 190 * s, 60 * s) > 50;
        })) << "the wheel did not scroll the grid";

        /* tab panel: a click on "Colour" shows its page instead of the first */
        ASSERT_TRUE(display_move_pointer(150 * s, 316 * s));
        ASSERT_TRUE(xdo({"click", "1"}));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) { return shot.near(150 * s, 376 * s, 110, 50, 90, 3); }))
            << after.describe(150 * s, 376 * s);

        /* key/value table: "+" adds a third row below the two */
        Screenshot table;
        TAKE_SHOT(table, "gallery-data-table-" + std::to_string(s));
        /* the table's header gap (20) and its "+" width (30) are not scaled; rows are 24 units apart */
        const int plus_top = (298 + 8 + 48) * s + 20;
        ASSERT_TRUE(display_move_pointer(328 * s + 15, plus_top + (24 * s - 4) / 2)); /* "+" is 30 pixels wide */
        ASSERT_TRUE(xdo({"click", "1"}));
        EXPECT_TRUE(after.take_until(name, [&](const Screenshot &shot) {
            return changed(table, shot, 360 * s, plus_top + 2, 110 * s, 12 * s) > 30;
        })) << "no row was added";

        ASSERT_TRUE(display_focus(main_id));
        ASSERT_TRUE(display_key("Escape"));
        EXPECT_EQ(gallery.finish(20), 0) << gallery.errors();
        EXPECT_TRUE(display_wait_destroyed(main_id));
    }
}
