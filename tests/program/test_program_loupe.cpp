/* The real program's loupe places a photograph whose edit runs an
 * output-stage plug-in (the delivered Watermark) as it places any other:
 * fitted into the view and centred, when it first opens, upright or
 * turned a quarter, and when it comes back from the photographs kept in
 * memory. The loupe logs the picture's rectangle ("view rect"); the
 * screenshot must show the backdrop in equal bands on either side of it
 * and the picture touching the view's other two edges. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

class ProgramLoupe : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

struct ShownRect {
    float x = 0, y = 0, w = 0, h = 0;
};

/* The "view rect" lines logged so far, in order. */
std::vector<ShownRect> loupe_view_rects(const ProgramRun &run)
{
    std::vector<ShownRect> all;
    for (const std::string &m : run.log_messages()) {
        ShownRect r;
        if (sscanf(m.c_str(), "view rect %f %f %f %f", &r.x, &r.y, &r.w, &r.h) == 4) all.push_back(r);
    }
    return all;
}

/* Waits for a "view rect" line after the first `after` ones whose
 * rectangle has this aspect; false when none came in time. */
bool loupe_wait_rect(ProgramRun &run, size_t after, float aspect)
{
    auto found = [&]() {
        const std::vector<ShownRect> all = loupe_view_rects(run);
        for (size_t i = after; i < all.size(); i++)
            if (all[i].h > 0 && std::fabs(all[i].w / all[i].h - aspect) < 0.02f) return true;
        return false;
    };
    return run.wait_log_match([&](const std::string &m) { return m.rfind("view rect ", 0) == 0 && found(); },
                              120) != "";
}

/* The loupe's backdrop grey of the dark scheme. */
bool loupe_backdrop(const Screenshot &s, int x, int y)
{
    return s.near(x, y, 26, 26, 26, 3);
}

/* Backdrop pixels from (x, y) on in steps of (dx, dy). */
int loupe_backdrop_run(const Screenshot &s, int x, int y, int dx, int dy)
{
    int n = 0;
    while (n < 4000 && loupe_backdrop(s, x + dx * n, y + dy * n)) n++;
    return n;
}

/* Whether the picture at r (window coordinates) fills the view centred:
 * the backdrop bands left and right of it are equal, and so are those
 * above and below, one pair of them (nearly) empty; the picture covers
 * its rectangle's middle and corners. why says what was seen. */
bool loupe_fills_centred(const Screenshot &s, const DisplayGeometry &g, const ShownRect &r, std::string *why)
{
    const int left = g.x + (int)std::floor(r.x), right = g.x + (int)std::ceil(r.x + r.w);
    const int top = g.y + (int)std::floor(r.y), bottom = g.y + (int)std::ceil(r.y + r.h);
    const int cx = g.x + (int)(r.x + r.w / 2), cy = g.y + (int)(r.y + r.h / 2);
    /* the logged rectangle is rounded: the pixel on each edge may be a
     * blend of picture and backdrop, so each band is measured from the
     * pixel beyond it */
    const int L = loupe_backdrop_run(s, left - 2, cy, -1, 0), R = loupe_backdrop_run(s, right + 1, cy, 1, 0);
    const int T = loupe_backdrop_run(s, cx, top - 2, 0, -1), B = loupe_backdrop_run(s, cx, bottom + 1, 0, 1);
    char text[200];
    snprintf(text, sizeof text, "bands left %d right %d above %d below %d; middle %s", L, R, T, B,
             s.describe(cx, cy).c_str());
    *why = text;
    if (std::abs(L - R) > 2 || std::abs(T - B) > 2 || std::min(L + R, T + B) > 4) return false;
    for (auto [x, y] : {std::pair<int, int>{cx, cy}, {left + 3, top + 3}, {right - 4, top + 3}, {left + 3, bottom - 4},
                        {right - 4, bottom - 4}})
        if (loupe_backdrop(s, x, y)) return false;
    return true;
}

/* A sidecar whose edit turns the photograph a quarter turns and runs the
 * Watermark at the output stage. */
bool loupe_watermarked(const std::string &photo, int quarter_turns)
{
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    snprintf(e->plugins[0].id, sizeof e->plugins[0].id, "watermark");
    e->plugins[0].enabled = 1;
    e->plugin_count = 1;
    e->rotation = quarter_turns;
    const bool ok = sidecar_write_edit(photo.c_str(), e) == SIDECAR_OK;
    delete e;
    return ok;
}

} // namespace

TEST_F(ProgramLoupe, APhotographWithAnOutputStagePluginIsFittedAndCentredOnEveryOpening)
{
    ProgramRun run(VELT_PROGRAM, "loupe-output-stage");
    const std::string dir = run.photos();
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_TRUE(test_write_file(dir + "/P.JPG", jpeg));
    ASSERT_TRUE(test_write_file(dir + "/T.JPG", jpeg));
    ASSERT_TRUE(loupe_watermarked(dir + "/P.JPG", 0));
    ASSERT_TRUE(loupe_watermarked(dir + "/T.JPG", 1));
    /* no cached previews: what the loupe first draws of each photograph
     * is its developed picture */
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config);
    ASSERT_TRUE(test_write_file(config + "/settings.json",
                                "{\n\t\"velt_settings\": 1,\n\t\"panel_sections\": 1,\n\t\"cache_prefill\": 0\n}\n"));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir + "/P.JPG"}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    struct Step {
        const char *what;
        const char *key; /* pressed before, "" none */
        float aspect;    /* of the picture on screen */
    };
    const float wide = 4288.0f / 2848.0f;
    const Step steps[] = {
        {"opened upright", "", wide},
        {"the next one, turned", "Right", 1.0f / wide},
        {"back to the first, kept", "Left", wide},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = loupe_view_rects(run).size();
        if (step.key[0]) {
            ASSERT_TRUE(display_key(step.key));
        }
        ASSERT_TRUE(loupe_wait_rect(run, before, step.aspect)) << run.err();
        /* the rectangle last logged is the one on screen once the frame
         * lands */
        std::string why;
        ShownRect r;
        Screenshot shot;
        const bool centred = shot.take_until("loupe-output-stage", [&](const Screenshot &s) {
            r = loupe_view_rects(run).back();
            return std::fabs(r.w / r.h - step.aspect) < 0.02f && loupe_fills_centred(s, g, r, &why);
        });
        ASSERT_EQ(shot.error(), "");
        EXPECT_TRUE(centred) << "rect " << r.x << " " << r.y << " " << r.w << " " << r.h << ": " << why;
    }

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
