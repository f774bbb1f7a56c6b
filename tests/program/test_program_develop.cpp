/* The real program opening the shared Canon RAW from its command line:
 * the loupe shows the developed photograph (its brightness checked against
 * this build's own develop of the file), the debug log gives the image's
 * rectangle, and the actual-pixels key asks for the full frame; a crop
 * drawn with the crop tool reaches the sidecar and undo takes it off the
 * loupe and out of the sidecar; the split view and the clipping overlay
 * show on screen; a click on the adjustment panel's Exposure slider
 * brightens the loupe and reaches the sidecar, and undo brings both back. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "colour_chart.h"
#include "display_test.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "program_run.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

/* Mean of red, green and blue over the 8-bit sRGB picture of this build's
 * develop of the file with edit (NULL: the default edit). */
double reference_mean(const std::string &path, const EDIT_PARAMS *edit = nullptr)
{
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &base, nullptr, 0);
    if (!raw) return -1;
    PIPE_IMAGE *out = pipe_develop_edit(raw, base, edit, nullptr);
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

/* Mean of red, green and blue over a screen rectangle, every second pixel. */
double shot_mean(const Screenshot &shot, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2) {
            auto p = shot.pixel(x, y);
            sum += p[0] + p[1] + p[2];
            n += 3;
        }
    return n ? sum / (double)n : -1;
}

/* Mean of red, green and blue over the picture the loupe logged at (x, y,
 * w, h) in the window at g, two pixels in from its edges. */
double picture_mean(const Screenshot &shot, const DisplayGeometry &g, float x, float y, float w, float h)
{
    return shot_mean(shot, g.x + (int)x + 2, g.y + (int)y + 2, g.x + (int)(x + w) - 2, g.y + (int)(y + h) - 2);
}

/* Takes shots until the loupe's picture at (x, y, w, h) shows this build's
 * develop of the file, whose mean is want, within 10 levels: the loupe
 * logs where a picture goes as it draws it, and the frame reaches the
 * screen after that, on a busy machine seconds after. The last shot's mean
 * into *mean; false at the limit. */
bool wait_developed(Screenshot &shot, const std::string &name, const DisplayGeometry &g, float x, float y, float w,
                    float h, double want, double *mean)
{
    return shot.take_until(name, [&](const Screenshot &s) {
        *mean = picture_mean(s, g, x, y, w, h);
        return std::fabs(*mean - want) <= 10.0;
    });
}

/* Whether the crop tool's eight handles (squares of (240, 240, 245) seven
 * pixels across, centred on the corners and on the middles of the edges)
 * stand around the picture at (x, y, w, h) of the window at g: a frame of
 * the tool at that place is on the screen. Each is probed inside the
 * picture, where the loupe's clipping leaves it (the right edge may lie a
 * pixel or two under the loupe's border), within the half-pixel the
 * logged rectangle is rounded to. */
bool crop_handles_at(const Screenshot &s, const DisplayGeometry &g, float x, float y, float w, float h)
{
    const float hx[8] = {x + 2, x + w / 2, x + w - 3, x + w - 3, x + w - 3, x + w / 2, x + 2, x + 2};
    const float hy[8] = {y + 2, y + 2, y + 2, y + h / 2, y + h - 3, y + h - 3, y + h - 3, y + h / 2};
    for (int i = 0; i < 8; i++)
        if (!s.near(g.x + (int)lroundf(hx[i]), g.y + (int)lroundf(hy[i]), 240, 240, 245, 12)) return false;
    return true;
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
    const double want = reference_mean(crw);
    ASSERT_GT(want, 0);
    double mean = -1;
    Screenshot shot;
    const bool shown = wait_developed(shot, "develop-loupe", g, x, y, w, h, want, &mean);
    ASSERT_EQ(shot.error(), "");
    EXPECT_TRUE(shown) << "the loupe's mean brightness " << mean << " against this build's develop " << want;

    /* actual pixels magnifies the half-size base past its resolution */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("a"));
    EXPECT_TRUE(run.wait_log("canon-powershot-s40.crw: zoomed past the preview, developing the full frame", 60))
        << run.err();
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

/* A camera's finished JPEG opened from the command line is shown in the
 * loupe with its own colours: each patch of a chart of saturated colours
 * keeps the levels the file decodes to (a second roll-off toward white
 * took bright oranges, reds and yellows tens of levels paler). */
TEST_F(ProgramDevelop, AFinishedJpegShowsItsOwnColoursInTheLoupe)
{
    ProgramRun run(VELT_PROGRAM, "chart-loupe");
    const std::string chart = run.photos() + "/chart.jpg";
    ASSERT_TRUE(colour_chart_write(chart));
    PIPE_IMAGE *own = nullptr;
    RAW_IMAGE *raw = img_open(chart.c_str(), &own, nullptr);
    ASSERT_NE(raw, nullptr);
    raw_image_free(&raw);
    int want[COLOUR_CHART_PATCHES][3];
    for (int i = 0; i < COLOUR_CHART_PATCHES; i++) {
        double fx, fy;
        colour_chart_centre(i, &fx, &fy);
        const float *p = own->rgb + ((size_t)(fy * own->height) * own->width + (size_t)(fx * own->width)) * 3;
        for (int c = 0; c < 3; c++) want[i][c] = (int)lround(255.0 * pipe_output_srgb_encode(p[c]));
    }
    pipe_image_free(&own);

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", chart}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    /* no cached thumbnail in a fresh home: the first picture drawn is the
     * developed one */
    const std::string rect = run.wait_log_prefix("view rect ", 120);
    ASSERT_NE(rect, "") << run.err();
    float x, y, w, h;
    ASSERT_EQ(sscanf(rect.c_str(), "view rect %f %f %f %f", &x, &y, &w, &h), 4) << rect;
    EXPECT_NEAR(w / h, 2.0, 0.02) << rect;
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    std::string seen;
    Screenshot shot;
    const bool shown = shot.take_until("chart-loupe", [&](const Screenshot &s) {
        seen.clear();
        bool all = true;
        for (int i = 0; i < COLOUR_CHART_PATCHES; i++) {
            double fx, fy;
            colour_chart_centre(i, &fx, &fy);
            const int px = g.x + (int)(x + fx * w), py = g.y + (int)(y + fy * h);
            if (!s.near(px, py, want[i][0], want[i][1], want[i][2], 3)) all = false;
            seen += std::string(colour_chart_patches()[i].name) + " " + s.describe(px, py) + " for " +
                    std::to_string(want[i][0]) + "," + std::to_string(want[i][1]) + "," +
                    std::to_string(want[i][2]) + "; ";
        }
        return all;
    });
    ASSERT_EQ(shot.error(), "");
    EXPECT_TRUE(shown) << seen;
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

/* The image rectangle the loupe logged last, in window coordinates. */
bool last_view_rect(const ProgramRun &run, float *x, float *y, float *w, float *h)
{
    bool found = false;
    for (const std::string &m : run.log_messages())
        if (sscanf(m.c_str(), "view rect %f %f %f %f", x, y, w, h) == 4) found = true;
    return found;
}

/* Whether a view rect was logged after the first message equal to marker. */
bool view_rect_after(const ProgramRun &run, const std::string &marker)
{
    bool seen = false;
    for (const std::string &m : run.log_messages()) {
        if (m == marker) seen = true;
        else if (seen && m.rfind("view rect ", 0) == 0) return true;
    }
    return false;
}

/* Times a message was logged so far. */
int log_count(const ProgramRun &run, const std::string &message)
{
    int n = 0;
    for (const std::string &m : run.log_messages()) n += m == message;
    return n;
}

/* A sidecar beside the copy of the RAW holding an edit with this exposure. */
bool write_exposure(const std::string &photo, float exposure)
{
    EDIT_PARAMS e;
    edit_params_init(&e);
    e.exposure = exposure;
    return sidecar_write(photo.c_str(), &e, nullptr) == SIDECAR_OK;
}

} // namespace

TEST_F(ProgramDevelop, ACropDrawnOnTheLoupeIsWrittenToTheSidecarAndUndoTakesItOff)
{
    ProgramRun run(VELT_PROGRAM, "develop-crop");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    const std::string written = "canon-powershot-s40.crw: sidecar written";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("r"));
    ASSERT_TRUE(run.wait_log("crop tool on", 120)) << run.err();
    /* the crop panel takes its room under the loupe, which places the
     * photograph again */
    ASSERT_NE(run.wait_log_match([&](const std::string &) { return view_rect_after(run, "crop tool on"); }, 30), "")
        << run.err();
    float x, y, w, h;
    ASSERT_TRUE(last_view_rect(run, &x, &y, &w, &h));
    const int sx = g.x + (int)x, sy = g.y + (int)y;
    /* a probe in what becomes the band left of the crop */
    const int px = sx + (int)(0.1f * w), py = sy + (int)(0.5f * h);
    /* the photograph unshaded, once the frame of the new place is on the
     * screen */
    Screenshot shot;
    ASSERT_TRUE(shot.take_until("crop-before", [&](const Screenshot &s) { return crop_handles_at(s, g, x, y, w, h); }))
        << "no crop frame around " << x << "," << y << " " << w << "x" << h << ": " << shot.path();
    const auto plain = shot.pixel(px, py);

    const int ax = sx + (int)lroundf(0.25f * w), ay = sy + (int)lroundf(0.2f * h);
    const int bx = sx + (int)lroundf(0.7f * w), by = sy + (int)lroundf(0.8f * h);
    ASSERT_TRUE(display_move_pointer(ax, ay));
    ASSERT_TRUE(display_button(1, true));
    for (int i = 1; i <= 4; i++) ASSERT_TRUE(display_move_pointer(ax + (bx - ax) * i / 4, ay + (by - ay) * i / 4));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(run.wait_log(written, 120)) << run.err();
    const float px_w = 1.5f / w, px_h = 1.5f / h; /* within a pixel, and the pointer's rounding */
    /* a step of the drag that rested a quarter of a second on a busy
     * machine is saved on its own; the sidecar holds the crop once the last
     * step is */
    EDIT_PARAMS e;
    test_wait_until([&] {
        return sidecar_read_edit(crw.c_str(), &e) == SIDECAR_OK && fabsf(e.crop.w - (bx - ax) / w) <= px_w;
    });
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), &e), SIDECAR_OK);
    EXPECT_NEAR(e.crop.x, (ax - sx) / w, px_w);
    EXPECT_NEAR(e.crop.y, (ay - sy) / h, px_h);
    EXPECT_NEAR(e.crop.w, (bx - ax) / w, px_w);
    /* the crop panel starts on "Original": the drag holds the photograph's
     * own shape, so the crop is as much of the height as of the width */
    EXPECT_NEAR(e.crop.h, e.crop.w, px_h);

    /* the band is black at alpha 140 over the photograph */
    ASSERT_TRUE(shot.take_until("crop-drawn", [&](const Screenshot &s) {
        return s.pixel(px, py)[1] < plain[1] * 0.6 + 3;
    })) << shot.describe(px, py) << " against " << plain[1];
    for (int c = 0; c < 3; c++) EXPECT_NEAR(shot.pixel(px, py)[c], plain[c] * 115.0 / 255.0, 3) << c;

    const int saves = log_count(run, written);
    ASSERT_TRUE(display_key("ctrl+z"));
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: history step 1 of 2", 120)) << run.err();
    ASSERT_TRUE(shot.take_until("crop-undone", [&](const Screenshot &s) {
        return abs(s.pixel(px, py)[1] - plain[1]) <= 2;
    })) << shot.describe(px, py) << " against " << plain[1];
    for (int c = 0; c < 3; c++) EXPECT_NEAR(shot.pixel(px, py)[c], plain[c], 2) << c;
    EXPECT_NE(run.wait_log_match([&](const std::string &) { return log_count(run, written) > saves; }, 30), "")
        << run.err();
    /* the undo's own save, which may follow a last save of the drag */
    EDIT_PARAMS back;
    int rc = SIDECAR_OK;
    test_wait_until([&] {
        rc = sidecar_read_edit(crw.c_str(), &back);
        return rc == SIDECAR_ERR_MISSING || (rc == SIDECAR_OK && back.crop.w == 0.0f);
    });
    ASSERT_TRUE(rc == SIDECAR_OK || rc == SIDECAR_ERR_MISSING) << rc;
    EXPECT_EQ(back.crop.w, 0.0f);

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
}

TEST_F(ProgramDevelop, TheSplitViewShowsTheBeforeImageLeftOfTheLine)
{
    ProgramRun run(VELT_PROGRAM, "develop-split");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(write_exposure(crw, 1.0f));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    float x, y, w, h;
    ASSERT_TRUE(last_view_rect(run, &x, &y, &w, &h));
    EDIT_PARAMS edit;
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), &edit), SIDECAR_OK);
    const double want = reference_mean(crw, &edit);
    ASSERT_GT(want, 0);
    /* the lower part of each half, clear of the labels and the line */
    const int x0 = g.x + (int)x + 4, xm = g.x + (int)(x + w / 2), x1 = g.x + (int)(x + w) - 4;
    const int y0 = g.y + (int)(y + h * 0.3f), y1 = g.y + (int)(y + h) - 4;
    Screenshot shot;
    double mean = -1;
    ASSERT_TRUE(wait_developed(shot, "split-off", g, x, y, w, h, want, &mean))
        << shot.error() << " the loupe's mean brightness " << mean << " against this build's develop " << want;
    const double left = shot_mean(shot, x0, y0, xm - 8, y1), right = shot_mean(shot, xm + 8, y0, x1, y1);

    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("y"));
    ASSERT_TRUE(shot.take_until("split-on", [&](const Screenshot &s) {
        return shot_mean(s, x0, y0, xm - 8, y1) < left - 15;
    })) << shot_mean(shot, x0, y0, xm - 8, y1) << " against " << left;
    EXPECT_NEAR(shot_mean(shot, xm + 8, y0, x1, y1), right, 3) << "the after side";
    /* the line: (240, 240, 245) in the middle */
    auto line = shot.pixel(xm, (y0 + y1) / 2);
    EXPECT_GE(line[0], 200) << shot.describe(xm, (y0 + y1) / 2);

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

TEST_F(ProgramDevelop, TheClippingKeyLaysRedOverBlownHighlights)
{
    ProgramRun run(VELT_PROGRAM, "develop-clip");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(write_exposure(crw, 3.0f));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    float x, y, w, h;
    ASSERT_TRUE(last_view_rect(run, &x, &y, &w, &h));
    EDIT_PARAMS edit;
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), &edit), SIDECAR_OK);
    const double want = reference_mean(crw, &edit);
    ASSERT_GT(want, 0);
    auto red_share = [&](const Screenshot &s) {
        long red = 0, n = 0;
        for (int py = g.y + (int)y + 2; py < g.y + (int)(y + h) - 2; py += 4)
            for (int px = g.x + (int)x + 2; px < g.x + (int)(x + w) - 2; px += 4, n++) {
                auto p = s.pixel(px, py);
                red += p[0] >= 250 && p[1] < 100 && p[2] < 100;
            }
        return n ? (double)red / (double)n : 0.0;
    };
    /* the blown highlights on the screen, before the key */
    Screenshot shot;
    double mean = -1;
    ASSERT_TRUE(wait_developed(shot, "clip-off", g, x, y, w, h, want, &mean))
        << shot.error() << " the loupe's mean brightness " << mean << " against this build's develop " << want;
    EXPECT_LT(red_share(shot), 0.001) << "no red before the key";
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("j"));
    EXPECT_TRUE(shot.take_until("clip-on", [&](const Screenshot &s) { return red_share(s) > 0.05; }))
        << red_share(shot);

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

class ProgramAdjust : public ProgramDevelop {};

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
    std::string slider = run.wait_log_prefix("exposure slider ", 120);
    ASSERT_NE(slider, "") << run.err();
    float sx, sy, sw, sh;
    ASSERT_EQ(sscanf(slider.c_str(), "exposure slider %f %f %f %f", &sx, &sy, &sw, &sh), 4) << slider;
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));

    const double want = reference_mean(crw);
    ASSERT_GT(want, 0);
    Screenshot shot;
    double first = -1;
    EXPECT_TRUE(wait_developed(shot, "adjust-before", g, x, y, w, h, want, &first))
        << shot.error() << " the loupe's mean brightness " << first << " against this build's develop " << want;

    /* a click at three quarters of the widget: about +2.5 EV (the track is
     * inset by the knob, so a little more) */
    ASSERT_TRUE(display_move_pointer(g.x + (int)(sx + 0.75f * sw), g.y + (int)(sy + sh / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(run.wait_log(written, 120)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->exposure, 2.5, 0.3);
    const double want_brighter = reference_mean(crw, e);
    double brighter = -1;
    EXPECT_TRUE(wait_developed(shot, "adjust-brighter", g, x, y, w, h, want_brighter, &brighter))
        << shot.error() << " the loupe's mean brightness " << brighter << " against this build's develop "
        << want_brighter;
    EXPECT_GT(brighter, first + 20) << "2.5 EV more light";

    /* undo: the loupe and, a quarter second later, the sidecar come back */
    ASSERT_TRUE(display_focus(window));
    const int saves = log_count(run, written);
    ASSERT_TRUE(display_key("ctrl+z"));
    EXPECT_NE(run.wait_log_match([&](const std::string &) { return log_count(run, written) > saves; }, 30), "")
        << run.err();
    edit_params_init(e);
    e->exposure = 9;
    const int rc = sidecar_read_edit(crw.c_str(), e);
    EXPECT_TRUE(rc == SIDECAR_OK || rc == SIDECAR_ERR_MISSING) << rc;
    EXPECT_EQ(rc == SIDECAR_OK ? e->exposure : 0.0f, 0.0f);
    delete e;
    double back = -1;
    EXPECT_TRUE(shot.take_until("adjust-undone", [&](const Screenshot &s) {
        back = picture_mean(s, g, x, y, w, h);
        return std::fabs(back - first) <= 3.0;
    })) << shot.error() << " the loupe's mean brightness " << back << " against " << first << " before the click";

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
