#include <gtest/gtest.h>

#include <cmath>

#include "pipe/geometry.h"
#include "stage_test_util.h"
#include "test_support.h"

using namespace stage_test;

namespace {

float length_px(const GUIDE_LINE &l, float w, float h)
{
    float dx = (l.x1 - l.x0) * w, dy = (l.y1 - l.y0) * h;
    return sqrtf(dx * dx + dy * dy);
}

/* Distance of the point (px, py) (pixels) from the line y = a + b x. */
float off_line(float px, float py, float a, float b)
{
    return fabsf(py - (a + b * px)) / sqrtf(1.0f + b * b);
}

} // namespace

TEST(LineDetection, RefusesBadArguments)
{
    GUIDE_LINE out[4];
    PIPE_IMAGE *narrow = flat(7, 50, 0.5f, 0.5f, 0.5f);
    PIPE_IMAGE *square = flat(8, 8, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(st_geometry_detect_lines(narrow, out, 4), -1);
    EXPECT_EQ(st_geometry_detect_lines(nullptr, out, 4), -1);
    EXPECT_EQ(st_geometry_detect_lines(square, nullptr, 4), -1);
    EXPECT_EQ(st_geometry_detect_lines(square, out, 0), -1);
    PIPE_IMAGE view = *square;
    view.rgb = nullptr;
    EXPECT_EQ(st_geometry_detect_lines(&view, out, 4), -1);
    /* 8 x 8 is processed */
    EXPECT_EQ(st_geometry_detect_lines(square, out, 4), 0);
    pipe_image_free(&narrow);
    pipe_image_free(&square);
}

TEST(LineDetection, FlatImageHasNoLines)
{
    GUIDE_LINE out[4];
    PIPE_IMAGE *grey = flat(300, 200, 0.18f, 0.18f, 0.18f);
    EXPECT_EQ(st_geometry_detect_lines(grey, out, 4), 0);
    pipe_image_free(&grey);
}

TEST(LineDetection, StraightEdgeAcrossTheImage)
{
    /* dark below the line y = 100 + 0.2 x on a light image */
    struct Case {
        uint32_t w, h;
    } sizes[] = {{400, 300}, {2100, 300}}; /* full size, and reduced by 3 */
    for (const Case &c : sizes) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        float b = 0.2f * 400.0f / (float)c.w, a = 100.0f;
        PIPE_IMAGE *img = make(c.w, c.h, [&](uint32_t x, uint32_t y, float *p) {
            /* an edge as a lens draws it: about one pixel wide */
            float d = ((float)y + 0.5f - (a + b * ((float)x + 0.5f))) / sqrtf(1.0f + b * b);
            float t = fminf(fmaxf(d + 0.5f, 0.0f), 1.0f);
            float v = 0.7f + (0.02f - 0.7f) * t;
            p[0] = p[1] = p[2] = v;
        });
        GUIDE_LINE out[8];
        int n = st_geometry_detect_lines(img, out, 8);
        ASSERT_GE(n, 1);
        const GUIDE_LINE &l = out[0];
        EXPECT_EQ(l.vertical, 0u);
        float x0 = l.x0 * c.w, y0 = l.y0 * c.h, x1 = l.x1 * c.w, y1 = l.y1 * c.h;
        float cell = (float)((c.w + 1023) / 1024); /* reduction factor */
        EXPECT_LT(off_line(x0, y0, a, b), 2.0f * cell);
        EXPECT_LT(off_line(x1, y1, a, b), 2.0f * cell);
        /* the ends lie near the left and right borders */
        float left = fminf(x0, x1), right = fmaxf(x0, x1);
        EXPECT_LT(left, 4.0f * cell);
        EXPECT_GT(right, (float)c.w - 4.0f * cell);
        pipe_image_free(&img);
    }
}

TEST(LineDetection, VerticalEdgeIsFound)
{
    PIPE_IMAGE *img = make(300, 240, [](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = x < 120 ? 0.6f : 0.05f; });
    GUIDE_LINE out[4];
    int n = st_geometry_detect_lines(img, out, 4);
    ASSERT_GE(n, 1);
    EXPECT_NEAR(out[0].x0 * 300, 120.0f, 1.5f);
    EXPECT_NEAR(out[0].x1 * 300, 120.0f, 1.5f);
    EXPECT_GT(fabsf(out[0].y1 - out[0].y0) * 240, 220.0f);
    pipe_image_free(&img);
}

TEST(LineDetection, ShortEdgesAreNotReported)
{
    /* a 20-pixel square on a 1000 x 800 image: its sides are under 5 % */
    PIPE_IMAGE *img = make(1000, 800, [](uint32_t x, uint32_t y, float *p) {
        p[0] = p[1] = p[2] = (x >= 500 && x < 520 && y >= 400 && y < 420) ? 0.0f : 0.8f;
    });
    GUIDE_LINE out[4];
    EXPECT_EQ(st_geometry_detect_lines(img, out, 4), 0);
    pipe_image_free(&img);
}

TEST(LineDetection, LongestFirstAndMaxRespected)
{
    /* a long horizontal edge across the whole width and a shorter vertical
     * one in the lower half */
    PIPE_IMAGE *img = make(400, 300, [](uint32_t x, uint32_t y, float *p) {
        float v = y < 100 ? 0.8f : 0.1f;
        if (y >= 150 && x >= 200) v = 0.6f;
        p[0] = p[1] = p[2] = v;
    });
    GUIDE_LINE many[16], one[1] = {};
    int n = st_geometry_detect_lines(img, many, 16);
    ASSERT_GE(n, 2);
    for (int i = 1; i < n; i++) EXPECT_GE(length_px(many[i - 1], 400, 300) + 1e-3f, length_px(many[i], 400, 300));
    EXPECT_GT(length_px(many[0], 400, 300), 390.0f); /* the full-width edge */
    ASSERT_EQ(st_geometry_detect_lines(img, one, 1), 1);
    EXPECT_FLOAT_EQ(one[0].x0, many[0].x0);
    EXPECT_FLOAT_EQ(one[0].y1, many[0].y1);
    pipe_image_free(&img);
}

TEST(LineDetection, OddImagesAreSafe)
{
    GUIDE_LINE out[8];
    /* so long and thin that the reduced grid has a single row */
    PIPE_IMAGE *thin = make(120000, 8, [](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = x & 1; });
    EXPECT_EQ(st_geometry_detect_lines(thin, out, 8), 0);
    pipe_image_free(&thin);
    /* infinite and NaN patches beside a real edge: no crash, no bad ends */
    PIPE_IMAGE *img = make(200, 150, [](uint32_t x, uint32_t y, float *p) {
        float v = x < 100 ? 0.6f : 0.05f;
        if (x > 150 && y < 20) v = INFINITY;
        if (x < 30 && y > 130) v = NAN;
        p[0] = p[1] = p[2] = v;
    });
    int n = st_geometry_detect_lines(img, out, 8);
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(std::isfinite(out[i].x0) && std::isfinite(out[i].y0) && std::isfinite(out[i].x1) &&
                    std::isfinite(out[i].y1));
    }
    pipe_image_free(&img);
}
