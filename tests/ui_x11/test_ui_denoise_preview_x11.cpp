/* The noise-reduction preview window on a real display: a result opens it
 * with the piece before (dark) and after (light) side by side, at the
 * piece's own size, under the timing line; a later failure changes only
 * the status line. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialog_fixture.h"
#include "pipe/pipe_image.h"
#include "ui/ui_denoise_preview.h"

namespace {

int build_preview(APP_STATE *a)
{
    return ui_denoise_preview_build(a);
}

// The window is built once for the suite and shared by its tests, so each test ends by closing the
// preview; an open one would carry its pictures into the next. app is asked for first, as it may
// be null at that point.
class DenoisePreview : public DialogOnADisplay {
protected:
    static void SetUpTestSuite() { start("Veltrano denoise preview test", build_preview); }
    static void TearDownTestSuite() { stop(); }
    void TearDown() override
    {
        if (app) ui_denoise_preview_hide(app);
        DialogOnADisplay::TearDown();
    }
    /* A result with a w x h piece: before at grey a, after at grey b. */
    static JOB_RESULT *piece(uint32_t w, uint32_t h, float a, float b, const char *device, double seconds)
    {
        JOB_RESULT *r = _jobs_result_new();
        r->kind = JOB_DENOISE_PREVIEW;
        r->ok = 1;
        r->image = pipe_image_new(w, h);
        r->image2 = pipe_image_new(w, h);
        // w is widened to size_t before the product, so the count of floats is not worked out in
        // 32 bits. Both greys are linear values, written alike to the three channels.
        for (size_t i = 0; i < (size_t)w * h * 3; i++) {
            r->image->rgb[i] = a;
            r->image2->rgb[i] = b;
        }
        r->seconds = seconds;
        snprintf(r->device, sizeof r->device, "%s", device);
        return r;
    }
    static void take(JOB_RESULT *r)
    {
        // 1 says the result was one for this window. It still belongs to the caller afterwards and
        // is freed here, so what the window goes on showing has to outlive it.
        EXPECT_EQ(ui_denoise_preview_handle_job(app, r), 1);
        jobs_result_free(&r);
    }
};

} // namespace

TEST_F(DenoisePreview, TheTimingLineNamesWhereTheModelRan)
{
    struct Row {
        const char *device;
        const char *line;
    };
    // 1.23 s is told as 1.2 s. An empty device name reads as the processor, like the word itself;
    // another name is given as a graphics card's.
    const Row rows[] = {
        {"processor", "Before, and after the model: 1.2 s for this 512x512 piece, on the processor"},
        {"", "Before, and after the model: 1.2 s for this 512x512 piece, on the processor"},
        {"gfx1100", "Before, and after the model: 1.2 s for this 512x512 piece, on the graphics card (gfx1100)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.device);
        take(piece(512, 512, 0.1f, 0.5f, r.device, 1.23));
        EXPECT_EQ(label(ui_denoise_preview_widget(1)), r.line);
        EXPECT_TRUE(ui_denoise_preview_is_open(app));
        EXPECT_STREQ(app->status, "noise reduction preview ready");
    }
    JOB_RESULT *other = _jobs_result_new();
    other->kind = JOB_MASK;
    EXPECT_EQ(ui_denoise_preview_handle_job(app, other), 0);
    jobs_result_free(&other);
}

TEST_F(DenoisePreview, ASmallPieceIsShownAtItsOwnSizeAndALaterFailureOnlyChangesTheStatusLine)
{
    /* linear 0.01 and 0.6 are sRGB bytes 25 and 203 */
    take(piece(200, 120, 0.01f, 0.6f, "", 0.31));
    frame();
    Screenshot shot;
    ASSERT_TRUE(shot.take("denoise-small")) << shot.error();
    float ax, ay, aw, ah;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, ui_denoise_preview_widget(2), &ax, &ay, &aw, &ah));
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    // The window's origin turns widget positions into positions on the display. The two halves
    // share the widget's width with a gap of 8: at a width of 1008 each has 500, and the right one
    // starts 508 in.
    const int x0 = g.x + (int)ax, y0 = g.y + (int)ay;
    const int right = x0 + (int)((aw - 8) / 2) + 8;
    EXPECT_TRUE(shot.near(x0 + 100, y0 + 60, 25, 25, 25, 3)) << shot.describe(x0 + 100, y0 + 60);
    EXPECT_TRUE(shot.near(right + 100, y0 + 60, 203, 203, 203, 3)) << shot.describe(right + 100, y0 + 60);
    /* never enlarged: just past 200 x 120 the picture has ended */
    EXPECT_FALSE(shot.near(x0 + 205, y0 + 60, 25, 25, 25, 3)) << shot.describe(x0 + 205, y0 + 60);
    EXPECT_FALSE(shot.near(right + 100, y0 + 125, 203, 203, 203, 3)) << shot.describe(right + 100, y0 + 125);

    const std::string line = label(ui_denoise_preview_widget(1));
    // ok is not set here and only the message is filled in, which makes this a failure. The timing
    // line and both pictures of the earlier piece must survive it.
    JOB_RESULT *bad = _jobs_result_new();
    bad->kind = JOB_DENOISE_PREVIEW;
    snprintf(bad->message, sizeof bad->message, "the model failed; see the log");
    take(bad);
    EXPECT_STREQ(app->status, "no preview: the model failed; see the log");
    EXPECT_EQ(label(ui_denoise_preview_widget(1)), line);
    EXPECT_NE(ui_denoise_preview_picture(0), nullptr);
    EXPECT_NE(ui_denoise_preview_picture(1), nullptr);

    ui_denoise_preview_hide(app);
    EXPECT_FALSE(ui_denoise_preview_is_open(app));
    EXPECT_EQ(ui_denoise_preview_picture(0), nullptr) << "Close frees the pictures";
}
