/* The real program opening the shared Canon RAW from its command line:
 * the loupe shows the developed photograph (its brightness checked against
 * this build's own develop of the file), the debug log gives the image's
 * rectangle, and the actual-pixels key asks for the full frame. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <string>
#include <vector>

#include "display_test.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "program_run.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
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

class ProgramDevelop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(ProgramDevelop, TheRawFromTheCommandLineIsDevelopedShownAndZoomedToTheFullFrame)
{
    ProgramRun run(VELT_PROGRAM, "develop");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    /* no cached thumbnail in a fresh home: the first picture drawn is the
     * developed one, and its rectangle is logged */
    std::string rect = run.wait_log_prefix("view rect ", 120);
    ASSERT_NE(rect, "") << run.err();
    float x, y, w, h;
    ASSERT_EQ(sscanf(rect.c_str(), "view rect %f %f %f %f", &x, &y, &w, &h), 4) << rect;
    EXPECT_GT(w, 100);
    EXPECT_GT(h, 100);
    /* 2312 x 1720: the rectangle keeps the photograph's shape */
    EXPECT_NEAR(w / h, 2312.0 / 1720.0, 0.02) << rect;

    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    Screenshot shot;
    ASSERT_TRUE(shot.take("develop-loupe")) << shot.error();
    double sum = 0;
    long n = 0;
    for (int py = (int)y + 2; py < (int)(y + h) - 2; py += 3)
        for (int px = (int)x + 2; px < (int)(x + w) - 2; px += 3) {
            auto p = shot.pixel(g.x + px, g.y + py);
            sum += p[0] + p[1] + p[2];
            n += 3;
        }
    ASSERT_GT(n, 0);
    const double mean = sum / (double)n, want = reference_mean(crw);
    ASSERT_GT(want, 0);
    EXPECT_NEAR(mean, want, 10.0) << "the loupe's mean brightness against this build's develop";

    /* actual pixels magnifies the half-size base past its resolution */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("a"));
    EXPECT_TRUE(run.wait_log("canon-powershot-s40.crw: zoomed past the preview, developing the full frame", 60))
        << run.err();
    ASSERT_TRUE(display_key("ctrl+q"));
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
