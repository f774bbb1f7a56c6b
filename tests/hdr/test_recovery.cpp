/* Recovery of a known scene: brackets at -2, 0 and +2 EV of one synthetic
 * scene are written as DNG files (the brightest one shifted by (7, -4) and
 * turned by half a degree), confirmed by LibRaw's raw-identify, decoded and
 * developed as a run does, and merged. The merge must find the shift
 * exactly and the turn within 0.1 degree, and without tone mapping its
 * linear radiance must match the scene's. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../export/export_test_util.h"
#include "hdr/hdr.h"
#include "hdr_test_util.h"
#include "pipe/pipe_develop.h"
#include "raw/raw.h"
#include "test_support.h"

namespace {

const uint32_t kWidth = 480, kHeight = 360;

struct Bracket {
    std::string path;
    BracketFrame frame;
};

class HdrRecovery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(test_make_dir("recovery"));
        scene_ = new HdrScene(7);
        const BracketFrame frames[3] = {{-2.0, 0, 0, 0.0}, {0.0, 0, 0, 0.0}, {2.0, 7, -4, 0.5}};
        const char *names[3] = {"under.dng", "middle.dng", "over.dng"};
        brackets_ = new std::vector<Bracket>();
        for (int i = 0; i < 3; i++) {
            std::string path = *dir_ + "/" + names[i];
            ASSERT_TRUE(test_dng_write(path, hdr_bracket_dng(*scene_, kWidth, kHeight, frames[i])));
            brackets_->push_back({path, frames[i]});
        }
    }
    static void TearDownTestSuite()
    {
        delete brackets_;
        delete scene_;
        delete dir_;
    }

    static std::string *dir_;
    static HdrScene *scene_;
    static std::vector<Bracket> *brackets_;
};

std::string *HdrRecovery::dir_;
HdrScene *HdrRecovery::scene_;
std::vector<Bracket> *HdrRecovery::brackets_;

TEST_F(HdrRecovery, RawIdentifyReadsTheBrackets)
{
    const char *shutters[3] = {"1/1000.0", "1/250.0", "1/62.5"};
    for (int i = 0; i < 3; i++) {
        TOOL_RUN r = run_tool({"raw-identify", "-v", (*brackets_)[i].path});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Camera: Veltrano Test Body"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Shutter: " + std::string(shutters[i])), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Output size:  480 x 360"), std::string::npos) << r.out;
    }
}

TEST_F(HdrRecovery, ShiftTurnAndRadianceAreRecovered)
{
    PIPE_IMAGE *developed[3] = {NULL, NULL, NULL};
    for (int i = 0; i < 3; i++) {
        int code = -1;
        RAW_IMAGE *raw = raw_open((*brackets_)[i].path.c_str(), &code);
        ASSERT_TRUE(raw) << raw_open_strerror(code);
        developed[i] = pipe_develop_base_demosaic(raw, PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_AMAZE, NULL);
        raw_image_free(&raw);
        ASSERT_TRUE(developed[i]);
    }
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.tone = 2;
    HDR_MERGE *merge = hdr_merge_begin_with(developed[1], &o);
    ASSERT_TRUE(merge);
    HDR_FRAME_INFO over, under;
    ASSERT_EQ(hdr_merge_add_with(merge, developed[2], NAN, &over), HDR_OK);
    ASSERT_EQ(hdr_merge_add_with(merge, developed[0], NAN, &under), HDR_OK);
    EXPECT_EQ(over.dx, 7);
    EXPECT_EQ(over.dy, -4);
    EXPECT_NEAR(over.degrees, 0.5, 0.1);
    EXPECT_NEAR(over.stops, 2.0, 0.02);
    EXPECT_EQ(under.dx, 0);
    EXPECT_EQ(under.dy, 0);
    EXPECT_EQ(under.degrees, 0.0f);
    EXPECT_NEAR(under.stops, -2.0, 0.02);
    int left = merge->left, top = merge->top;
    PIPE_IMAGE *merged = hdr_merge_finish(&merge);
    ASSERT_TRUE(merged);
    ASSERT_EQ(hdr_tonemap_with(merged, &o), 0);

    /* The mean radiance of every 16 x 16 block away from the borders, per
     * channel, against the scene's at the same pixel centres of the
     * reference (the demosaic and the turn's interpolation move light
     * between neighbours across a sharp rim, not out of a block), and the
     * median error of single pixels. */
    std::vector<double> blocks, pixels;
    const uint32_t block = 16, border = 8;
    for (uint32_t by = border; by + block + border <= merged->height; by += block)
        for (uint32_t bx = border; bx + block + border <= merged->width; bx += block)
        {
            double truth[3] = {0, 0, 0}, got[3] = {0, 0, 0};
            for (uint32_t y = by; y < by + block; y++)
                for (uint32_t x = bx; x < bx + block; x++) {
                    double t[3];
                    scene_->radiance3(x + left + 0.5, y + top + 0.5, kWidth, kHeight, t);
                    const float *g = merged->rgb + ((size_t)y * merged->width + x) * 3;
                    for (int c = 0; c < 3; c++) {
                        truth[c] += t[c];
                        got[c] += g[c];
                        pixels.push_back(std::fabs(g[c] / t[c] - 1.0));
                    }
                }
            for (int c = 0; c < 3; c++) blocks.push_back(std::fabs(got[c] / truth[c] - 1.0));
        }
    std::sort(pixels.begin(), pixels.end());
    EXPECT_LT(*std::max_element(blocks.begin(), blocks.end()), 0.02);
    EXPECT_LT(pixels[pixels.size() / 2], 0.005);
    pipe_image_free(&merged);
    for (auto &d : developed) pipe_image_free(&d);
}

} // namespace
