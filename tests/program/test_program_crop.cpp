/* The real program's crop panel driven by the pointer and the keyboard on
 * the shared Canon RAW: R opens the crop tool, the aspect list is set to
 * 1:1 (a click opens it, Down and Return choose), the Angle slider is
 * dragged to about +8.8 degrees, Done takes the crop, and Ctrl+E and the
 * dialog's Export write a JPEG that ImageMagick finds square to a pixel,
 * its straightened frame and all; pasted or synced onto a photograph of
 * another shape, the crop is square there too, also when the paste comes
 * while the loupe is still opening the target. The panel logs where its
 * controls stand ("crop bar ..."). */
#include <gtest/gtest.h>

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

class ProgramCrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

struct BarRect {
    float x = 0, y = 0, w = 0, h = 0;
};

/* The panel's rectangle of one control as it last logged it. */
bool crop_bar(ProgramRun &run, const std::string &name, BarRect *r)
{
    const std::string head = "crop bar " + name + " ";
    if (run.wait_log_prefix(head, 120).empty()) return false;
    std::string last;
    for (const std::string &m : run.log_messages())
        if (m.rfind(head, 0) == 0) last = m;
    return sscanf(last.c_str() + head.size(), "%f %f %f %f", &r->x, &r->y, &r->w, &r->h) == 4;
}

/* A left click at a point of the window; the pointer first moves beside
 * it, as a move onto where it already is would wait for ever. */
bool click_at(const DisplayGeometry &g, float x, float y)
{
    const int px = g.x + (int)x, py = g.y + (int)y;
    return display_move_pointer(px - 3, py) && display_move_pointer(px, py) && display_button(1, true) &&
           display_button(1, false);
}

/* The Export dialog's Export button: the dialog is 460 x 524 under a
 * 28-pixel title bar, centred on the display, and the button stands 262
 * pixels from its right edge, 464 below its top. */
bool click_export_button(const DisplayGeometry &g)
{
    const int wx = (g.w - 460) / 2, wy = (g.h - 524 - 28) / 2;
    return click_at(g, (float)(wx + 460 - 262 + 40), (float)(wy + 28 + 464 + 11));
}

std::string tool_output(const std::vector<std::string> &argv)
{
    std::string out;
    display_run(argv, &out, nullptr, 60);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

/* On the RAW open in the loupe: R, 1:1 picked in the crop bar, the Angle
 * slider dragged right by the given part of its width (a tenth is about
 * nine degrees), Done. */
void hold_square_crop_with_angle(ProgramRun &run, const DisplayGeometry &g, double part)
{
    ASSERT_TRUE(display_key("r"));
    ASSERT_TRUE(run.wait_log("crop tool on", 60)) << run.err();
    BarRect aspect, slider, done;
    ASSERT_TRUE(crop_bar(run, "aspect", &aspect)) << run.err();
    ASSERT_TRUE(crop_bar(run, "angle slider", &slider)) << run.err();
    ASSERT_TRUE(crop_bar(run, "done", &done)) << run.err();
    ASSERT_TRUE(click_at(g, aspect.x + aspect.w / 2, aspect.y + aspect.h / 2));
    ASSERT_TRUE(display_key("Down"));
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: sidecar written", 120)) << run.err();
    const int y = g.y + (int)(slider.y + slider.h / 2);
    const int x0 = g.x + (int)(slider.x + slider.w / 2), x1 = x0 + (int)std::lround(slider.w * part);
    ASSERT_TRUE(display_move_pointer(x0 - 3, y));
    ASSERT_TRUE(display_move_pointer(x0, y));
    ASSERT_TRUE(display_button(1, true));
    for (int x = x0 + 4; x < x1; x += 4) ASSERT_TRUE(display_move_pointer(x, y));
    ASSERT_TRUE(display_move_pointer(x1, y));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(click_at(g, done.x + done.w / 2, done.y + done.h / 2));
    ASSERT_TRUE(run.wait_log("crop tool off", 60)) << run.err();
}

/* Exports the cursor's photograph through Ctrl+E and the dialog's Export
 * button: the written file's width and height as ImageMagick reads them. */
void export_size(ProgramRun &run, const DisplayGeometry &g, const std::string &name, int *w, int *h)
{
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export_button(g));
    const std::string head = "exported " + name + " to ";
    const std::string said = run.wait_log_prefix(head, 180);
    const size_t comma = said.find(", ");
    ASSERT_NE(comma, std::string::npos) << said << run.err();
    const std::string file = said.substr(head.size(), comma - head.size());
    const std::string size = tool_output({"identify", "-format", "%w %h", file});
    ASSERT_EQ(sscanf(size.c_str(), "%d %d", w, h), 2) << size;
}

} // namespace

TEST_F(ProgramCrop, ASquareCropStaysSquareThroughTheAngleSliderIntoTheExport)
{
    ProgramRun run(VELT_PROGRAM, "crop-square");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    ASSERT_TRUE(display_key("r"));
    ASSERT_TRUE(run.wait_log("crop tool on", 60)) << run.err();
    BarRect aspect, slider, done;
    ASSERT_TRUE(crop_bar(run, "aspect", &aspect)) << run.err();
    ASSERT_TRUE(crop_bar(run, "angle slider", &slider)) << run.err();
    ASSERT_TRUE(crop_bar(run, "done", &done)) << run.err();

    /* 1:1, the item after Original */
    ASSERT_TRUE(click_at(g, aspect.x + aspect.w / 2, aspect.y + aspect.h / 2));
    ASSERT_TRUE(display_key("Down"));
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: sidecar written", 120)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->crop.w * 2312.0f, e->crop.h * 1720.0f, 1.0f) << "1:1 was not chosen";

    /* the slider from its middle (0) a tenth of its width and a little to
     * the right: about +8.8 degrees, in steps as a hand moves */
    const int y = g.y + (int)(slider.y + slider.h / 2);
    const int x0 = g.x + (int)(slider.x + slider.w / 2);
    const int x1 = x0 + (int)std::lround(slider.w * 8.76 / 90.0);
    ASSERT_TRUE(display_move_pointer(x0 - 3, y));
    ASSERT_TRUE(display_move_pointer(x0, y));
    ASSERT_TRUE(display_button(1, true));
    for (int x = x0 + 4; x < x1; x += 4) ASSERT_TRUE(display_move_pointer(x, y));
    ASSERT_TRUE(display_move_pointer(x1, y));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(click_at(g, done.x + done.w / 2, done.y + done.h / 2));
    ASSERT_TRUE(run.wait_log("crop tool off", 60)) << run.err();

    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export_button(g));
    const std::string jpeg = run.photos() + "/canon-powershot-s40.jpg";
    const std::string said = run.wait_log_prefix("exported canon-powershot-s40.crw to ", 180);
    EXPECT_EQ(said.rfind("exported canon-powershot-s40.crw to " + jpeg + ", ", 0), 0u) << said << run.err();
    ASSERT_TRUE(test_exists(jpeg)) << run.err();

    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_GT(e->straighten, 5.0f) << "the slider was not dragged";
    delete e;
    int w = 0, h = 0;
    const std::string size = tool_output({"identify", "-format", "%w %h", jpeg});
    ASSERT_EQ(sscanf(size.c_str(), "%d %d", &w, &h), 2) << size;
    EXPECT_GT(w, 1000);
    EXPECT_LE(std::abs(w - h), 1) << size << ": the export is not the 1:1 asked for";

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
/* A crop held to 1:1 with an angle on the 4:3 Canon RAW, copied in the
 * grid (Ctrl+C) and pasted (Ctrl+V) onto the camera JPEG of the Nikon D90,
 * a 3:2 photograph: the crop bar still says 1:1, and the pasted crop is
 * square on the JPEG too, as its export shows to a pixel. */
TEST_F(ProgramCrop, ACropHeldSquarePastedOntoAnotherShapeStaysSquare)
{
    ProgramRun run(VELT_PROGRAM, "crop-paste");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw", d90 = run.photos() + "/nikon-d90.jpg";
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", d90);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    hold_square_crop_with_angle(run, g, 6.0 / 90.0);
    if (HasFatalFailure()) return;

    /* to the grid; copy there, the next photograph, paste */
    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(run.wait_log_prefix("folder " + run.photos(), 60).size() > 0) << run.err();
    for (const char *key : {"ctrl+c", "Right", "ctrl+v"}) ASSERT_TRUE(display_key(key)) << key;
    const std::string pasted = run.wait_log_prefix("pasted ", 60);
    EXPECT_NE(pasted.find(" onto 1 file(s)"), std::string::npos) << pasted << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(d90.c_str(), e), SIDECAR_OK);
    EXPECT_GT(e->straighten, 3.0f) << "the angle was pasted too";
    delete e;

    int w = 0, h = 0;
    export_size(run, g, "nikon-d90.jpg", &w, &h);
    if (HasFatalFailure()) return;
    EXPECT_GT(w, 1000);
    EXPECT_LE(std::abs(w - h), 1) << w << " x " << h << ": the pasted crop is not the 1:1 the crop bar holds";

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}


/* The same crop held to 1:1 with an angle on the 4:3 Canon RAW, synced
 * in the grid onto the 3:2 camera JPEG of the Nikon D90 chosen with it:
 * Ctrl+A chooses both with the cursor on the RAW, Ctrl+Shift+S opens Sync
 * settings (what the RAW's edit changed is ticked) and its Sync button
 * writes the D90. Its export is square to a pixel, as the crop bar
 * holds. */
TEST_F(ProgramCrop, ACropHeldSquareSyncedOntoAnotherShapeStaysSquare)
{
    ProgramRun run(VELT_PROGRAM, "crop-sync");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw", d90 = run.photos() + "/nikon-d90.jpg";
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", d90);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    hold_square_crop_with_angle(run, g, 6.0 / 90.0);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(run.wait_log_prefix("folder " + run.photos(), 60).size() > 0) << run.err();
    ASSERT_TRUE(display_key("ctrl+a"));
    ASSERT_TRUE(display_key("ctrl+shift+s"));
    /* the dialog, 560 x 624 under a 28-pixel title bar, centred on the
     * display; Sync stands at 364, 592 of it, 90 x 24 */
    const int wx = (g.w - 560) / 2, wy = (g.h - 624 - 28) / 2 + 28;
    ASSERT_TRUE(click_at(g, (float)(wx + 364 + 45), (float)(wy + 592 + 12)));
    const std::string synced = run.wait_log_prefix("synced ", 60);
    EXPECT_NE(synced.find(" onto 1 file(s)"), std::string::npos) << synced << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(d90.c_str(), e), SIDECAR_OK);
    EXPECT_GT(e->straighten, 3.0f) << "the angle was synced too";
    delete e;

    ASSERT_TRUE(display_key("Right")); /* the cursor on the D90 */
    int w = 0, h = 0;
    export_size(run, g, "nikon-d90.jpg", &w, &h);
    if (HasFatalFailure()) return;
    EXPECT_GT(w, 1000);
    EXPECT_LE(std::abs(w - h), 1) << w << " x " << h << ": the synced crop is not the 1:1 the crop bar holds";

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

/* The paste while the loupe is still opening the target: the cursor runs
 * from the RAW to a square PNG of 6000 x 6000 pixels (its sidecar's line
 * "opened with its saved edit" says the loupe took it, whose decode takes
 * seconds), and Ctrl+V comes before that decode is done. The pasted crop
 * is square on the PNG's own frame all the same, as its sidecar says. */
TEST_F(ProgramCrop, ACropHeldSquarePastedWhileTheLoupeIsStillOpeningTheTargetStaysSquare)
{
    ProgramRun run(VELT_PROGRAM, "crop-paste-busy");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw", square = run.photos() + "/square.png";
    ASSERT_EQ(display_run({"convert", "-size", "6000x6000", "xc:gray50", square}, nullptr, nullptr, 120), 0);
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    e->exposure = 0.25f;
    ASSERT_EQ(sidecar_write_edit(square.c_str(), e), SIDECAR_OK);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    hold_square_crop_with_angle(run, g, 6.0 / 90.0);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(run.wait_log_prefix("folder " + run.photos(), 60).size() > 0) << run.err();
    ASSERT_TRUE(display_key("ctrl+c"));
    ASSERT_TRUE(display_key("Right"));
    ASSERT_TRUE(run.wait_log("square.png: opened with its saved edit", 60)) << run.err();
    ASSERT_TRUE(display_key("ctrl+v"));
    const std::string pasted = run.wait_log_prefix("pasted ", 60);
    EXPECT_NE(pasted.find(" onto 1 file(s)"), std::string::npos) << pasted << run.err();
    ASSERT_EQ(sidecar_read_edit(square.c_str(), e), SIDECAR_OK);
    EXPECT_GT(e->straighten, 3.0f) << "the angle was pasted too";
    /* the square's frame is square whatever the angle: so is the crop */
    EXPECT_NEAR(e->crop.w / e->crop.h, 1.0f, 2e-3f) << e->crop.w << " x " << e->crop.h << " of the frame";
    delete e;

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
