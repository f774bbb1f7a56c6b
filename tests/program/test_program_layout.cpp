/* The dialogs of the real program come back inside its window when the
 * window is made smaller. Each dialog of the table is opened in the 1280 x
 * 800 window, from its menu by the keys, with nothing open (so that no
 * render or thumbnail changes the picture meanwhile); the window is then
 * made 900 x 480 by xdotool, and the dialog is found in the screenshot as
 * what goes when Escape closes it: it stands centred in the smaller window
 * (one taller than the window fills its height and scrolls), so its lower
 * rows and its Close are within reach. The window then gets its size back
 * for the next dialog. The pointer rests outside the smaller window, where
 * it lights nothing up. A window that reaches past the smaller window
 * brings up the toolkit's scrollbars of the display, which the test takes
 * for a failure; so the Export dialog and the Settings window, which stay
 * taller than such a window and are reached through those scrollbars, are
 * left out, and the About box too, whose opening changes the whole window,
 * so that its place cannot be read from the change. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const int SMALL_W = 900, SMALL_H = 480;

/* A dialog: opened from a toolbar menu (0 File, 1 View, 3 Help) by its
 * entry's place in the menu. */
struct Dialog {
    const char *name;
    int menu, entry;
};

const Dialog DIALOGS[] = {
    {"Import", 0, 1},    {"Contact sheet", 0, 4}, {"Web gallery", 0, 5}, {"Panel sections", 1, 4},
    {"Tasks", 1, 5},     {"Shortcuts", 1, 7},     {"Plugins", 1, 8},     {"Models", 1, 9},
    {"Libraries", 1, 10}, {"Help", 3, 0},
};

/* x of a point inside each toolbar menu's button (y 15): File from 6 to
 * 76, View from 82 to 152, Help from 164 + w to 234 + w with w, the
 * Workspace menu's width, between 70 and 125 at this font. */
const int MENU_X[4] = {41, 117, 0, 289};

/* The window's pixels in a shot, one packed RGB word each. */
std::vector<uint32_t> window_pixels(const Screenshot &shot, const DisplayGeometry &g)
{
    std::vector<uint32_t> out;
    out.reserve((size_t)g.w * g.h);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            const auto p = shot.pixel(g.x + x, g.y + y);
            out.push_back((uint32_t)(p[0] & 255) << 16 | (uint32_t)(p[1] & 255) << 8 | (uint32_t)(p[2] & 255));
        }
    return out;
}

/* Takes shots until two in a row show the window alike and the predicate
 * takes the window's pixels: what the program draws has settled. */
bool settled(Screenshot &shot, const std::string &name, const DisplayGeometry &g, std::vector<uint32_t> *pixels,
             const std::function<bool(const std::vector<uint32_t> &)> &want)
{
    std::vector<uint32_t> last;
    return shot.take_until(name,
                           [&](const Screenshot &s) {
                               std::vector<uint32_t> now = window_pixels(s, g);
                               const bool same = now == last;
                               last.swap(now);
                               return same && want(last);
                           },
                           120) &&
           (pixels->swap(last), true);
}

bool differs(uint32_t p, uint32_t q)
{
    bool d = false;
    for (int shift : {16, 8, 0}) d |= abs((int)(p >> shift & 255) - (int)(q >> shift & 255)) > 6;
    return d;
}

/* The box of the pixels that differ between two pictures of the window by
 * more than 6 steps in a channel: x0, y0, x1, y1 (inclusive); x0 -1 when
 * none differ. */
std::array<int, 4> changed_box(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w, int h)
{
    std::array<int, 4> box = {-1, -1, -1, -1};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!differs(a[(size_t)y * w + x], b[(size_t)y * w + x])) continue;
            if (box[0] < 0 || x < box[0]) box[0] = x;
            if (box[1] < 0 || y < box[1]) box[1] = y;
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
        }
    return box;
}

/* The pixels of the columns x0 to x1 (exclusive) of the window that differ
 * between two pictures of it. */
int changed_in_columns(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w, int h, int x0, int x1)
{
    int n = 0;
    for (int y = 0; y < h; y++)
        for (int x = x0; x < x1; x++) n += differs(a[(size_t)y * w + x], b[(size_t)y * w + x]);
    return n;
}

/* Whether the shot shows the toolbar laid out for a window w wide: the
 * top and bottom of the Tasks button's outline at w - 15 of the window,
 * where no dialog reaches. */
bool laid_out_for(const Screenshot &shot, const DisplayGeometry &g, int w)
{
    return shot.near(g.x + w - 15, g.y + 3, 84, 84, 84, 2) && shot.near(g.x + w - 15, g.y + 26, 84, 84, 84, 2) &&
           shot.near(g.x + w - 15, g.y + 15, 58, 58, 58, 2);
}

class ProgramDialogPlaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(ProgramDialogPlaces, EveryDialogComesBackInsideAWindowMadeSmaller)
{
    ProgramRun run(VELT_PROGRAM, "dialog-places");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7"}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    DisplayGeometry big;
    ASSERT_TRUE(display_geometry(window, &big));
    ASSERT_TRUE(display_focus(window));

    for (const Dialog &d : DIALOGS) {
        SCOPED_TRACE(d.name);
        const std::string shot_name = std::string("dialog-places-") + d.name;
        ASSERT_TRUE(display_move_pointer(big.x + MENU_X[d.menu] + 10, big.y + 15));
        ASSERT_TRUE(display_move_pointer(big.x + MENU_X[d.menu], big.y + 15));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(display_button(1, false));
        ASSERT_TRUE(display_key("Home"));
        for (int i = 0; i < d.entry; i++) ASSERT_TRUE(display_key("Down"));
        ASSERT_TRUE(display_key("Return"));
        /* below and right of where the smaller window ends */
        ASSERT_TRUE(display_move_pointer(big.x + SMALL_W + 100, big.y + SMALL_H + 100));
        ASSERT_TRUE(display_size_window(window, SMALL_W, SMALL_H));
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(window, &g));
        ASSERT_EQ(g.w, SMALL_W);
        ASSERT_EQ(g.h, SMALL_H);

        Screenshot open, closed;
        std::vector<uint32_t> with, without;
        ASSERT_TRUE(settled(open, shot_name + "-open", g, &with,
                            [&](const std::vector<uint32_t> &) { return laid_out_for(open, g, SMALL_W); }))
            << "the window was not laid out again: " << open.path() << " " << open.error();
        ASSERT_TRUE(display_key("Escape"));
        ASSERT_TRUE(settled(closed, shot_name + "-closed", g, &without,
                            [&](const std::vector<uint32_t> &now) { return now != with; }))
            << "the dialog did not open or did not close: " << open.path() << " " << closed.error();

        /* no dialog is wider than 868: a change in the window's outer 12
         * columns is the toolkit's scrollbars of the display, which show
         * when a window reaches past it */
        EXPECT_EQ(changed_in_columns(with, without, g.w, g.h, 0, 12) +
                      changed_in_columns(with, without, g.w, g.h, g.w - 12, g.w),
                  0)
            << "the dialog reaches past the window: " << open.path();
        const std::array<int, 4> box = changed_box(with, without, g.w, g.h);
        ASSERT_GE(box[0], 0);
        const std::string where = std::to_string(box[0]) + "," + std::to_string(box[1]) + " to " +
                                  std::to_string(box[2]) + "," + std::to_string(box[3]) + " in " + open.path();
        EXPECT_NEAR((box[0] + box[2]) / 2.0, (SMALL_W - 1) / 2.0, 2.0) << where;
        EXPECT_NEAR((box[1] + box[3]) / 2.0, (SMALL_H - 1) / 2.0, 2.0) << where;

        ASSERT_TRUE(display_size_window(window, big.w, big.h));
        Screenshot grown;
        ASSERT_TRUE(grown.take_until(
            shot_name + "-grown", [&](const Screenshot &s) { return laid_out_for(s, big, big.w); }, 120))
            << grown.path() << " " << grown.error();
    }
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
}
