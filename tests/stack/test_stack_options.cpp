/* The stack options: defaults, the clamp as the settings reader applies it
 * to a "stack" object, the output scale and the result texts. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "stack/stack.h"
#include "test_support.h"

namespace {

/* Reads a "stack" object the way the settings reader does: the defaults,
 * every key of the table that holds a number, then the clamp. */
STACK_OPTIONS read_stack_object(const std::string &json)
{
    // Starting from the defaults means a key that is absent, or whose value is not a number,
    // leaves its field at the default.
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    cJSON *root = cJSON_Parse(json.c_str());
    EXPECT_NE(root, nullptr) << json;
    for (size_t i = 0; i < STACK_OPTION_KEYS; i++) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, stack_option_keys[i].key);
        // A missing key gives a null item, which cJSON_IsNumber reports as not a number. The cast
        // drops any fraction, and the value has to fit an int32_t before the clamp ever sees it.
        if (cJSON_IsNumber(item)) *stack_option_field(&o, i) = (int32_t)item->valuedouble;
    }
    // The items belong to root, so the numbers must be copied out before this call.
    cJSON_Delete(root);
    // The clamp comes after all keys are read because one field can decide another: mosaic
    // switches comet off whichever comes first in the JSON.
    stack_options_clamp(&o);
    return o;
}

TEST(StackOptions, DefaultsAreTheDocumentedRun)
{
    STACK_OPTIONS o;
    // Filling the record with a non-zero pattern exposes any field that the defaults fail to set.
    memset(&o, 0x5A, sizeof(o));
    stack_options_defaults(&o);
    const int32_t expected[25] = {0, 1, 64, 1, 0, 25, 64, 2, 1, 1, 1, 2, 30, 30, 5, 1, 1, 0, 2, 80, 0, 0, 0, 0, 1};
    // The byte comparisons and the access to fields by index in these tests rely on the record
    // being a plain run of 25 ints.
    static_assert(sizeof(STACK_OPTIONS) == 25 * sizeof(int32_t), "25 ints, no padding");
    EXPECT_EQ(memcmp(&o, expected, sizeof(o)), 0);
    // The clamp changes its argument, so it gets a copy and the defaults stay available for
    // comparison.
    STACK_OPTIONS c = o;
    stack_options_clamp(&c);
    EXPECT_EQ(memcmp(&o, &c, sizeof(o)), 0) << "the defaults are in range";
    // The capture has to exist before the two null calls, whose messages it collects; both calls
    // must return and not end the program.
    LogCapture log(7);
    stack_options_defaults(nullptr);
    EXPECT_EQ(stack_options_clamp(nullptr), nullptr);
    EXPECT_NE(log.text().find("assert"), std::string::npos);
}

TEST(StackOptions, KeysNameTheirFieldsInRecordOrder)
{
    // The position in this list is the field's index in the record, so a new key in the middle
    // shifts the ones after it, here and in the tests that use numeric indexes.
    const char *names[STACK_OPTION_KEYS] = {"mode", "align", "search", "interp", "lucky_align", "keep",
                                           "ap_size", "reduce", "wavelets", "focus_method", "crop", "reject",
                                           "kappa_low", "kappa_high", "star_sigma", "weigh", "wide_field",
                                           "drizzle", "drizzle_scale", "drizzle_drop", "mosaic", "comet",
                                           "ref_edit", "devignette"};
    STACK_OPTIONS o;
    memset(&o, 0, sizeof(o));
    for (size_t i = 0; i < STACK_OPTION_KEYS; i++) {
        EXPECT_STREQ(stack_option_keys[i].key, names[i]);
        // Addresses are compared, not values, so two keys that lead to the same field or stand in
        // swapped order are caught.
        EXPECT_EQ((void *)stack_option_field(&o, i), (void *)((int32_t *)&o + i)) << names[i];
    }
    // The record still holds an int at this index, but it has no key, so the lookup must stop at
    // the end of the table.
    EXPECT_EQ(stack_option_field(&o, STACK_OPTION_KEYS), nullptr);
    EXPECT_EQ(stack_option_field(nullptr, 0), nullptr);
}

TEST(StackOptions, SettingsObjectIsClampedFieldByField)
{
    // Out-of-range values are treated in two ways. Choices such as mode, interp or reject return
    // to their default, so interp -1 becomes 1 and not 0, while quantities move to the nearest
    // limit, as search 9999 becomes 512 and ap_size 15 becomes 16. A ref_edit of 9 ends as 1
    // although its default is 0. With mosaic set, comet is cleared and mosaic stays.
    struct Case {
        const char *json;
        size_t field; /* index into the record */
        int32_t expected;
    } cases[] = {
        {R"({"mode": 7})", 0, 0},
        {R"({"mode": -1})", 0, 0},
        {R"({"mode": 3})", 0, 3},
        {R"({"interp": -1})", 3, 1},
        {R"({"interp": 0})", 3, 0},
        {R"({"align": 5})", 1, 1},
        {R"({"search": 0})", 2, 1},
        {R"({"search": 9999})", 2, 512},
        {R"({"lucky_align": 2})", 4, 0},
        {R"({"keep": 0})", 5, 1},
        {R"({"keep": 101})", 5, 100},
        {R"({"ap_size": 15})", 6, 16},
        {R"({"ap_size": 513})", 6, 512},
        {R"({"reduce": -3})", 7, 1},
        {R"({"reduce": 5})", 7, 4},
        {R"({"focus_method": 3})", 9, 1},
        {R"({"reject": 5})", 11, 2},
        {R"({"reject": -2})", 11, 2},
        {R"({"kappa_low": 5})", 12, 10},
        {R"({"kappa_low": 101})", 12, 100},
        {R"({"kappa_high": 9})", 13, 10},
        {R"({"star_sigma": 2})", 14, 3},
        {R"({"star_sigma": 21})", 14, 20},
        {R"({"drizzle": 3})", 17, 0},
        {R"({"drizzle_scale": 0})", 18, 1},
        {R"({"drizzle_scale": 7})", 18, 3},
        {R"({"drizzle_drop": 9})", 19, 10},
        {R"({"drizzle_drop": 150})", 19, 100},
        {R"({"comet": 2})", 21, 2},
        {R"({"comet": 3})", 21, 0},
        {R"({"mosaic": 1, "comet": 2})", 21, 0},
        {R"({"mosaic": 1, "comet": 2})", 20, 1},
        {R"({"devignette": "yes", "ref_edit": 9})", 23, 0},
        {R"({"devignette": "yes", "ref_edit": 9})", 22, 1},
        {R"({"lens_auto": 0})", 24, 1}, /* no key of its own */
    };
    for (const Case &k : cases) {
        STACK_OPTIONS o = read_stack_object(k.json);
        EXPECT_EQ(((int32_t *)&o)[k.field], k.expected) << k.json << " field " << k.field;
    }
}

// Clamping twice must equal clamping once, which fails if a rule applied late in the pass leaves a
// value that an earlier rule would change again.
TEST(StackOptions, ClampIsIdempotentOverWildValues)
{
    const int32_t wild[] = {INT32_MIN, -1000, -1, 0, 1, 2, 3, 4, 5, 9, 10, 15, 16, 21, 100, 101, 513, 9999, INT32_MAX};
    for (int32_t v : wild) {
        for (int shift = 0; shift < 25; shift++) {
            STACK_OPTIONS o;
            // Rotates the list so that fields meet different neighbours in each round: v = 5 and
            // shift = 2 put wild[7] = 4 in field 0. v & 7 is never negative, even for INT32_MIN,
            // so the index stays in 0 to 18. The field at shift is then overwritten with v, which
            // takes every value through every field.
            for (int i = 0; i < 25; i++) ((int32_t *)&o)[i] = wild[(i + shift + (v & 7)) % 19];
            ((int32_t *)&o)[shift] = v;
            stack_options_clamp(&o);
            STACK_OPTIONS again = o;
            stack_options_clamp(&again);
            ASSERT_EQ(memcmp(&o, &again, sizeof(o)), 0) << "value " << v << " at " << shift;
            EXPECT_GE(o.search, 1);
            EXPECT_LE(o.search, 512);
            EXPECT_TRUE(o.mosaic == 0 || o.comet == 0);
        }
    }
}

// The scale exceeds 1 only when mode is 3 and drizzle is on; the default mode is 0, so the first
// check gives 1 despite a drizzle_scale of 3.
TEST(StackOptions, OutputScaleGrowsOnlyForDeepSkyDrizzle)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.drizzle = 1;
    o.drizzle_scale = 3;
    EXPECT_EQ(stack_output_scale(&o), 1) << "an average";
    o.mode = 3;
    // These options have not been through the clamp, so the function must limit the scale itself:
    // 7 gives 3 and -4 gives 1.
    o.drizzle_scale = 7;
    EXPECT_EQ(stack_output_scale(&o), 3);
    o.drizzle_scale = 2;
    EXPECT_EQ(stack_output_scale(&o), 2);
    o.drizzle_scale = -4;
    EXPECT_EQ(stack_output_scale(&o), 1);
    o.drizzle_scale = 3;
    o.drizzle = 0;
    EXPECT_EQ(stack_output_scale(&o), 1);
    EXPECT_EQ(stack_output_scale(nullptr), 1);
}

TEST(StackOptions, EveryCodeHasItsText)
{
    // Codes 0 to 11 have texts of their own. 12 is the first one past them, and the negative codes
    // make sure that the lower end is checked as well as the upper.
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {1, "invalid arguments"},
        {2, "a frame could not be decoded"},
        {3, "the frames are not all the same size"},
        {4, "a frame is not a RAW file and has no sensor data"},
        {5, "out of memory"},
        {6, "the stack was stopped"},
        {7, "no frame could be aligned to the first"},
        {8, "the stacked TIFF could not be written"},
        {9, "not a file of frames this program reads"},
        {10, "not enough free disk space for the deep-sky stack's cache"},
        {11, "no comet found moving against the stars"},
        {12, "unknown error"},
        {-1, "unknown error"},
        {INT32_MIN, "unknown error"},
    };
    for (const Case &k : cases) EXPECT_STREQ(stack_strerror(k.code), k.text) << k.code;
}

} // namespace
