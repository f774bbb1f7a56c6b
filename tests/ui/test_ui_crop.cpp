/* The crop panel over an opened photograph: the aspect it holds and the
 * crop fitted to it, the held shape kept through changes of the frame,
 * Swap, the four boxes taken by Done (refused, emptied
 * and out-of-frame values), the refresh that leaves a box being typed in
 * alone, the Angle slider and Clear as single undo steps, the panel's
 * height, and the refused second build. */
#include <cmath>
#include <cstring>

#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "pipe/geometry.h"
#include "raw/raw_image.h"
#include "ui/ui_crop.h"

namespace {

// Indexes into ids, in the order in which ui_crop_widgets hands the widget ids out. The two orders
// have to agree, so a name put in the middle here moves the meaning of the ones after it.
enum { W_ASPECT, W_SWAP, W_X, W_Y, W_W, W_H, W_CLEAR, W_DONE, W_CANCEL, W_ANGLE, W_SLIDER, W_LEVEL, W_GUIDES };

// Opens one 96 x 64 photograph in the crop tool for each test, with no crop set and no shape held.
// The tests call the panel's callbacks directly with a widget id and then look at the open edit,
// so no mouse or key events are needed.
class CropPanel : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        // A second ui_crop_build is refused with -1, so the panel of the test before has to be
        // forgotten for the build below to give 0.
        _ui_crop_forget();
        _ui_develop_set_view(0, 0, 400, 300);
        app->settings.lens_auto_new = 0;
        ASSERT_EQ(ui_crop_build(app, window), 0);
        ASSERT_EQ(ui_crop_widgets(ids, CROP_WIDGETS), CROP_WIDGETS);
        path = dng("c.dng", 96, 64);
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ASSERT_EQ(ui_develop_state(), 2);
        // Measured while the photograph has no crop, so fw and fh are the pixels of the whole
        // frame. The tests multiply crop fractions by them; measured after a crop they would be
        // too small.
        ASSERT_TRUE(ui_develop_output_size(&fw, &fh));
        ui_develop_set_crop_mode(app, 1);
        ASSERT_EQ(ui_develop_crop_mode(), 1);
        // The held shape lives in the develop view and not in this object, so it is put back to 0,
        // nothing held, both here and in TearDown.
        ui_develop_set_crop_aspect(0);
    }
    void TearDown() override
    {
        // Leaves the tool and drops the held shape before the base class takes down what they work
        // on.
        ui_develop_set_crop_mode(app, 0);
        ui_develop_set_crop_aspect(0);
        _ui_crop_forget();
        DevelopTest::TearDown();
    }
    /* The frame of an edit of the open photograph, its crop left out. */
    static void frame_of(const EDIT_PARAMS &edit, float *w, float *h)
    {
        // Works on a copy so that the crop can be emptied without touching the caller's edit. The
        // copy is freed before the size is asked for, so the prepared map must not need the edit
        // any more.
        EDIT_PARAMS *e = new EDIT_PARAMS(edit);
        e->crop = {0, 0, 0, 0};
        const RAW_IMAGE *raw = ui_develop_raw();
        GEOMETRY_MAP map;
        st_geometry_prepare(&map, e, raw->flip, (float)raw->width, (float)raw->height);
        delete e;
        int iw = 0, ih = 0;
        st_geometry_output_size(&map, &iw, &ih);
        *w = (float)iw;
        *h = (float)ih;
    }
    /* The open crop's width over height in pixels of its frame. */
    float crop_shape()
    {
        // The crop is kept as fractions of the frame, so its shape shows only in pixels: 0.5 x 0.5
        // of 96 x 64 is 48 x 32, a ratio of 1.5. The frame is worked out from the present edit and
        // not taken from fw and fh, because an angle or a quarter turn changes it. The open crop
        // must have a height, or this divides by zero.
        float w, h;
        frame_of(*ui_develop_edit(), &w, &h);
        return crop().w * w / (crop().h * h);
    }
    // Changes the crop the way the program does, as a recorded edit. The break after it keeps the
    // next change out of this undo step, so a later undo comes back to exactly this crop.
    void set_crop(float x, float y, float w, float h)
    {
        EDIT_PARAMS e = *ui_develop_edit();
        e.crop = {x, y, w, h};
        ui_develop_change(app, &e, 0);
        ui_develop_history_break();
    }
    void type(int box, const char *text) { q_gui_textarea_set_text(app->gui, ids[box], text); }
    const char *box(int which) { return q_gui_textarea_get_text(app->gui, ids[which]); }
    EDIT_CROP crop() { return ui_develop_edit()->crop; }

    int ids[CROP_WIDGETS];
    std::string path;
    float fw = 0, fh = 0;
};

} // namespace

TEST_F(CropPanel, TheFrameIsTheLandscapeOutputOfThePhotograph)
{
    /* the rules below are checked on a 3:2 frame, as on a 6000 x 4000 one */
    EXPECT_EQ(fw, 96.0f);
    EXPECT_EQ(fh, 64.0f);
}

// Each case sets a crop, picks a choice by its name and expects the panel, the develop view and
// the list to agree on it. In the second case 0.3 x 0.9 is 28.8 x 57.6 pixels, a portrait, so 3:2
// is held as 2:3; the width stays and the height becomes 43.2 pixels, which is 0.675 of 64.
TEST_F(CropPanel, AnAspectChoiceFitsTheCropAndFollowsItsOrientation)
{
    struct Case {
        const char *name;
        EDIT_CROP before;
        // Width over height in pixels, already turned to suit the crop; 0 when nothing is held.
        float held;     /* the ratio handed to the crop tool */
        EDIT_CROP after;
    };
    const Case cases[] = {
        /* uncropped 3:2 frame: square at the left edge, full height */
        {"1:1", {0, 0, 0, 0}, 1.0f, {0, 0, 2.0f / 3.0f, 1}},
        /* a portrait crop holds 2:3, keeping left, top and width */
        {"3:2", {0.1f, 0.05f, 0.3f, 0.9f}, 2.0f / 3.0f, {0.1f, 0.05f, 0.3f, 0.675f}},
        /* a landscape crop holds 16:9 and is shifted up to stay inside */
        {"16:9", {0.2f, 0.5f, 0.6f, 0.4f}, 16.0f / 9.0f, {0.2f, 0.49375f, 0.6f, 0.50625f}},
        /* too tall for the frame: cut to its height, narrowed to the ratio */
        {"5:4", {0, 0, 0, 0}, 1.25f, {0, 0, 1.25f * 64 / 96, 1}},
        /* Original: the decoded image's 3:2, on a landscape crop */
        {"Original", {0, 0, 0.5f, 0.5f}, 1.5f, {0, 0, 0.5f, 0.5f}},
        /* Free holds nothing and changes nothing */
        {"Free", {0.2f, 0.2f, 0.3f, 0.3f}, 0.0f, {0.2f, 0.2f, 0.3f, 0.3f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The choice of the case before is still held here. The crop comes through as written all
        // the same, since the frame does not change and the crop is given with the edit.
        set_crop(c.before.x, c.before.y, c.before.w, c.before.h);
        ASSERT_EQ(ui_crop_set_aspect(app, c.name), 1);
        EXPECT_NEAR(ui_crop_aspect(), c.held, 1e-5);
        EXPECT_NEAR(ui_develop_crop_aspect(), c.held, 1e-5);
        EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, ids[W_ASPECT],
                                                  q_gui_combobox_get_selected(app->gui, ids[W_ASPECT])),
                     c.name);
        const EDIT_CROP got = crop();
        // Free holds 0, which is no ratio to compare with. The third case shows the rest: 57.6
        // pixels wide at 16:9 is 32.4 high, or 0.50625, and from a top of 0.5 that would end at
        // 1.00625, so the top moves to 0.49375.
        if (c.held > 0) {
            EXPECT_NEAR(got.w * fw / (got.h * fh), c.held, 1e-4) << "the crop has the held shape";
        }
        EXPECT_NEAR(got.x, c.after.x, 1e-5);
        EXPECT_NEAR(got.y, c.after.y, 1e-5);
        EXPECT_NEAR(got.w, c.after.w, 1e-5);
        EXPECT_NEAR(got.h, c.after.h, 1e-5);
    }
    // A name that is not in the list and a null name are both turned down with 0.
    EXPECT_EQ(ui_crop_set_aspect(app, "2:1"), 0);
    EXPECT_EQ(ui_crop_set_aspect(app, nullptr), 0);
}

// Calls the reshaping function alone, with no photograph open. Unlike the choice of an aspect,
// which keeps left, top and width, this keeps the centre and the area, and gives them up only
// where the frame is too small.
TEST(CropReshape, KeepsTheCentreAndTheAreaInsideTheFrame)
{
    struct Case {
        const char *what;
        EDIT_CROP crop;
        float aspect, fw, fh;
        // The value returned: 1 when a new shape was worked out, 0 when there was nothing to work
        // with and the crop is passed on as it came.
        int done;
        EDIT_CROP want;
    };
    // In the first case 0.5 x 0.6 of 80 x 50 is 40 x 30 pixels, so the square has the same 1200
    // pixels of area, about 34.6 a side, around the centre 0.35, 0.4. In the fourth, 20 x 20
    // becomes 40 x 10 around 90, 90; its right edge would be at 110, so it moves left to begin at
    // 60.
    const float s = std::sqrt(1200.0f); /* the side of a square of 40 x 30 pixels */
    const Case cases[] = {
        {"same area, same centre", {0.1f, 0.1f, 0.5f, 0.6f}, 1, 80, 50, 1,
         {0.35f - s / 160, 0.4f - s / 100, s / 80, s / 50}},
        {"too tall for the frame: its height", {0, 0, 1, 1}, 1, 100, 50, 1, {0.25f, 0, 0.5f, 1}},
        {"too wide for the frame: its width", {0, 0, 1, 1}, 4, 100, 50, 1, {0, 0.25f, 1, 0.5f}},
        {"off the edge: shifted back in", {0.8f, 0.8f, 0.2f, 0.2f}, 4, 100, 100, 1, {0.6f, 0.85f, 0.4f, 0.1f}},
        {"no crop", {0, 0, 0, 0}, 1, 100, 100, 0, {0, 0, 0, 0}},
        {"no aspect", {0.1f, 0.1f, 0.5f, 0.5f}, 0, 100, 100, 0, {0.1f, 0.1f, 0.5f, 0.5f}},
        {"no frame", {0.1f, 0.1f, 0.5f, 0.5f}, 1, 0, 100, 0, {0.1f, 0.1f, 0.5f, 0.5f}},
        {"not a number", {0.1f, 0.1f, 0.5f, 0.5f}, NAN, 100, 100, 0, {0.1f, 0.1f, 0.5f, 0.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with a value no case wants, so that the cases returning 0 show that the output is
        // written there too.
        EDIT_CROP got = {9, 9, 9, 9};
        EXPECT_EQ(ui_develop_crop_reshape(&c.crop, c.aspect, c.fw, c.fh, &got), c.done);
        EXPECT_NEAR(got.x, c.want.x, 1e-5);
        EXPECT_NEAR(got.y, c.want.y, 1e-5);
        EXPECT_NEAR(got.w, c.want.w, 1e-5);
        EXPECT_NEAR(got.h, c.want.h, 1e-5);
        if (c.done) {
            EXPECT_NEAR(got.w * c.fw / (got.h * c.fh), c.aspect, 1e-4);
        }
    }
}

// Picks an aspect on a level photograph, changes the frame, and expects the crop to have the same
// shape in pixels of the new frame. A quarter turn exchanges the sides of the frame, so 16:9 comes
// out as 9:16.
TEST_F(CropPanel, AHeldShapeOutlivesEveryChangeOfTheFrame)
{
    struct Case {
        const char *what;
        const char *aspect;
        void (*change)(APP_STATE *app, EDIT_PARAMS *e); /* NULL: the Angle slider to +8.76 */
        float shape; /* width / height of the crop afterwards */
    };
    const Case cases[] = {
        {"the Angle slider", "1:1", nullptr, 1.0f},
        {"a level line", "3:2", [](APP_STATE *, EDIT_PARAMS *e) { e->straighten = -12.5f; }, 1.5f},
        {"upright", "16:9",
         [](APP_STATE *, EDIT_PARAMS *e) {
             e->perspective_vertical = 0.4f;
             e->straighten = 3.0f;
         },
         16.0f / 9.0f},
        {"perspective across", "5:4", [](APP_STATE *, EDIT_PARAMS *e) { e->perspective_horizontal = -0.5f; }, 1.25f},
        {"a quarter turn turns it on its side", "16:9", [](APP_STATE *, EDIT_PARAMS *e) { e->rotation = 1; },
         9.0f / 16.0f},
        {"three quarters and a level line", "4:3",
         [](APP_STATE *, EDIT_PARAMS *e) {
             e->rotation = 3;
             e->straighten = 7.0f;
         },
         3.0f / 4.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The crop goes first, so that levelling the photograph leaves no crop to reshape with the
        // choice of the case before. The new choice is then fitted to the whole level frame.
        set_crop(0, 0, 0, 0);
        EDIT_PARAMS level = *ui_develop_edit();
        level.straighten = level.perspective_vertical = level.perspective_horizontal = 0;
        level.rotation = 0;
        ui_develop_change(app, &level, 0);
        ASSERT_EQ(ui_crop_set_aspect(app, c.aspect), 1);
        if (c.change) {
            // Copied after the choice, so the edit handed back carries the crop that is already
            // open. A different crop in it would be taken as given and the shape would not be
            // held.
            EDIT_PARAMS e = *ui_develop_edit();
            c.change(app, &e);
            ui_develop_change(app, &e, 0);
        } else {
            ui_crop_on_angle(ids[W_SLIDER], 8.76, app);
        }
        EXPECT_NEAR(crop_shape(), c.shape, 1e-4);
        /* what an export writes: the crop in whole pixels, to one pixel */
        float ow, oh;
        ASSERT_TRUE(ui_develop_output_size(&ow, &oh));
        // Both sides are whole pixels and the picture is small, so a ratio of the two would be too
        // coarse to compare. The width is compared with the shape times the height, to one pixel.
        EXPECT_LE(std::fabs(ow - c.shape * oh), 1.0f) << ow << " x " << oh;
        /* the boxes say so, and the list still holds the choice */
        ui_crop_refresh(app);
        EXPECT_LE(std::fabs(atof(box(W_W)) - c.shape * atof(box(W_H))), 1.0) << box(W_W) << " x " << box(W_H);
        EXPECT_NEAR(ui_crop_aspect(), c.shape, 1e-4);
    }
}

// Done takes its crop from the boxes, so boxes still showing the numbers of the frame before the
// drag would undo the fit. The second slider call also has to start from the crop the first one
// made.
TEST_F(CropPanel, DoneRightAfterTheAngleSliderTakesTheHeldCrop)
{
    ASSERT_EQ(ui_crop_set_aspect(app, "1:1"), 1);
    ui_crop_on_angle(ids[W_SLIDER], 8.76, app);
    ui_crop_on_angle(ids[W_SLIDER], 11.5, app);
    /* no refresh between: the boxes already hold the crop of the new frame */
    ui_crop_on_button(ids[W_DONE], app);
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    float ow, oh;
    ASSERT_TRUE(ui_develop_output_size(&ow, &oh));
    EXPECT_LE(std::fabs(ow - oh), 1.0f) << ow << " x " << oh;
}

// The reshaping needs three things at once: a crop that has the held shape, a frame that changes,
// and an edit that leaves the crop alone. Each case takes one of them away and expects the crop
// untouched.
TEST_F(CropPanel, OnlyAHeldCropOfAnUnchangedRectangleIsReshaped)
{
    ASSERT_EQ(ui_crop_set_aspect(app, "3:2"), 1);
    struct Case {
        const char *what;
        EDIT_CROP crop;                                 /* before the change */
        void (*change)(EDIT_PARAMS *e);                 /* the change */
        EDIT_CROP want;                                 /* afterwards */
    };
    const Case cases[] = {
        /* 0.5 x 0.3 of 96 x 64 is 48 x 19.2: nowhere near 3:2 */
        {"a free crop stays as it is", {0.1f, 0.1f, 0.5f, 0.3f}, [](EDIT_PARAMS *e) { e->straighten = 6; },
         {0.1f, 0.1f, 0.5f, 0.3f}},
        {"a crop set with the change is taken as given", {0.25f, 0.25f, 0.5f, 0.5f},
         [](EDIT_PARAMS *e) {
             e->straighten = 6;
             e->crop = {0.2f, 0.2f, 0.3f, 0.6f};
         },
         {0.2f, 0.2f, 0.3f, 0.6f}},
        {"a mirror leaves the frame as it is", {0.25f, 0.25f, 0.5f, 0.5f},
         [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, {0.25f, 0.25f, 0.5f, 0.5f}},
        {"so does an exposure", {0.25f, 0.25f, 0.5f, 0.5f}, [](EDIT_PARAMS *e) { e->exposure = 1; },
         {0.25f, 0.25f, 0.5f, 0.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EDIT_PARAMS e = *ui_develop_edit();
        e.straighten = 0;
        e.flip_horizontal = 0;
        e.exposure = 0;
        e.crop = c.crop;
        // One change brings back the level frame and sets the crop together, so this crop is taken
        // as given. The change under test then starts from e, with the same crop unless the case
        // writes another.
        ui_develop_change(app, &e, 0);
        c.change(&e);
        ui_develop_change(app, &e, 0);
        EXPECT_NEAR(crop().x, c.want.x, 1e-6);
        EXPECT_NEAR(crop().y, c.want.y, 1e-6);
        EXPECT_NEAR(crop().w, c.want.w, 1e-6);
        EXPECT_NEAR(crop().h, c.want.h, 1e-6);
    }
    /* undo puts the crop back with the angle, as one step */
    set_crop(0.25f, 0.25f, 0.5f, 0.5f);
    ui_crop_on_angle(ids[W_SLIDER], 5.0, app);
    // Shows that the angle did move the crop; without it the undo below could pass on a crop that
    // had never changed.
    EXPECT_NE(crop().w, 0.5f);
    ASSERT_TRUE(ui_develop_undo(app));
    EXPECT_FLOAT_EQ(ui_develop_edit()->straighten, 0.0f);
    EXPECT_FLOAT_EQ(crop().w, 0.5f);
    EXPECT_FLOAT_EQ(crop().h, 0.5f);
}

// Swap exchanges the sides in pixels, not the fractions. The whole 96 x 64 frame would become 64 x
// 96, which is too tall, so it is cut to 64 high and 42.67 wide, about 0.444 of the frame, around
// the same centre.
TEST_F(CropPanel, SwapTurnsALandscapeCropUpOnItsCentreWithinTheFrameHeight)
{
    ui_crop_on_button(ids[W_SWAP], app); /* the whole 3:2 frame */
    EDIT_CROP c = crop();
    EXPECT_NEAR(c.h, 1.0f, 1e-6);
    EXPECT_NEAR(c.w * fw / (c.h * fh), 2.0f / 3.0f, 1e-5) << "2:3 in pixels";
    EXPECT_NEAR(c.x + c.w / 2, 0.5f, 1e-6) << "the same centre";
    EXPECT_NEAR(c.y, 0.0f, 1e-6);
    /* the next evaluation holds the portrait form of the choice */
    ASSERT_EQ(ui_crop_set_aspect(app, "3:2"), 1);
    EXPECT_NEAR(ui_crop_aspect(), 2.0f / 3.0f, 1e-5);

    /* a crop near the edge is shifted back inside */
    set_crop(0.9f, 0.1f, 0.1f, 0.6f);
    // The crop is 9.6 x 38.4 pixels and becomes 38.4 x 9.6, or 0.4 x 0.15. Around its centre at
    // 0.95 it would reach 1.15, so it moves left to end at 1; up and down it fits and keeps its
    // centre at 0.4.
    ui_crop_on_button(ids[W_SWAP], app);
    c = crop();
    EXPECT_NEAR(c.x + c.w, 1.0f, 1e-5);
    EXPECT_NEAR(c.w * fw, 0.6f * fh, 1e-3);
    EXPECT_NEAR(c.h * fh, 0.1f * fw, 1e-3);
    EXPECT_NEAR(c.y + c.h / 2, 0.4f, 1e-5);
}

// The boxes hold pixels and the crop fractions: 12, 8, 48, 32 give 12/96, 8/64, 48/96 and 32/64. A
// width of 0 or an empty box turns all four down, while a rectangle that is too large or too far
// out is cut and shifted to fit.
TEST_F(CropPanel, DoneTakesTheBoxesOnlyWhenAllFourHoldASize)
{
    struct Case {
        const char *x, *y, *w, *h;
        bool applied;
        EDIT_CROP want;
    };
    /* the frame is 96 x 64 pixels */
    const Case cases[] = {
        {"12", "8", "48", "32", true, {0.125f, 0.125f, 0.5f, 0.5f}},
        {"100", "100", "0", "500", false, {}},                       /* no width */
        {"10", "", "40", "30", false, {}},                           /* a box emptied */
        {"90", "10", "200", "30", true, {0, 10.0f / 64, 1, 30.0f / 64}}, /* wider than the frame */
        {"80", "60", "40", "16", true, {1 - 40.0f / 96, 0.75f, 40.0f / 96, 0.25f}}, /* shifted back in */
        {"-5", "abc", "48", "32", true, {0, 0, 0.5f, 0.5f}},         /* negative and not numbers read 0 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.x) + "," + c.y + "," + c.w + "," + c.h);
        set_crop(0.25f, 0.25f, 0.25f, 0.25f);
        // Done left the tool in the case before, so it is entered again, and the boxes are typed
        // after that.
        ui_develop_set_crop_mode(app, 1);
        type(W_X, c.x);
        type(W_Y, c.y);
        type(W_W, c.w);
        type(W_H, c.h);
        ui_crop_on_button(ids[W_DONE], app);
        EXPECT_EQ(ui_develop_crop_mode(), 0) << "Done always leaves the tool";
        const EDIT_CROP got = crop();
        // When the boxes are refused, the crop set at the start of the case has to be there still.
        const EDIT_CROP want = c.applied ? c.want : EDIT_CROP{0.25f, 0.25f, 0.25f, 0.25f};
        EXPECT_NEAR(got.x, want.x, 1e-5);
        EXPECT_NEAR(got.y, want.y, 1e-5);
        EXPECT_NEAR(got.w, want.w, 1e-5);
        EXPECT_NEAR(got.h, want.h, 1e-5);
    }
}

// No crop at all shows as the whole frame, 0, 0, 96, 64, and not as a size of 0.
TEST_F(CropPanel, RefreshFillsTheBoxesButNotTheOneBeingTypedIn)
{
    ui_crop_refresh(app);
    EXPECT_STREQ(box(W_X), "0");
    EXPECT_STREQ(box(W_Y), "0");
    EXPECT_STREQ(box(W_W), "96");
    EXPECT_STREQ(box(W_H), "64");
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ids[W_ANGLE]), "Angle +0.00");

    set_crop(0.25f, 0.5f, 0.5f, 0.25f);
    // The focus marks the box being typed in, and the refresh passes over that one. Once no widget
    // has the focus, the next refresh replaces the 7 with 0.5 x 96 = 48.
    q_gui_set_focus(app->gui, ids[W_W]);
    type(W_W, "7");
    ui_crop_refresh(app);
    EXPECT_STREQ(box(W_X), "24");
    EXPECT_STREQ(box(W_Y), "32");
    EXPECT_STREQ(box(W_W), "7") << "a half-typed box is left alone";
    EXPECT_STREQ(box(W_H), "16");
    q_gui_set_focus(app->gui, -1);
    ui_crop_refresh(app);
    EXPECT_STREQ(box(W_W), "48");
}

TEST_F(CropPanel, TheAngleSliderStraightensAsOneUndoStep)
{
    const int before = edit_history_count(ui_develop_history());
    // Two values with no break between them count as one drag, so the undo below goes straight
    // back to 0 and not to 2.5.
    ui_crop_on_angle(ids[W_SLIDER], 2.5, app);
    ui_crop_on_angle(ids[W_SLIDER], -3.25, app);
    EXPECT_FLOAT_EQ(ui_develop_edit()->straighten, -3.25f);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ids[W_ANGLE]), "Angle -3.25");
    EXPECT_EQ(edit_history_count(ui_develop_history()), before + 1) << "one drag, one step";
    /* straightened, the frame shrinks to what is still picture */
    float w2, h2;
    ASSERT_TRUE(ui_develop_output_size(&w2, &h2));
    EXPECT_LT(w2, fw);
    EXPECT_LT(h2, fh);
    ui_crop_refresh(app);
    // The callback was called directly and the slider itself never moved; it is the refresh that
    // takes the angle from the edit and sets the slider to it.
    EXPECT_NEAR(q_gui_slider_get_value(app->gui, ids[W_SLIDER]), -3.25, 1e-6);
    ASSERT_TRUE(ui_develop_undo(app));
    EXPECT_FLOAT_EQ(ui_develop_edit()->straighten, 0.0f);
}

// Sets each geometry value and the exposure, then presses Clear. The exposure shows that the rest
// of the edit is left alone, and a single undo has to bring the turn, the mirror and the crop back
// together.
TEST_F(CropPanel, ClearResetsTheWholeGeometryAsOneStep)
{
    EDIT_PARAMS e = *ui_develop_edit();
    e.crop = {0.1f, 0.1f, 0.5f, 0.5f};
    e.rotation = 1;
    e.flip_horizontal = e.flip_vertical = 1;
    e.straighten = 4;
    e.perspective_vertical = 20;
    e.perspective_horizontal = -10;
    e.exposure = 0.5f;
    ui_develop_change(app, &e, 0);
    ui_develop_history_break();
    ui_crop_on_button(ids[W_CLEAR], app);
    const EDIT_PARAMS *c = ui_develop_edit();
    EXPECT_EQ(c->crop.w, 0.0f);
    EXPECT_EQ(c->crop.h, 0.0f);
    EXPECT_EQ(c->rotation + c->flip_horizontal + c->flip_vertical, 0);
    EXPECT_EQ(c->straighten, 0.0f);
    EXPECT_EQ(c->perspective_vertical, 0.0f);
    EXPECT_EQ(c->perspective_horizontal, 0.0f);
    EXPECT_EQ(c->exposure, 0.5f) << "only the geometry";
    ASSERT_TRUE(ui_develop_undo(app));
    EXPECT_EQ(ui_develop_edit()->rotation, 1);
    EXPECT_EQ(ui_develop_edit()->flip_vertical, 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->crop.w, 0.5f);
}

TEST_F(CropPanel, CancelPutsBackTheCropTheToolWasEnteredWith)
{
    // Cancel goes back to the crop found on entering, and SetUp entered with none. The tool is
    // left and entered again so that the crop set between is the one remembered.
    ui_develop_set_crop_mode(app, 0);
    set_crop(0.1f, 0.2f, 0.3f, 0.4f);
    ui_develop_set_crop_mode(app, 1);
    ASSERT_EQ(ui_crop_set_aspect(app, "1:1"), 1);
    // At 1:1 the 28.8 pixels of width make the height 0.45, so Cancel has something to put back.
    EXPECT_NE(crop().h, 0.4f);
    ui_crop_on_button(ids[W_CANCEL], app);
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    EXPECT_FLOAT_EQ(crop().h, 0.4f);
}

TEST_F(CropPanel, LevelAndGuidesSayWhatToDo)
{
    ui_crop_on_button(ids[W_LEVEL], app);
    EXPECT_STREQ(app->status, "drag a line along something that should be level or upright");
    EXPECT_EQ(ui_develop_straighten(), 1);
    // Levelling is switched off by hand so that Guides starts with no other line tool on. Guides
    // is its own switch: the second press puts it away.
    ui_develop_set_straighten(app, 0);
    ui_crop_on_button(ids[W_GUIDES], app);
    EXPECT_EQ(ui_develop_guides(), 1);
    EXPECT_STREQ(app->status, "drag guides along lines that should be upright or level, up to four; right click one "
                              "to remove it; Guides again to finish");
    ui_crop_on_button(ids[W_GUIDES], app);
    EXPECT_EQ(ui_develop_guides(), 0);
    EXPECT_STREQ(app->status, "guides put away");
}

// The heights are 4 pixels and rows of 26: two rows make 56, three make 82. At 758 pixels wide the
// boxes still fit on the first row; half a pixel less moves them to one of their own. At a scale
// of 2 both the limit and the heights double.
TEST_F(CropPanel, TheHeightIsTwoOrThreeRowsAndTheBoxesFollowTheAspect)
{
    EXPECT_EQ(ui_crop_height(app, 2000), 0.0f) << "hidden";
    ui_crop_show(app, 1);
    EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ids[W_DONE]));
    EXPECT_FLOAT_EQ(ui_crop_height(app, 758), 56.0f);
    EXPECT_FLOAT_EQ(ui_crop_height(app, 757.5f), 82.0f);
    app->ui_scale = 2;
    EXPECT_FLOAT_EQ(ui_crop_height(app, 1516), 112.0f);
    EXPECT_FLOAT_EQ(ui_crop_height(app, 1515), 164.0f);
    app->ui_scale = 1;

    /* wide: the boxes on the first row, Done ending 8 + 62 + 4 + 62 before the edge */
    ui_crop_layout(app, 10, 100, 900);
    Q_GUI_WIDGET *done = q_gui_get_widget(app->gui, ids[W_DONE]);
    Q_GUI_WIDGET *x = q_gui_get_widget(app->gui, ids[W_X]);
    Q_GUI_WIDGET *h = q_gui_get_widget(app->gui, ids[W_H]);
    Q_GUI_WIDGET *clear = q_gui_get_widget(app->gui, ids[W_CLEAR]);
    Q_GUI_WIDGET *level = q_gui_get_widget(app->gui, ids[W_LEVEL]);
    EXPECT_FLOAT_EQ(done->x, 10 + 900 - 8 - 62 - 4 - 62);
    EXPECT_FLOAT_EQ(x->y, 104);
    // The four boxes have to end before Clear begins, or the two would overlap on the shared row.
    EXPECT_LE(h->x + h->w, clear->x);
    EXPECT_FLOAT_EQ(level->y, 130);
    EXPECT_FLOAT_EQ(level->x, clear->x);
    /* narrow: the boxes take a second row from the margin */
    ui_crop_layout(app, 0, 0, 500);
    EXPECT_FLOAT_EQ(x->y, 30);
    EXPECT_GT(x->x, 8);
    EXPECT_FLOAT_EQ(level->y, 56);
    ui_crop_show(app, 0);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, ids[W_DONE]));

    LogCapture log;
    // SetUp has built the panel already, so this is the second build: it is refused and the log
    // says why.
    EXPECT_EQ(ui_crop_build(app, window), -1);
    EXPECT_TRUE(log.has_message("ui_crop_build called twice"));
}
