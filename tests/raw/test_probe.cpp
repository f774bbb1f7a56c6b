#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/raw_probe.h"
#include "sensor_kit.h"
#include "test_support.h"

namespace {

/* A frame with masked margins from the synthetic sensor. */
struct Frame {
    SENSOR_KIT_TRUTH truth;
    RAW_IMAGE *raw = nullptr;
    SENSOR_KIT kit;
    Frame(uint32_t left, uint32_t top, uint32_t lit_lines = 0, float lit_counts = 0.0f)
    {
        kit.width = 256;
        kit.height = 160;
        kit.left_margin = left;
        kit.top_margin = top;
        kit.noise_sigma = 3.0f;
        kit.black[0] = 500.0f;
        kit.black[1] = 510.0f;
        kit.black[2] = 520.0f;
        kit.black[3] = 530.0f;
        kit.lit_lines = lit_lines;
        kit.lit_counts = lit_counts;
        raw = sensor_kit_make(&kit, &truth);
    }
    ~Frame() { raw_image_free(&raw); }
    int estimate(float black[4]) const
    {
        return raw_probe_estimate_black(truth.frame.data(), truth.raw_width, truth.raw_width, truth.raw_height,
                                        kit.left_margin, kit.top_margin, kit.width, kit.height, truth.filters,
                                        black);
    }
};

} // namespace

TEST(ProbeStrip, MarginOf27IsNotMeasured28Is)
{
    LogCapture log;
    float black[4] = {0, 0, 0, 0};
    EXPECT_EQ(Frame(27, 0).estimate(black), 0);
    EXPECT_EQ(Frame(0, 27).estimate(black), 0);

    Frame f(28, 0);
    ASSERT_EQ(f.estimate(black), 1);
    /* 20 lines, none lit, the 4 next to the image left out. */
    EXPECT_TRUE(log.has_message("left strip: 16 of 20 lines kept, 0 lit at the inner end")) << log.text();
    for (int c = 0; c < 4; c++) EXPECT_NEAR(black[c], f.kit.black[c], 0.5) << c;
    char expect[128];
    snprintf(expect, sizeof(expect), "black level from the left masked strip: %.1f %.1f %.1f %.1f", black[0],
             black[1], black[2], black[3]);
    EXPECT_TRUE(log.has_message(expect)) << log.text();
}

TEST(ProbeStrip, LitLinesAtTheInnerEndAreDropped)
{
    LogCapture log;
    float black[4];
    Frame f(40, 0, 6, 10.0f); /* 32 lines, the last six 10 counts brighter */
    ASSERT_EQ(f.estimate(black), 1);
    EXPECT_TRUE(log.has_message("left strip: 22 of 32 lines kept, 6 lit at the inner end")) << log.text();
    for (int c = 0; c < 4; c++) EXPECT_NEAR(black[c], f.kit.black[c], 0.5) << c;
}

TEST(ProbeStrip, FifteenUsableLinesFailAndTheTopStripStandsIn)
{
    LogCapture log;
    float black[4] = {-1, -1, -1, -1};
    /* 20 lines, one lit: 19 - 4 = 15 usable, too few; no top strip. */
    EXPECT_EQ(Frame(28, 0, 1, 10.0f).estimate(black), 0);
    EXPECT_EQ(black[0], -1.0f); /* untouched on failure */

    /* Same left strip with a top strip of 40 rows: the top one is used. */
    Frame f(28, 40, 1, 10.0f);
    ASSERT_EQ(f.estimate(black), 1);
    EXPECT_NE(log.text().find("black level from the top masked strip:"), std::string::npos) << log.text();
    EXPECT_TRUE(log.has_message("top strip: 27 of 32 lines kept, 1 lit at the inner end")) << log.text();
    for (int c = 0; c < 4; c++) EXPECT_NEAR(black[c], f.kit.black[c], 0.5) << c;
}

TEST(ProbeStrip, OutlierLinesInsideTheStripAreSkipped)
{
    /* A line far from its parity's median in the middle of the strip is
     * not used, and the level stays right. */
    Frame f(40, 0);
    for (uint32_t r = 0; r < f.truth.raw_height; r++) f.truth.frame[(size_t)r * f.truth.raw_width + 20] += 300;
    LogCapture log;
    float black[4];
    ASSERT_EQ(f.estimate(black), 1);
    EXPECT_TRUE(log.has_message("left strip: 27 of 32 lines kept, 0 lit at the inner end")) << log.text();
    for (int c = 0; c < 4; c++) EXPECT_NEAR(black[c], f.kit.black[c], 0.5) << c;
}

TEST(ProbeStrip, BadArgumentsAndFramesGiveZero)
{
    Frame f(40, 40);
    float black[4];
    const uint16_t *d = f.truth.frame.data();
    uint32_t w = f.truth.raw_width, h = f.truth.raw_height;
    EXPECT_EQ(raw_probe_estimate_black(nullptr, w, w, h, 40, 40, 256, 160, f.truth.filters, black), 0);
    EXPECT_EQ(raw_probe_estimate_black(d, w, w, h, 40, 40, 256, 160, f.truth.filters, nullptr), 0);
    EXPECT_EQ(raw_probe_estimate_black(d, 0, w, h, 40, 40, 256, 160, f.truth.filters, black), 0);
    /* Margins that claim more than the frame holds are not read. */
    EXPECT_EQ(raw_probe_estimate_black(d, w, w, h, w + 10, h + 10, 256, 160, f.truth.filters, black), 0);
    EXPECT_EQ(raw_probe_estimate_black(d, w, w, h, 40, 40, 256, 160, f.truth.filters, black), 1);
}

// ---- the camera list ----

namespace {

const char *const test_list[] = {
    "Canon EOS 5D Mark II",
    "Minolta Alpha/Dynax/Maxxum 5D",
    "Canon EOS 100D / Rebel SL1 / Kiss X7",
    nullptr,
    "Huawei P20 Pro (CLT-L29/L09)",
    "Adobe Digital Negative (DNG)",
};
const int test_count = sizeof(test_list) / sizeof(test_list[0]);

} // namespace

TEST(ProbeCameraList, MatchesTable)
{
    struct Case {
        const char *make, *model;
        int known;
    } cases[] = {
        {"Canon", "EOS 5D Mark II", 1},
        {"Canon", "eos 5d mark ii", 1},        /* any case */
        {"CANON", "Canon EOS 5D Mark II", 1},  /* the whole entry */
        {nullptr, "canon eos 5d mark ii", 1},
        {"Canon", "EOS 5D Mark IV", 0},        /* one letter differs */
        {"Canon", "EOS5DMarkII", 1},           /* spaces ignored inside a piece */
        {"Minolta", "DYNAX 5D", 1},            /* one alternative of the first word */
        {"Minolta", "maxxum5d", 1},
        {"Minolta", "Alpha 5D", 1},
        {"Minolta", "Dynax 7D", 0},
        {"Minolta", "Alpha/Dynax/Maxxum 5D", 1},
        {"Canon", "Rebel SL1", 1},             /* " / " separated parts */
        {"Canon", "kiss x7", 1},
        {"Canon", "EOS 100D", 1},
        {"Canon", "Rebel SL2", 0},
        {"Huawei", "P20 Pro", 1},              /* before the parenthesis */
        {"Huawei", "CLT-L29", 1},              /* inside it, first-word alternatives */
        {"Huawei", "l09", 1},                  /* an alternative is the whole text between slashes */
        {"Huawei", "CLT-L09", 0},
        {"Huawei", "CLT-L39", 0},
        {"Adobe", "DNG", 1},
        {"Nikon", "D850", 0},
        {"Canon", "", 0},
        {"Canon", nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(raw_probe_camera_known_in(test_list, test_count, c.make, c.model), c.known)
            << (c.make ? c.make : "(null)") << " / " << (c.model ? c.model : "(null)");
    EXPECT_EQ(raw_probe_camera_known_in(test_list, 0, "Canon", "EOS 5D Mark II"), 0);
    EXPECT_EQ(raw_probe_camera_known_in(nullptr, 3, "Canon", "EOS 5D Mark II"), 0);
}

TEST(ProbeCameraList, PieceRules)
{
    const char *piece = "  EOS 5D  ";
    EXPECT_EQ(raw_probe_model_matches(piece, strlen(piece), "eos5d"), 1);
    EXPECT_EQ(raw_probe_model_matches(piece, strlen(piece), " E O S 5 D "), 1);
    EXPECT_EQ(raw_probe_model_matches(piece, 5, "eos"), 1); /* only the given length counts */
    const char *alt = "K2000/K-m";
    EXPECT_EQ(raw_probe_model_matches(alt, strlen(alt), "K-M"), 1);
    EXPECT_EQ(raw_probe_model_matches(alt, strlen(alt), "K2000"), 1);
    EXPECT_EQ(raw_probe_model_matches(alt, strlen(alt), "K200"), 0);
    /* An alternative joined with the rest must stay under 160 characters. */
    std::string rest(158, 'z');
    std::string shortp = "A/B " + rest;  /* "B" + " " + 158 = 160: skipped */
    std::string model = "B" + rest;
    EXPECT_EQ(raw_probe_model_matches(shortp.c_str(), shortp.size(), model.c_str()), 0);
    std::string fits = "A/B " + rest.substr(1); /* 159: tried */
    EXPECT_EQ(raw_probe_model_matches(fits.c_str(), fits.size(), ("B" + rest.substr(1)).c_str()), 1);
}

TEST(ProbeCameraList, TheDecodersOwnList)
{
    EXPECT_EQ(raw_probe_camera_known("Canon", "EOS 5D Mark II"), 1);
    EXPECT_EQ(raw_probe_camera_known("NIKON CORPORATION", "NIKON D850"), 1); /* the whole entry */
    EXPECT_EQ(raw_probe_camera_known("Nikon", "D850"), 1);
    EXPECT_EQ(raw_probe_camera_known("Canon", "EOS 5D Mark IX"), 0);
    EXPECT_EQ(raw_probe_camera_known("Canon", ""), 0);
}
