/* Calibrating a light's sensor plane: offsets, exposure scaling of the
 * dark, the flat and its floor, saturated and clipped values, masters that
 * do not fit; and the defect map: hot photosites in a dark against a
 * threshold from its noise, cold ones in a flat, and the repair of listed
 * photosites from their same-colour neighbours in list order. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calib_test_util.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "test_support.h"

namespace {

using calib::at;
using calib::frame_of;
using calib::master_of;

STACK_MASTER uniform(float v, float exposure = 100.0f, uint32_t w = 8, uint32_t h = 4)
{
    return master_of(w, h, [v](uint32_t, uint32_t) { return v; }, exposure);
}

TEST(StackCalibrate, OffsetsScalingAndTheFlat)
{
    STACK_MASTER bias = uniform(1000.0f), dark = uniform(1200.0f), flat_half = uniform(0.5f),
                 flat_tiny = uniform(0.01f), dark_frac = uniform(1200.4f);
    struct Case {
        const char *name;
        const STACK_MASTER *bias, *dark, *flat;
        float shutter; /* the light's; the dark's is 100 s */
        double p;
        uint16_t want;
    } cases[] = {
        {"no masters: the black level comes off and goes back", nullptr, nullptr, nullptr, 100, 5000, 5000},
        {"bias alone", &bias, nullptr, nullptr, 100, 5000, 5000},
        {"dark alone", nullptr, &dark, nullptr, 100, 5000, 4800},
        {"a dark alone is never scaled", nullptr, &dark, nullptr, 200, 5000, 4800},
        {"0.5% longer than the dark: unscaled", &bias, &dark, nullptr, 100.5f, 5000, 4800},
        {"1.5% shorter: still unscaled", &bias, &dark, nullptr, 98.5f, 5000, 4800},
        {"3% longer: scaled, 206 counts of dark", &bias, &dark, nullptr, 103, 5000, 4794},
        {"twice as long: (dark - bias) x 2 + bias", &bias, &dark, nullptr, 200, 5000, 4600},
        {"half as long", &bias, &dark, nullptr, 50, 5000, 4900},
        {"a light of unknown exposure: unscaled", &bias, &dark, nullptr, 0, 5000, 4800},
        {"the flat divides", &bias, &dark, &flat_half, 100, 5000, 8600},
        {"a flat of 0.01 divides by 0.05", &bias, &dark, &flat_tiny, 100, 1210, 1200},
        {"below zero: 0", nullptr, &dark, nullptr, 100, 100, 0},
        {"rounded to the nearest count", nullptr, &dark_frac, nullptr, 100, 5000, 4800},
        {"never above the white level", nullptr, &dark, &flat_half, 100, 16000, 16383},
        {"a saturated value stays", nullptr, &dark, &flat_half, 100, 16383, 16383},
        {"above white stays too", nullptr, &dark, &flat_half, 100, 16390, 16390},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RAW_IMAGE *light = frame_of(8, 4, [&](uint32_t, uint32_t) { return c.p; }, c.shutter, 1000.0f);
        light->white = 16383.0f;
        STACK_CALIB_USE use = {c.bias, c.dark, c.flat, nullptr};
        ASSERT_EQ(stack_calibrate(light, &use), 0);
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < 8; x++) ASSERT_EQ(at(light, x, y), c.want) << x << "," << y;
        raw_image_free(&light);
    }

    /* The light's own black level per colour goes back on. */
    RAW_IMAGE *light = frame_of(8, 4, [](uint32_t, uint32_t) { return 5000.0; }, 100.0f);
    const float black[4] = {1000, 1010, 1020, 1030};
    memcpy(light->black, black, sizeof(black));
    STACK_CALIB_USE use = {nullptr, &dark, nullptr, nullptr};
    ASSERT_EQ(stack_calibrate(light, &use), 0);
    EXPECT_EQ(at(light, 0, 0), 4800); /* red */
    EXPECT_EQ(at(light, 1, 0), 4810); /* green */
    EXPECT_EQ(at(light, 1, 1), 4820); /* blue */
    raw_image_free(&light);
    for (STACK_MASTER *m : {&bias, &dark, &flat_half, &flat_tiny, &dark_frac}) stack_master_free(m);
}

TEST(StackCalibrate, AMasterThatDoesNotFitLeavesTheLightUntouched)
{
    STACK_MASTER tall = uniform(1200.0f, 100.0f, 8, 6), fits = uniform(1000.0f), flat = uniform(1.0f);
    flat.filters = 0x16161616u; /* laid out otherwise */
    struct Case {
        const char *name;
        STACK_CALIB_USE use;
        const char *message;
    } cases[] = {
        {"a dark of another size", {&fits, &tall, nullptr, nullptr},
         "stack: a master is 8x6, the light 8x4, or its colours are laid out otherwise"},
        {"a flat of another layout", {&fits, nullptr, &flat, nullptr},
         "stack: a master is 8x4, the light 8x4, or its colours are laid out otherwise"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RAW_IMAGE *light = frame_of(8, 4, [](uint32_t x, uint32_t y) { return 3000.0 + x + 10 * y; });
        RAW_IMAGE *before = calib::copy_frame(light);
        LogCapture log;
        EXPECT_EQ(stack_calibrate(light, &c.use), 3);
        EXPECT_TRUE(log.has_message(c.message)) << log.text();
        EXPECT_EQ(memcmp(light->bayer, before->bayer, 32 * sizeof(uint16_t)), 0);
        raw_image_free(&light);
        raw_image_free(&before);
    }
    STACK_CALIB_USE none = {};
    RAW_IMAGE *light = frame_of(8, 4, [](uint32_t, uint32_t) { return 1.0; });
    EXPECT_EQ(stack_calibrate(nullptr, &none), 1);
    EXPECT_EQ(stack_calibrate(light, nullptr), 1);
    free(light->bayer);
    light->bayer = nullptr;
    EXPECT_EQ(stack_calibrate(light, &none), 4);
    raw_image_free(&light);
    for (STACK_MASTER *m : {&tall, &fits, &flat}) stack_master_free(m);
}

/* A 40 x 40 dark whose block rows (two sensor rows each) alternate 100
 * and 102 counts: every photosite lies 2 counts from the median of its
 * same-colour neighbours, so the dark's sigma is 2 x 1.4826 = 2.97 and
 * kappa 5 puts the hot threshold at 14.8 counts. */
STACK_MASTER striped_dark()
{
    return master_of(40, 40, [](uint32_t, uint32_t y) { return ((y >> 1) & 1) ? 102.0f : 100.0f; });
}

size_t index_of(uint32_t x, uint32_t y, uint32_t w = 40)
{
    return (size_t)y * w + x;
}

std::vector<size_t> listed(const STACK_DEFECTS &d)
{
    return std::vector<size_t>(d.at, d.at + d.count);
}

TEST(StackDefects, HotPhotositesStandAboveAThresholdFromTheDarksNoise)
{
    STACK_MASTER dark = striped_dark();
    dark.v[index_of(10, 10)] += 100.0f; /* hot */
    dark.v[index_of(20, 22)] += 10.0f;  /* warm, not hot */
    dark.v[index_of(10, 30)] += 15.0f;  /* just above 14.8 */
    dark.v[index_of(30, 12)] += 14.0f;  /* just below */
    dark.v[index_of(0, 0)] += 50.0f;    /* a corner, three neighbours */
    STACK_DEFECTS d = {};
    LogCapture log;
    ASSERT_EQ(stack_defects_find(&dark, nullptr, 5.0f, &d), 0);
    EXPECT_EQ(listed(d), (std::vector<size_t>{index_of(0, 0), index_of(10, 10), index_of(10, 30)}));
    EXPECT_EQ(log.text().find("faulty pixels"), std::string::npos);

    /* A kappa below 3 counts as 3: threshold 8.9, the warm one and the
     * one at 14 join. */
    ASSERT_EQ(stack_defects_find(&dark, nullptr, 1.0f, &d), 0);
    EXPECT_EQ(listed(d), (std::vector<size_t>{index_of(0, 0), index_of(10, 10), index_of(30, 12), index_of(20, 22),
                                              index_of(10, 30)}));

    /* A flat adds its cold photosites, in row order with the hot ones. */
    STACK_MASTER flat = master_of(40, 40, [](uint32_t, uint32_t) { return 1.0f; });
    flat.v[index_of(5, 5)] = 0.4f;  /* cold */
    flat.v[index_of(6, 6)] = 0.6f;  /* dim, not cold */
    flat.v[index_of(10, 10)] = 0.1f; /* hot and cold: listed once */
    ASSERT_EQ(stack_defects_find(&dark, &flat, 5.0f, &d), 0);
    EXPECT_EQ(listed(d), (std::vector<size_t>{index_of(0, 0), index_of(5, 5), index_of(10, 10), index_of(10, 30)}));

    /* A flat alone finds cold ones only. */
    ASSERT_EQ(stack_defects_find(nullptr, &flat, 5.0f, &d), 0);
    EXPECT_EQ(listed(d), (std::vector<size_t>{index_of(5, 5), index_of(10, 10)}));

    /* Nothing to search, a flat of another size, no list. */
    ASSERT_EQ(stack_defects_find(nullptr, nullptr, 5.0f, &d), 0);
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(d.at, nullptr);
    STACK_MASTER small = master_of(20, 40, [](uint32_t, uint32_t) { return 1.0f; });
    EXPECT_EQ(stack_defects_find(&dark, &small, 5.0f, &d), -1);
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(stack_defects_find(&dark, nullptr, 5.0f, nullptr), -1);
    stack_defects_free(&d);
    for (STACK_MASTER *m : {&dark, &flat, &small}) stack_master_free(m);
}

TEST(StackDefects, OverOnePerCentIsAWarningAndTheListGrows)
{
    /* A flat with a cold photosite every 40th: 1500 of 60000 (2.5%), past
     * the list's first 1024 entries. */
    STACK_MASTER flat = master_of(300, 200, [](uint32_t x, uint32_t y) {
        return (y * 300 + x) % 40 == 0 ? 0.2f : 1.0f;
    });
    STACK_DEFECTS d = {};
    LogCapture log;
    ASSERT_EQ(stack_defects_find(nullptr, &flat, 5.0f, &d), 0);
    EXPECT_EQ(d.count, 1500u);
    for (size_t k = 0; k < d.count; k++) ASSERT_EQ(d.at[k], k * 40);
    EXPECT_TRUE(log.has_message("stack: 1500 faulty pixels, over 1% of the sensor: is the master dark a dark?"))
        << log.text();
    stack_defects_free(&d);
    EXPECT_EQ(d.at, nullptr);
    stack_master_free(&flat);
}

TEST(StackDefects, RepairsUseSameColourNeighboursInListOrder)
{
    /* The corner (0, 0) has three neighbours: (0, 2), (2, 0) and (2, 2);
     * their median is 20. */
    RAW_IMAGE *light = frame_of(6, 6, [](uint32_t x, uint32_t y) {
        if (x == 0 && y == 0) return 5000.0;
        if (x == 2 && y == 0) return 10.0;
        if (x == 0 && y == 2) return 20.0;
        if (x == 2 && y == 2) return 60.0;
        return 100.0;
    });
    size_t corner[1] = {0};
    STACK_DEFECTS one = {corner, 1, 1};
    STACK_CALIB_USE use = {nullptr, nullptr, nullptr, &one};
    ASSERT_EQ(stack_calibrate(light, &use), 0);
    EXPECT_EQ(at(light, 0, 0), 20);
    EXPECT_EQ(at(light, 1, 0), 100) << "nothing else changed";
    raw_image_free(&light);

    /* (2, 2) is repaired first and (0, 0) then reads its new value: with
     * the old one its median would have been 6000. An index past the
     * plane is skipped. */
    light = frame_of(6, 6, [](uint32_t x, uint32_t y) {
        if (x == 0 && y == 0) return 5000.0;
        if (x == 0 && y == 2) return 7000.0;
        if (x == 2 && y == 2) return 6000.0;
        return 100.0;
    });
    size_t order[3] = {index_of(2, 2, 6), 36, 0};
    STACK_DEFECTS list = {order, 3, 3};
    use.defects = &list;
    ASSERT_EQ(stack_calibrate(light, &use), 0);
    EXPECT_EQ(at(light, 2, 2), 100);
    EXPECT_EQ(at(light, 0, 0), 100);
    EXPECT_EQ(at(light, 0, 2), 7000);
    raw_image_free(&light);

    /* The median of an interior photosite's eight neighbours, and of a
     * plane with none. */
    std::vector<float> plane(25);
    for (size_t i = 0; i < 25; i++) plane[i] = (float)i;
    EXPECT_EQ(same_colour_median(plane.data(), 5, 5, 2, 2), 14.0f); /* 0 2 4 10 14 20 22 24: rank 4 */
    EXPECT_EQ(same_colour_median(plane.data(), 5, 5, 0, 1), 11.0f); /* 3 11 13: rank 1 */
    float single = 7.0f;
    EXPECT_EQ(same_colour_median(&single, 1, 1, 0, 0), 7.0f);
}

} // namespace
