/* Reset on the real program after a white-balance pick on the shared G2
 * chart RAW: the loupe, the sidecar and the photograph's thumbnail in the
 * grid beside the loupe all go back, and the status line no longer claims
 * the pick. The grid column (0.14 to 0.32 of the window by default) holds
 * the one thumbnail; its mean colour is read from screenshots, and the
 * status line's changes are logged ("status line: ..."). */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

class ProgramReset : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* Mean red, green and blue of the grid column's upper half, and how many
 * of the pixels read there are coloured (the interface is grey, the
 * chart's patches are not). */
std::array<double, 3> column_mean(const Screenshot &s, const DisplayGeometry &g, int *coloured = nullptr)
{
    std::array<double, 3> sum = {0, 0, 0};
    long n = 0;
    int hues = 0;
    for (int y = g.y + 60; y < g.y + g.h / 2; y += 2)
        for (int x = g.x + (int)(0.15f * g.w); x < g.x + (int)(0.31f * g.w); x += 2) {
            const std::array<int, 3> p = s.pixel(x, y);
            for (int c = 0; c < 3; c++) sum[c] += p[c];
            n++;
            hues += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 30;
        }
    for (double &v : sum) v = n ? v / (double)n : 0;
    if (coloured) *coloured = hues;
    return sum;
}

double distance(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

std::string text_of(const std::array<double, 3> &m)
{
    char t[64];
    snprintf(t, sizeof t, "%.1f,%.1f,%.1f", m[0], m[1], m[2]);
    return t;
}

/* A rectangle the program logged after a prefix. */
bool logged_rect(ProgramRun &run, const std::string &prefix, float *x, float *y, float *w, float *h)
{
    const std::string line = run.wait_log_prefix(prefix, 120);
    return !line.empty() && sscanf(line.c_str() + prefix.size(), "%f %f %f %f", x, y, w, h) == 4;
}

/* The messages of the status line logged after the first one that is
 * exactly `after`. */
std::vector<std::string> status_after(const ProgramRun &run, const std::string &after)
{
    std::vector<std::string> out;
    bool seen = false;
    for (const std::string &m : run.log_messages()) {
        if (m.rfind("status line:", 0) != 0) continue;
        if (seen) out.push_back(m);
        if (m == after) seen = true;
    }
    return out;
}

} // namespace

TEST_F(ProgramReset, ResetAfterAWhitePickPutsBackTheThumbnailAndTakesThePickOffTheStatusLine)
{
    ProgramRun run(VELT_PROGRAM, "reset-pick");
    const std::string dir = run.photos();
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    const std::string crw = dir + "/canon-powershot-g2-colorchecker.crw";
    ASSERT_TRUE(test_write_file(
        crw, test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-g2-colorchecker.crw")));
    /* Basic alone open; Reset gives the default edit itself */
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config);
    ASSERT_TRUE(test_write_file(config + "/settings.json",
                                "{\n\t\"velt_settings\": 1,\n\t\"panel_sections\": 1,\n\t\"lens_auto_new\": 0\n}\n"));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    float vx, vy, vw, vh, rx, ry, rw, rh;
    ASSERT_TRUE(logged_rect(run, "view rect ", &vx, &vy, &vw, &vh)) << run.err();
    ASSERT_TRUE(logged_rect(run, "reset button ", &rx, &ry, &rw, &rh)) << run.err();
    ASSERT_NE(run.wait_log_prefix("thumbnail of " + crw + ": ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* the thumbnail as the photograph first shows: the chart's patches
     * are there, and two shots in a row agree */
    std::array<double, 3> first = {0, 0, 0}, previous = {-99, -99, -99};
    int coloured = 0;
    Screenshot shot;
    ASSERT_TRUE(shot.take_until("reset-first", [&](const Screenshot &s) {
        first = column_mean(s, g, &coloured);
        const bool steady = coloured >= 1000 && distance(first, previous) < 0.5;
        previous = first;
        return steady;
    })) << text_of(first) << " with " << coloured << " coloured";

    /* white picked on the fourth grey patch of the chart */
    ASSERT_TRUE(display_move_pointer(g.x + (int)(vx + 0.837f * vw), g.y + (int)(vy + 0.638f * vh)));
    ASSERT_TRUE(display_key("alt+w"));
    ASSERT_TRUE(run.wait_log("white-balance picker on", 60)) << run.err();
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    const std::string picked = run.wait_log_prefix("white balance picked: ", 120);
    ASSERT_NE(picked, "") << run.err();
    ASSERT_TRUE(run.wait_log("status line: " + picked, 60)) << run.err();
    ASSERT_TRUE(run.wait_log("canon-powershot-g2-colorchecker.crw: sidecar written", 120)) << run.err();
    std::array<double, 3> after_pick = first;
    ASSERT_TRUE(shot.take_until("reset-picked", [&](const Screenshot &s) {
        after_pick = column_mean(s, g);
        return distance(after_pick, first) > 6;
    })) << "the thumbnail never showed the pick: " << text_of(first) << " then " << text_of(after_pick);

    /* Reset */
    ASSERT_TRUE(display_move_pointer(g.x + (int)(rx + rw / 2) - 3, g.y + (int)(ry + rh / 2)));
    ASSERT_TRUE(display_move_pointer(g.x + (int)(rx + rw / 2), g.y + (int)(ry + rh / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    EXPECT_TRUE(test_wait_until([&] { return !test_exists(crw + SIDECAR_SUFFIX); }, 120))
        << "the default edit leaves no sidecar";

    std::array<double, 3> after_reset = after_pick;
    const bool back = shot.take_until("reset-back", [&](const Screenshot &s) {
        after_reset = column_mean(s, g);
        return distance(after_reset, first) < 1.5;
    });
    ASSERT_EQ(shot.error(), "");
    EXPECT_TRUE(back) << "the thumbnail kept the pick: first " << text_of(first) << ", picked " << text_of(after_pick)
                      << ", after Reset " << text_of(after_reset);

    /* the status line let go of the pick */
    const std::string claim = "status line: " + picked;
    EXPECT_NE(run.wait_log_match(
                  [&](const std::string &m) {
                      if (m.rfind("status line:", 0) != 0) return false;
                      const std::vector<std::string> later = status_after(run, claim);
                      return !later.empty() && later.back() != claim;
                  },
                  60),
              "")
        << "the status line still says " << picked;
    for (const std::string &m : status_after(run, claim))
        EXPECT_EQ(m.find("white balance picked"), std::string::npos) << m;

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
