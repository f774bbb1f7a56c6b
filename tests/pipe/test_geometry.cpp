/*
 * Checks how an edit and an orientation code decide which source position each output pixel shows.
 * st_geometry_prepare turns edit, code and source size into a map; the output size and the
 * conversions in both directions, in fractions of the picture, are read from that map, so it has
 * to be prepared first. st_geometry_warp takes the image, edit and code directly and returns a new
 * image that the caller frees. Most warp tests use sources whose values reveal their position, so
 * a wrong coordinate shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "pipe/geometry.h"
#include "stage_test_util.h"

using namespace stage_test;

namespace {

const float PI_F = 3.1415927f;

/* Every pixel distinct: R = x + 100 y, G = 2R, B = -R. */
PIPE_IMAGE *numbered(uint32_t w, uint32_t h)
{
    // The values are distinct only up to a width of 100: at 101, pixel (100, 0) would equal (0,
    // 1). They are whole numbers small enough for a float to hold exactly, and the fixed relation
    // between the channels exposes a swapped channel.
    return make(w, h, [](uint32_t x, uint32_t y, float *p) {
        p[0] = (float)x + 100.0f * (float)y;
        p[1] = 2.0f * p[0];
        p[2] = -p[0];
    });
}

/* The map on the heap (it holds a whole edit). */
struct MapBox {
    // Creating the box computes nothing; a test has to call st_geometry_prepare on it before
    // reading a field or converting a point.
    std::unique_ptr<GEOMETRY_MAP> m{new GEOMETRY_MAP};
    GEOMETRY_MAP *get() { return m.get(); }
    GEOMETRY_MAP *operator->() { return m.get(); }
};

} // namespace

// ---- turns and flips: pixels moved exactly ----

struct TurnCase {
    const char *name;
    // flip is the file's orientation code and goes to the warp as an argument, while the other
    // three are set in the edit. The warp has to apply the orientation first and the edit's turn
    // and mirrors after it.
    int flip, rotation, flip_h, flip_v;
    // Width and height trade places for an odd number of quarter turns and for the transposing
    // codes.
    uint32_t out_w, out_h;
    /* source pixel of output pixel (i, j) for a W x H source */
    std::function<void(uint32_t i, uint32_t j, uint32_t W, uint32_t H, uint32_t *sx, uint32_t *sy)> src;
};

TEST(GeometryWarp, QuarterTurnsAndFlipsMovePixelsExactly)
{
    // The sides differ, so a mix-up of width and height cannot pass. In the first case output (0,
    // 0) reads source (0, 3), the bottom-left pixel, so rotation 1 is a clockwise quarter turn.
    const uint32_t W = 6, H = 4;
    const TurnCase cases[] = {
        {"rotation 1", 0, 1, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t H, uint32_t *x, uint32_t *y) { *x = j; *y = H - 1 - i; }},
        {"rotation 2", 0, 2, 0, 0, W, H,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t H, uint32_t *x, uint32_t *y) {
             *x = W - 1 - i;
             *y = H - 1 - j;
         }},
        {"rotation 3", 0, 3, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t, uint32_t *x, uint32_t *y) { *x = W - 1 - j; *y = i; }},
        {"orientation 6", 6, 0, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t H, uint32_t *x, uint32_t *y) { *x = j; *y = H - 1 - i; }},
        {"orientation 3 + rotation 1", 3, 1, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t, uint32_t *x, uint32_t *y) { *x = W - 1 - j; *y = i; }},
        {"flip horizontal", 0, 0, 1, 0, W, H,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t, uint32_t *x, uint32_t *y) { *x = W - 1 - i; *y = j; }},
        {"flip vertical", 0, 0, 0, 1, W, H,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t H, uint32_t *x, uint32_t *y) { *x = i; *y = H - 1 - j; }},
        /* mirrored in the turned frame: a turn then a mirror is a transpose */
        {"rotation 1 + flip horizontal", 0, 1, 1, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t, uint32_t *x, uint32_t *y) { *x = j; *y = i; }},
        /* the mirrored orientation codes, as a viewer shows such a file */
        {"orientation 1: mirrored left to right", 1, 0, 0, 0, W, H,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t, uint32_t *x, uint32_t *y) { *x = W - 1 - i; *y = j; }},
        {"orientation 2: mirrored top to bottom", 2, 0, 0, 0, W, H,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t H, uint32_t *x, uint32_t *y) { *x = i; *y = H - 1 - j; }},
        {"orientation 4: transposed", 4, 0, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t, uint32_t *x, uint32_t *y) { *x = j; *y = i; }},
        {"orientation 7: the other diagonal", 7, 0, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t H, uint32_t *x, uint32_t *y) {
             *x = W - 1 - j;
             *y = H - 1 - i;
         }},
        /* the edit's turn turns what the mirrored orientation shows */
        {"orientation 1 + rotation 1", 1, 1, 0, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t W, uint32_t H, uint32_t *x, uint32_t *y) {
             *x = W - 1 - j;
             *y = H - 1 - i;
         }},
        /* and its mirror mirrors that: the transpose mirrored is a quarter turn */
        {"orientation 4 + flip horizontal", 4, 0, 1, 0, H, W,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t H, uint32_t *x, uint32_t *y) { *x = j; *y = H - 1 - i; }},
        {"orientation 7 + rotation 1 + flip vertical", 7, 1, 0, 1, W, H,
         [](uint32_t i, uint32_t j, uint32_t, uint32_t, uint32_t *x, uint32_t *y) { *x = i; *y = j; }},
    };
    PIPE_IMAGE *src = numbered(W, H);
    for (const TurnCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh edit per case, so no turn or mirror carries over from the case before.
        EditBox e;
        e->rotation = c.rotation;
        e->flip_horizontal = c.flip_h;
        e->flip_vertical = c.flip_v;
        PIPE_IMAGE *out = st_geometry_warp(src, e.get(), c.flip);
        ASSERT_NE(out, nullptr);
        // Fatal, because the loops below run over the output's size and a wrong one would ask the
        // case for pixels outside the source.
        ASSERT_EQ(out->width, c.out_w);
        ASSERT_EQ(out->height, c.out_h);
        for (uint32_t j = 0; j < out->height; j++) {
            for (uint32_t i = 0; i < out->width; i++) {
                uint32_t sx, sy;
                c.src(i, j, W, H, &sx, &sy);
                const float *s = at(src, sx, sy), *o = at(out, i, j);
                // Exact equality: these moves land on pixel centres, so blending with a neighbour,
                // however slight, would be an error.
                EXPECT_EQ(o[0], s[0]) << "output " << i << "," << j;
                EXPECT_EQ(o[1], s[1]);
                EXPECT_EQ(o[2], s[2]);
            }
        }
        // The warp returns a new image, so the white balance has to be filled in along with the
        // pixels.
        EXPECT_EQ(out->wb[0], 1.0f);
        pipe_image_free(&out);
    }
    pipe_image_free(&src);
}

TEST(GeometryWarp, RotationTurnsLandscapeSizeIntoPortrait)
{
    EditBox e;
    e->rotation = 1;
    MapBox map;
    // The size passed is that of the source before any turn; the swap to 4000 x 6000 is the map's
    // work.
    st_geometry_prepare(map.get(), e.get(), 0, 6000, 4000);
    int w = 0, h = 0;
    st_geometry_output_size(map.get(), &w, &h);
    EXPECT_EQ(w, 4000);
    EXPECT_EQ(h, 6000);
    /* the top-left output pixel comes from the source's bottom-left corner */
    float sx, sy;
    // Half a pixel divided by the size is the centre of pixel (0, 0). It has to come back as the
    // centre of column 0 in the last row, 4000 - 0.5 = 3999.5.
    st_geometry_to_source(map.get(), 0.5f / 4000, 0.5f / 6000, &sx, &sy);
    EXPECT_NEAR(sx * 6000, 0.5f, 1e-2);
    EXPECT_NEAR(sy * 4000, 3999.5f, 1e-2);
}

TEST(GeometryWarp, IdentityTest)
{
    // The answer depends on the combined effect, not on single settings. Code 6 and rotation 3,
    // for example, add up to 1 + 3 = 4 quarter turns, which is no turn at all.
    struct Case {
        const char *name;
        std::function<void(EDIT_PARAMS *)> set;
        int flip;
        int identity;
    } cases[] = {
        {"default edit", [](EDIT_PARAMS *) {}, 0, 1},
        {"orientation 6 + rotation 3", [](EDIT_PARAMS *e) { e->rotation = 3; }, 6, 1},
        {"orientation 6 alone", [](EDIT_PARAMS *) {}, 6, 0},
        {"orientation code 4 transposes", [](EDIT_PARAMS *) {}, 4, 0},
        {"orientation code 1 mirrors", [](EDIT_PARAMS *) {}, 1, 0},
        {"orientation 1 undone by flip horizontal", [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, 1, 1},
        {"orientation 2 + rotation 2 + flip horizontal",
         [](EDIT_PARAMS *e) {
             // Code 2 mirrors top to bottom. A half turn on top of that leaves a left to right
             // mirror, which the horizontal flip undoes.
             e->rotation = 2;
             e->flip_horizontal = 1;
         },
         2, 1},
        {"orientation 4 + rotation 3 + flip vertical",
         [](EDIT_PARAMS *e) {
             // The transpose reads source (j, i); rotation 3 turns that into (i, H - 1 - j), a top
             // to bottom mirror, and the vertical flip undoes it.
             e->rotation = 3;
             e->flip_vertical = 1;
         },
         4, 1},
        {"unknown orientation code 9", [](EDIT_PARAMS *) {}, 9, 1},
        {"crop 0,0,1,1", [](EDIT_PARAMS *e) { e->crop = {0, 0, 1, 1}; }, 0, 1},
        {"crop without height is unset", [](EDIT_PARAMS *e) { e->crop = {0.2f, 0.2f, 0.5f, 0}; }, 0, 1},
        {"real crop", [](EDIT_PARAMS *e) { e->crop = {0, 0, 0.5f, 1}; }, 0, 0},
        {"flip horizontal", [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, 0, 0},
        {"flip vertical", [](EDIT_PARAMS *e) { e->flip_vertical = 1; }, 0, 0},
        {"tiny straighten", [](EDIT_PARAMS *e) { e->straighten = 0.001f; }, 0, 0},
        {"perspective", [](EDIT_PARAMS *e) { e->perspective_horizontal = -1; }, 0, 0},
        {"blue aberration", [](EDIT_PARAMS *e) { e->ca_blue = 1; }, 0, 0},
        {"vignetting moves no pixel", [](EDIT_PARAMS *e) { e->vignetting = 100; }, 0, 1},
    };
    for (const Case &c : cases) {
        // The edit starts from its defaults, so a case names only what it changes.
        EditBox e;
        c.set(e.get());
        EXPECT_EQ(st_geometry_is_identity(e.get(), c.flip), c.identity) << c.name;
    }
    // Without an edit the answer is 1 even for code 6, which on its own is no identity above.
    EXPECT_EQ(st_geometry_is_identity(nullptr, 6), 1);
}

// ---- the straightened box ----

/* Box corners as source fractions. */
static void box_corners(GEOMETRY_MAP *map, float out[4][2])
{
    const float pts[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Fractions 0 and 1 are the outer edges of the output, half a pixel beyond the centres of its
    // border pixels.
    for (int k = 0; k < 4; k++) st_geometry_to_source(map, pts[k][0], pts[k][1], &out[k][0], &out[k][1]);
}

TEST(GeometryBox, StraightenKeepsCornersFilledAndTouchesTheEdges)
{
    // Both formulas for the box are used: they meet at sin 2a = 200 / 300, and 10 degrees gives
    // 0.34, below it, while 30 and 44 give 0.87 and nearly 1, above it. The negative angle has to
    // behave like the positive one.
    for (float angle : {10.0f, -10.0f, 30.0f, 44.0f}) {
        for (int portrait = 0; portrait < 2; portrait++) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << " portrait " << portrait);
            // The same angles run on an upright image, where the shorter side is the width.
            float W = portrait ? 200.0f : 300.0f, H = portrait ? 300.0f : 200.0f;
            EditBox e;
            e->straighten = angle;
            MapBox map;
            st_geometry_prepare(map.get(), e.get(), 0, W, H);
            EXPECT_EQ(map->zoom, 1.0f); /* no search without perspective or lens warp */
            EXPECT_LT(map->box_width, W);
            EXPECT_LT(map->box_height, H);
            float c[4][2];
            box_corners(map.get(), c);
            // Holds the smallest distance from a corner to an image edge, taken over four corners
            // and four edges; the start value lies above any real distance.
            float closest = 1e9f;
            for (int k = 0; k < 4; k++) {
                float px = c[k][0] * W, py = c[k][1] * H;
                EXPECT_GE(px, -1e-2f);
                EXPECT_LE(px, W + 1e-2f);
                EXPECT_GE(py, -1e-2f);
                EXPECT_LE(py, H + 1e-2f);
                closest = fminf(closest, fminf(fminf(px, W - px), fminf(py, H - py)));
            }
            /* the largest box: a corner touches the image's border */
            EXPECT_NEAR(closest, 0.0f, 0.05f);
        }
    }
}

TEST(GeometryBox, BoxChangesContinuouslyWhereTheFormulasMeet)
{
    /* long x 2 x s x c = short at sin 2a = 200 / 300 */
    float a = 0.5f * asinf(2.0f / 3.0f) * 180.0f / PI_F;
    MapBox below, above;
    EditBox e;
    // asin(2/3) is 41.8 degrees, so the formulas meet at about 20.9. The two angles lie 0.01
    // degrees to either side, where a jump between the formulas would show as a difference far
    // larger than the turn itself causes.
    e->straighten = a - 0.01f;
    st_geometry_prepare(below.get(), e.get(), 0, 300, 200);
    e->straighten = a + 0.01f;
    st_geometry_prepare(above.get(), e.get(), 0, 300, 200);
    // The tolerance leaves room for the real change of the box over 0.02 degrees.
    EXPECT_NEAR(below->box_width, above->box_width, 0.2f);
    EXPECT_NEAR(below->box_height, above->box_height, 0.2f);
}

// ---- perspective, lens, zoom ----

TEST(GeometryMap, PerspectiveKeepsTheCentreAndFitsTheImage)
{
    // Both directions and a setting beyond 100 are tried, each with and without a horizontal part.
    for (float pv : {100.0f, -100.0f, 200.0f}) {
        for (float ph : {0.0f, 60.0f}) {
            SCOPED_TRACE(::testing::Message() << "pv " << pv << " ph " << ph);
            EditBox e;
            e->perspective_vertical = pv;
            e->perspective_horizontal = ph;
            MapBox map;
            st_geometry_prepare(map.get(), e.get(), 0, 3000, 2000);
            EXPECT_EQ(map->perspective, 1);
            // The zoom search works between 0.5 and 4, so a result outside that range means the
            // search itself went wrong.
            EXPECT_GE(map->zoom, 0.5f);
            EXPECT_LE(map->zoom, 4.0f);
            float sx, sy;
            // The tilt alone would move the picture's middle; the map has to shift it back so that
            // the output centre still shows the source centre.
            st_geometry_to_source(map.get(), 0.5f, 0.5f, &sx, &sy);
            EXPECT_NEAR(sx, 0.5f, 1e-4);
            EXPECT_NEAR(sy, 0.5f, 1e-4);
            float c[4][2];
            box_corners(map.get(), c);
            for (int k = 0; k < 4; k++) {
                // The fit lets a point lie up to half a pixel outside the image; the other 0.1
                // pixel allows for float rounding in fractions multiplied by 3000.
                EXPECT_GE(c[k][0] * 3000, -0.6f);
                EXPECT_LE(c[k][0] * 3000, 3000.6f);
                EXPECT_GE(c[k][1] * 2000, -0.6f);
                EXPECT_LE(c[k][1] * 2000, 2000.6f);
            }
        }
    }
}

TEST(GeometryMap, VerticalPerspectiveTiltsByThirtyDegreesAtHundred)
{
    /* Lines vertical in the output come from lines converging in the source:
     * a tilt of the picture plane. The top edge of the output maps to a
     * narrower (or wider) span than the bottom edge, and the stronger the
     * setting, the stronger the convergence. */
    float ratio_prev = 1.0f;
    // The weaker setting has to come first, because each pass compares its convergence with the
    // previous one. The start ratio of 1 has the logarithm 0, so the first pass only has to show
    // some convergence.
    for (float pv : {50.0f, 100.0f}) {
        EditBox e;
        e->perspective_vertical = pv;
        MapBox map;
        st_geometry_prepare(map.get(), e.get(), 0, 2000, 2000);
        float tlx, tly, trx, try_, blx, bly, brx, bry;
        // Two points at a quarter and three quarters of the width, on the top edge and again on
        // the bottom edge; their distances in the source are the spans that get compared.
        st_geometry_to_source(map.get(), 0.25f, 0.0f, &tlx, &tly);
        st_geometry_to_source(map.get(), 0.75f, 0.0f, &trx, &try_);
        st_geometry_to_source(map.get(), 0.25f, 1.0f, &blx, &bly);
        st_geometry_to_source(map.get(), 0.75f, 1.0f, &brx, &bry);
        float ratio = (trx - tlx) / (brx - blx);
        EXPECT_NE(ratio, 1.0f);
        // The logarithm's size treats a ratio of 2 and one of 1/2 as equally strong, so the test
        // fixes the strength of the convergence but not which end is narrower.
        EXPECT_GT(fabsf(logf(ratio)), fabsf(logf(ratio_prev))) << "pv " << pv;
        ratio_prev = ratio;
        /* The homography is a turn of the view about the horizontal axis
         * with a focal length of 2 radius units: the output's centre looks
         * along the turned axis, which meets the source 2 tan(tilt) from
         * its centre. */
        float tilt = pv / 100.0f * 30.0f * PI_F / 180.0f;
        // For 50 the tilt is 15 degrees and the pivot 2 x tan 15 = 0.536; for 100 it is 30 degrees
        // and 1.155. The sign is left open, and without a horizontal setting the pivot must not
        // move sideways.
        EXPECT_NEAR(fabsf(map->pivot_y), 2.0f * tanf(tilt), 1e-4) << "pv " << pv;
        EXPECT_NEAR(map->pivot_x, 0.0f, 1e-6);
    }
}

TEST(GeometryMap, FromSourceInvertsToSource)
{
    // The cases add one kind of step after another, so the first that fails points to the step
    // whose inverse is wrong.
    struct Case {
        const char *name;
        std::function<void(EDIT_PARAMS *)> set;
        int flip;
    } cases[] = {
        {"plain", [](EDIT_PARAMS *) {}, 0},
        {"turns and flips", [](EDIT_PARAMS *e) { e->rotation = 1; e->flip_vertical = 1; }, 6},
        {"mirrored orientation, turned and cropped",
         [](EDIT_PARAMS *e) {
             e->rotation = 1;
             e->crop = {0.1f, 0.15f, 0.7f, 0.6f};
         },
         7},
        {"straighten and crop",
         [](EDIT_PARAMS *e) {
             e->straighten = -7.5f;
             e->crop = {0.1f, 0.2f, 0.6f, 0.5f};
         },
         3},
        {"perspective",
         [](EDIT_PARAMS *e) {
             e->perspective_vertical = 80;
             e->perspective_horizontal = -40;
             e->rotation = 3;
         },
         0},
        {"lens and everything",
         [](EDIT_PARAMS *e) {
             // Lens distortion, aberration, turn, perspective, mirror and crop all at once: the
             // inverse has to undo the steps in the opposite order, and a wrong order would show
             // here even if each single step were right.
             e->distortion = 60;
             e->ca_red = 100;
             e->ca_blue = -100;
             e->straighten = 4;
             e->perspective_vertical = 30;
             e->flip_horizontal = 1;
             e->crop = {0.05f, 0.05f, 0.9f, 0.8f};
         },
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditBox e;
        c.set(e.get());
        MapBox map;
        st_geometry_prepare(map.get(), e.get(), c.flip, 3000, 2000);
        // The steps run from 0.05 to 0.95, which makes 7 x 7 = 49 points, all inside the output so
        // that the inverse has to report 1.
        for (float y = 0.05f; y < 1.0f; y += 0.15f) {
            for (float x = 0.05f; x < 1.0f; x += 0.15f) {
                // The results start at -1, outside the range of the points, so an inverse that
                // fails to write them cannot pass.
                float sx, sy, ox = -1, oy = -1;
                st_geometry_to_source(map.get(), x, y, &sx, &sy);
                EXPECT_EQ(st_geometry_from_source(map.get(), sx, sy, &ox, &oy), 1);
                // The tolerance is in output fractions: 2e-4 of a 3000 pixel width is 0.6 pixel.
                EXPECT_NEAR(ox, x, 2e-4) << x << "," << y;
                EXPECT_NEAR(oy, y, 2e-4) << x << "," << y;
            }
        }
    }
}

TEST(GeometryMap, PointOutsideTheCropReportsOutsideWithItsFractions)
{
    EditBox e;
    e->crop = {0.25f, 0.25f, 0.5f, 0.5f};
    MapBox map;
    st_geometry_prepare(map.get(), e.get(), 0, 400, 300);
    float ox = 0, oy = 0;
    // A point outside returns 0 but its fractions are still written: (0.1 - 0.25) / 0.5 = -0.3 and
    // (0.9 - 0.25) / 0.5 = 1.3. A caller can therefore tell on which side, and how far out, the
    // point lies.
    EXPECT_EQ(st_geometry_from_source(map.get(), 0.1f, 0.9f, &ox, &oy), 0);
    EXPECT_NEAR(ox, -0.3f, 1e-5);
    EXPECT_NEAR(oy, 1.3f, 1e-5);
    // Both result pointers may be null when only inside or outside matters.
    EXPECT_EQ(st_geometry_from_source(map.get(), 0.5f, 0.5f, nullptr, nullptr), 1);
    // A missing map counts as outside.
    EXPECT_EQ(st_geometry_from_source(nullptr, 0.5f, 0.5f, &ox, &oy), 0);
}

TEST(GeometryMap, CropOfNoPixelsGivesOnePixel)
{
    EditBox e;
    // 0.001 of 100 columns is a tenth of a pixel, which would round to none; the size is held at
    // one so that the warp has an image to return.
    e->crop = {0.5f, 0.0f, 0.001f, 1.0f};
    MapBox map;
    st_geometry_prepare(map.get(), e.get(), 0, 100, 80);
    int w = 0, h = 0;
    st_geometry_output_size(map.get(), &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 80);
    st_geometry_output_size(map.get(), nullptr, &h); /* either pointer may be NULL */
    PIPE_IMAGE *src = numbered(100, 80);
    // The warp has to follow the same minimum as the map, or the two would disagree about the
    // output size.
    PIPE_IMAGE *out = st_geometry_warp(src, e.get(), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 1u);
    EXPECT_EQ(out->height, 80u);
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(GeometryWarp, CropTakesThePixelsOfItsRectangle)
{
    PIPE_IMAGE *src = numbered(40, 20);
    EditBox e;
    e->crop = {0.25f, 0.5f, 0.5f, 0.25f}; /* columns 10..29, rows 10..14 */
    PIPE_IMAGE *out = st_geometry_warp(src, e.get(), 0);
    // Fatal, as are the size checks, because the loop below reads the output at fixed positions up
    // to (19, 4).
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 20u);
    ASSERT_EQ(out->height, 5u);
    for (uint32_t j = 0; j < 5; j++)
        for (uint32_t i = 0; i < 20; i++) EXPECT_EQ(at(out, i, j)[0], at(src, 10 + i, 10 + j)[0]);
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(GeometryWarp, EveryPixelIsTakenWhereToSourcePoints)
{
    /* On a plane of values linear in x and y, bilinear sampling returns the
     * plane's value at the exact source position, so each output pixel must
     * hold the value at st_geometry_to_source of its centre. */
    const uint32_t W = 300, H = 200;
    // A pixel's value stands for its centre, hence the added half. One pixel of shift changes a
    // value by 0.01.
    PIPE_IMAGE *src = make(W, H, [](uint32_t x, uint32_t y, float *p) {
        p[0] = ((float)x + 0.5f) * 0.01f;
        p[1] = ((float)y + 0.5f) * 0.01f;
        p[2] = p[0] + p[1];
    });
    struct Case {
        const char *name;
        std::function<void(EDIT_PARAMS *)> set;
        int flip;
    } cases[] = {
        {"straighten and crop", [](EDIT_PARAMS *e) { e->straighten = 6; e->crop = {0.1f, 0.1f, 0.7f, 0.8f}; }, 0},
        {"perspective, turned and mirrored",
         [](EDIT_PARAMS *e) {
             e->perspective_vertical = -60;
             e->perspective_horizontal = 35;
             e->rotation = 2;
             e->flip_vertical = 1;
         },
         6},
        {"distortion", [](EDIT_PARAMS *e) { e->distortion = 70; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditBox e;
        c.set(e.get());
        // The warp prepares its own map inside; the one built below from the same edit, code and
        // size has to predict where it sampled.
        PIPE_IMAGE *out = st_geometry_warp(src, e.get(), c.flip);
        ASSERT_NE(out, nullptr);
        MapBox map;
        st_geometry_prepare(map.get(), e.get(), c.flip, W, H);
        // Counts the points that were compared, since the skip below could otherwise let a case
        // pass with nothing checked.
        int checked = 0;
        // Steps of 7 and 5 keep the run short and do not fall into step with each other.
        for (uint32_t j = 0; j < out->height; j += 7) {
            for (uint32_t i = 0; i < out->width; i += 5) {
                float sx, sy;
                // The half turns the pixel index into its centre before dividing by the size;
                // leaving it out would shift every expected position by half a pixel.
                st_geometry_to_source(map.get(), (i + 0.5f) / out->width, (j + 0.5f) / out->height, &sx, &sy);
                sx *= W;
                sy *= H;
                if (sx < 1 || sy < 1 || sx > W - 1 || sy > H - 1) continue; /* edge pixels repeat there */
                const float *p = at(out, i, j);
                // 1e-3 in value is a tenth of a source pixel.
                ASSERT_NEAR(p[0], sx * 0.01f, 1e-3f) << i << "," << j;
                ASSERT_NEAR(p[1], sy * 0.01f, 1e-3f) << i << "," << j;
                checked++;
            }
        }
        EXPECT_GT(checked, 500);
        pipe_image_free(&out);
    }
    pipe_image_free(&src);
}

TEST(GeometryMap, ZoomSearchGivesTheSmallestZoomThatFits)
{
    /* With lens warp or perspective the zoom is searched: at the chosen zoom
     * the box's corners lie inside the image and at least one edge point
     * touches its border (a smaller zoom would not fit), unless the search
     * stopped at its lower end 0.5. */
    const float W = 300, H = 200;
    struct Case {
        const char *name;
        std::function<void(EDIT_PARAMS *)> set;
    } cases[] = {
        {"barrel", [](EDIT_PARAMS *e) { e->distortion = 100; }},
        {"pincushion", [](EDIT_PARAMS *e) { e->distortion = -40; }},
        {"perspective", [](EDIT_PARAMS *e) { e->perspective_vertical = 70; }},
        {"both and straighten", [](EDIT_PARAMS *e) { e->perspective_horizontal = -50; e->distortion = 30; e->straighten = 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditBox e;
        c.set(e.get());
        MapBox map;
        st_geometry_prepare(map.get(), e.get(), 0, W, H);
        ASSERT_GE(map->zoom, 0.5f);
        ASSERT_LE(map->zoom, 4.0f);
        // Smallest distance to the limit of the fit, which lies half a pixel outside the image; 0
        // means a point sits on the limit.
        float closest = 1e9f;
        // 65 points along each side, both ends included. The sides have to be followed as a whole
        // because distortion bends them, and the tightest point may lie between two corners.
        for (int k = 0; k <= 64; k++) {
            float t = k / 64.0f;
            // One point on each of the top, right, bottom and left sides.
            const float pts[4][2] = {{t, 0}, {1, t}, {t, 1}, {0, t}};
            for (const auto &pt : pts) {
                float sx, sy;
                st_geometry_to_source(map.get(), pt[0], pt[1], &sx, &sy);
                sx *= W;
                sy *= H;
                EXPECT_GE(sx, -0.51f);
                EXPECT_LE(sx, W + 0.51f);
                EXPECT_GE(sy, -0.51f);
                EXPECT_LE(sy, H + 0.51f);
                closest = fminf(closest, fminf(fminf(sx + 0.5f, W + 0.5f - sx), fminf(sy + 0.5f, H + 0.5f - sy)));
            }
        }
        // At the lower end of the search nothing has to touch, because a smaller zoom could still
        // have fitted but was not allowed.
        if (map->zoom > 0.5f) {
            EXPECT_LT(closest, 0.05f);
        }
    }
}

TEST(GeometryWarp, LateralAberrationScalesRedAgainstGreen)
{
    /* Value = column position: sampling returns the source x it was taken
     * at, so red's offset from the centre must be 1.01 times green's. */
    const uint32_t W = 400, H = 300;
    PIPE_IMAGE *src = make(W, H, [](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = (float)x + 0.5f; });
    EditBox e;
    // A setting of 100 stands for one percent of scale. If green is taken at 20.5, its offset from
    // the centre at 200 is -179.5 and red's has to be -181.3.
    e->ca_red = 100;
    PIPE_IMAGE *out = st_geometry_warp(src, e.get(), 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, W);
    uint32_t row = H / 2;
    // The margin of 20 columns keeps red's extra shift, under two pixels here, away from the edge,
    // where repeated pixels would break the proportion.
    for (uint32_t i = 20; i < W - 20; i += 37) {
        const float *p = at(out, i, row);
        float g = p[1] - W / 2.0f, r = p[0] - W / 2.0f;
        // The allowed error grows with the distance from the centre, as the rounding of a scaled
        // position does.
        EXPECT_NEAR(r, 1.01f * g, 2e-3f + 1e-4f * fabsf(g)) << "column " << i;
        // Blue has no setting of its own, so it has to be sampled exactly where green is.
        EXPECT_EQ(p[2], p[1]);
    }
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(GeometryWarp, WhenTheZoomSearchGivesUpTheEdgesRepeat)
{
    /* A profile scale of 4 and more everywhere: not even zoom 4 fits. */
    PIPE_IMAGE *src = numbered(60, 40);
    EditBox e;
    // The distortion is set through the lens profile values here, not through the edit's own
    // slider as in the other tests.
    e->lens.distortion[0] = 4;
    e->lens.distortion[2] = 4;
    MapBox map;
    st_geometry_prepare(map.get(), e.get(), 0, 60, 40);
    // A failed search falls back to 1, not to its upper end 4.
    EXPECT_EQ(map->zoom, 1.0f);
    PIPE_IMAGE *out = st_geometry_warp(src, e.get(), 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 60u);
    /* the corners sample far outside: the source's corner pixels */
    EXPECT_EQ(at(out, 0, 0)[0], at(src, 0, 0)[0]);
    EXPECT_EQ(at(out, 59, 0)[0], at(src, 59, 0)[0]);
    EXPECT_EQ(at(out, 0, 39)[0], at(src, 0, 39)[0]);
    EXPECT_EQ(at(out, 59, 39)[0], at(src, 59, 39)[0]);
    // Red in the source runs from 0 to 59 + 100 x 39 = 3959. Blending repeated edge pixels cannot
    // leave that range, while extrapolating past the edge could; a NaN fails as well, since both
    // comparisons are then false.
    for (uint32_t k = 0; k < out->width * out->height; k++) {
        float v = out->rgb[k * 3];
        ASSERT_TRUE(v >= 0.0f && v <= 59.0f + 100.0f * 39.0f) << k;
    }
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(GeometryWarp, SameBitsOnOneThreadAndOnMany)
{
    PIPE_IMAGE *src = scene(257, 131);
    EditBox e;
    // Turn, perspective, distortion, aberration and crop are combined, so the per-pixel work of
    // the steps is covered by one comparison.
    e->straighten = 3.3f;
    e->perspective_vertical = 40;
    e->distortion = -30;
    e->ca_blue = 50;
    e->rotation = 1;
    e->crop = {0.1f, 0.05f, 0.8f, 0.9f};
    // The thread count is a global setting. It goes back to 0 before the assertions, so a failure
    // that ends the test early does not leave a forced count for the tests after it.
    _q_parallel_set_processors(1);
    PIPE_IMAGE *one = st_geometry_warp(src, e.get(), 0);
    _q_parallel_set_processors(8);
    PIPE_IMAGE *many = st_geometry_warp(src, e.get(), 0);
    _q_parallel_set_processors(0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(many, nullptr);
    EXPECT_TRUE(same_bits(one, many));
    pipe_image_free(&one);
    pipe_image_free(&many);
    pipe_image_free(&src);
}

TEST(GeometryWarp, MissingArgumentsGiveNull)
{
    EditBox e;
    PIPE_IMAGE *src = numbered(8, 8);
    EXPECT_EQ(st_geometry_warp(nullptr, e.get(), 0), nullptr);
    EXPECT_EQ(st_geometry_warp(src, nullptr, 0), nullptr);
    // A shallow copy: only its pixel pointer is cleared, so src still owns the pixels and is the
    // one to free. The copy itself must not be freed.
    PIPE_IMAGE view = *src;
    view.rgb = nullptr;
    EXPECT_EQ(st_geometry_warp(&view, e.get(), 0), nullptr);
    pipe_image_free(&src);
}
