/* The Merge to HDR dialog on the tests' real display of 1280 x 800, over
 * two frames (no preview is made: the previews are taken by a stand-in):
 * at scale 1 it stands at its own size, 1032 wide; at 144 dpi (a scale of
 * 1.5, so 1548 wide and 1138 high as built) its preview gives way, keeping
 * its shape, so that the dialog narrows to the display and scrolls only
 * down, its options' column whole, Merge and Cancel on the screen once
 * scrolled down and no sideways scrollbar anywhere. */
#include "shell_test.h"

#include <array>
#include <cstdlib>
#include <string>

#include "selftest/selftest.h"
#include "shell_dpi.h"

namespace {

int no_preview(const char *const *, size_t, const HDR_OPTIONS *, unsigned)
{
    return 0;
}

class HdrDialogShown : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        _ui_hdr_set_submit(no_preview);
    }
    void TearDown() override
    {
        if (app) ui_hdr_hide(app);
        _ui_hdr_set_submit(nullptr);
    }
    static const Q_GUI_WINDOW *open_on_two_frames()
    {
        const char *frames[2] = {"/p/IMG_0001.CR2", "/p/IMG_0002.CR2"};
        EXPECT_EQ(ui_hdr_open(app, frames, 2), 0);
        draw_frame(app);
        return q_gui_get_window(app->gui, ui_hdr_widget(0));
    }
    static std::array<float, 4> rect_of(int which)
    {
        const Q_GUI_WIDGET *wd = q_gui_get_widget(app->gui, ui_hdr_widget(which));
        return wd ? std::array<float, 4>{wd->x, wd->y, wd->w, wd->h} : std::array<float, 4>{};
    }
};

class HdrDialogAt144 : public HdrDialogShown {
protected:
    static void SetUpTestSuite() { start(true, take_scale); }
    static void take_scale() { setup_error = shell_take_144(app, &font); }
};

} // namespace

TEST_F(HdrDialogShown, StandsAtItsOwnSizeOnADisplayThatHoldsIt)
{
    const Q_GUI_WINDOW *w = open_on_two_frames();
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 1032.0f);
    EXPECT_FLOAT_EQ(w->h, 759.0f + w->titlebar_h);
    EXPECT_EQ(w->flags & Q_GUI_WINDOW_SCROLL, 0) << "a window that scrolls";
    EXPECT_EQ(rect_of(1), (std::array<float, 4>{8, 8, 640, 427})) << "the preview";
    EXPECT_EQ(rect_of(5), (std::array<float, 4>{934, 727, 90, 24})) << "Cancel";
    EXPECT_EQ(selftest_clip_check(app, ui_hdr_widget(0), "merge to hdr"), 0);
}

TEST_F(HdrDialogAt144, NarrowsToTheDisplayAndScrollsOnlyDown)
{
    const Q_GUI_WINDOW *w = open_on_two_frames();
    ASSERT_NE(w, nullptr);
    const float bar = app->gui->style.scrollbar_size;
    EXPECT_FLOAT_EQ(w->x, 0.0f);
    EXPECT_FLOAT_EQ(w->w, 1280.0f);
    EXPECT_FLOAT_EQ(w->h, 800.0f);
    EXPECT_NE(w->flags & Q_GUI_WINDOW_VSCROLL_ONLY, 0) << "a window that scrolls sideways";
    for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
        if (!wd->visible) continue;
        EXPECT_LE(wd->x + wd->w, w->w - bar) << "widget " << wd->id << " under the bar";
    }
    /* the preview gave the width up, keeping its shape, and what stood
     * under it rose with it; the options keep their sizes */
    const std::array<float, 4> preview = rect_of(1), label = rect_of(201), cancel = rect_of(5);
    EXPECT_LT(preview[2], 640 * 1.5f);
    EXPECT_NEAR(preview[3] / preview[2], 427.0f / 640.0f, 0.002f);
    EXPECT_NEAR(label[1], (467 + 28) * 1.5f - (427 * 1.5f - preview[3]), 0.01f) << "the second frame's line";
    EXPECT_FLOAT_EQ(cancel[2], 90 * 1.5f);
    for (int which : {6, 7, 8, 15, 20}) {
        SCOPED_TRACE(which);
        EXPECT_FLOAT_EQ(rect_of(which)[2], 230 * 1.5f) << "an option's list keeps its width";
    }
    for (int which : {10, 13, 21, 22, 23}) {
        SCOPED_TRACE(which);
        const Q_GUI_WIDGET *box = q_gui_get_widget(app->gui, ui_hdr_widget(which));
        const char *text = ((const Q_GUI_CHECKBOX_DATA *)box->data)->label;
        EXPECT_LE((float)al_get_text_width(app->gui->default_font, text), box->w - box->h) << text;
    }
    /* the layout checker of --selftest-clipping finds nothing cut and no
     * sideways scrollbar */
    testing::internal::CaptureStdout();
    EXPECT_EQ(selftest_clip_check(app, ui_hdr_widget(0), "merge to hdr at 144 dpi"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");

    /* scrolled to its end, Cancel is drawn whole on the screen: its right
     * border's column lit against the window's grey beside it */
    q_gui_get_window(app->gui, ui_hdr_widget(0))->scroll_y = 100000; /* the painter keeps it to the end */
    draw_frame(app);
    EXPECT_FLOAT_EQ(w->scroll_x, 0.0f);
    float x, y, bw, bh;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_hdr_widget(5), &x, &y, &bw, &bh), 1);
    ASSERT_LE(x + bw, 1280.0f - bar);
    ASSERT_LE(y + bh, 800.0f);
    al_flip_display();
    Screenshot shot;
    ASSERT_TRUE(shot.take("hdr-144")) << shot.error();
    const int right = (int)(x + bw) - 1, middle = (int)(y + bh / 2);
    const std::array<int, 3> border = shot.pixel(right, middle), beside = shot.pixel(right + 3, middle);
    EXPECT_GT(abs(border[0] - beside[0]) + abs(border[1] - beside[1]) + abs(border[2] - beside[2]), 20)
        << "Cancel's right border in " << shot.path();
}
