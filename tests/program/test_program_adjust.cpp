/* The main road of the develop view on the real program: the Canon RAW
 * from the command line is developed onto the loupe, a click on the
 * adjustment panel's Exposure slider brightens the loupe and reaches the
 * sidecar a quarter second later, and undo brings both back. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <string>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "program_run.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

/* Mean of red, green and blue over the 8-bit sRGB picture of this build's
 * develop of the file with the default edit. */
double reference_mean(const std::string &path)
{
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &base, nullptr, 0);
    if (!raw) return -1;
    PIPE_IMAGE *out = pipe_develop_edit(raw, base, nullptr, nullptr);
    double sum = 0;
    size_t n = 0;
    if (out) {
        for (size_t i = 0; i < (size_t)out->width * out->height * 3; i++, n++)
            sum += 255.0 * pipe_output_srgb_encode(out->rgb[i]);
    }
    pipe_image_free(&out);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return n ? sum / (double)n : -1;
}

/* Times a message was logged so far. */
int log_count(const ProgramRun &run, const std::string &message)
{
    int n = 0;
    for (const std::string &m : run.log_messages()) n += m == message;
    return n;
}

/* Mean of red, green and blue over the loupe's picture on a new shot. */
double loupe_mean(const DisplayGeometry &g, float x, float y, float w, float h, const std::string &name)
{
    Screenshot shot;
    EXPECT_TRUE(shot.take(name)) << shot.error();
    double sum = 0;
    long n = 0;
    for (int py = (int)y + 2; py < (int)(y + h) - 2; py += 3)
        for (int px = (int)x + 2; px < (int)(x + w) - 2; px += 3) {
            auto p = shot.pixel(g.x + px, g.y + py);
            sum += p[0] + p[1] + p[2];
            n += 3;
        }
    return n ? sum / (double)n : -1;
}

class ProgramAdjust : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(ProgramAdjust, TheExposureSliderBrightensTheLoupeReachesTheSidecarAndUndoBringsItBack)
{
    ProgramRun run(VELT_PROGRAM, "adjust");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    const std::string written = "canon-powershot-s40.crw: sidecar written";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    std::string rect = run.wait_log_prefix("view rect ", 120);
    ASSERT_NE(rect, "") << run.err();
    float x, y, w, h;
    ASSERT_EQ(sscanf(rect.c_str(), "view rect %f %f %f %f", &x, &y, &w, &h), 4) << rect;
    std::string slider = run.wait_log_prefix("exposure slider ", 30);
    ASSERT_NE(slider, "") << run.err();
    float sx, sy, sw, sh;
    ASSERT_EQ(sscanf(slider.c_str(), "exposure slider %f %f %f %f", &sx, &sy, &sw, &sh), 4) << slider;
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));

    const double want = reference_mean(crw);
    ASSERT_GT(want, 0);
    const double first = loupe_mean(g, x, y, w, h, "adjust-before");
    EXPECT_NEAR(first, want, 10.0) << "the loupe's mean brightness against this build's develop";

    /* a click at three quarters of the widget: about +2.5 EV (the track is
     * inset by the knob, so a little more) */
    ASSERT_TRUE(display_move_pointer(g.x + (int)(sx + 0.75f * sw), g.y + (int)(sy + sh / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(run.wait_log(written, 30)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->exposure, 2.5, 0.3);
    ASSERT_NE(run.wait_log_prefix("view rect ", 30), "");
    const double brighter = loupe_mean(g, x, y, w, h, "adjust-brighter");
    EXPECT_GT(brighter, first + 20) << "2.5 EV more light";

    /* undo: the loupe and, a quarter second later, the sidecar come back */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("ctrl+z"));
    EXPECT_NE(run.wait_log_match([&](const std::string &) { return log_count(run, written) >= 2; }, 30), "")
        << run.err();
    edit_params_init(e);
    e->exposure = 9;
    const int rc = sidecar_read_edit(crw.c_str(), e);
    EXPECT_TRUE(rc == SIDECAR_OK || rc == SIDECAR_ERR_MISSING) << rc;
    EXPECT_EQ(rc == SIDECAR_OK ? e->exposure : 0.0f, 0.0f);
    delete e;
    const double back = loupe_mean(g, x, y, w, h, "adjust-undone");
    EXPECT_NEAR(back, first, 3.0);

    ASSERT_TRUE(display_key("ctrl+q"));
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
