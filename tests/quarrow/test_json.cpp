#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <string>

#include "q_json.h"

/* Numbers as a parsed document gives them: clamped to the range asked for,
 * an overflowed 1e400 told apart as not finite, and anything that is not a
 * number leaving the value alone. */
TEST(Json, NumbersAreClampedAndToldApartWhenNotFinite)
{
    const struct {
        const char *text;
        int code;
        double value;
    } cases[] = {
        {"5.5", Q_JSON_FINITE, 5.5},     {"-3", Q_JSON_FINITE, -1},         {"1e300", Q_JSON_FINITE, 10},
        {"1e400", Q_JSON_NOT_FINITE, 10}, {"-1e400", Q_JSON_NOT_FINITE, -1}, {"\"7\"", Q_JSON_NONE, 99},
        {"true", Q_JSON_NONE, 99},        {"null", Q_JSON_NONE, 99},         {"[1]", Q_JSON_NONE, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string doc = std::string("{\"k\": ") + c.text + "}";
        cJSON *root = cJSON_Parse(doc.c_str());
        ASSERT_NE(root, nullptr);
        double v = 99;
        EXPECT_EQ(q_json_member_number(root, "k", -1, 10, &v), c.code);
        EXPECT_EQ(v, c.value);
        v = 99;
        EXPECT_EQ(q_json_member_number(root, "K", -1, 10, &v), Q_JSON_NONE) << "keys are case-sensitive";
        EXPECT_EQ(v, 99);
        cJSON_Delete(root);
    }
    double v = 99;
    EXPECT_EQ(q_json_number(nullptr, 0, 1, &v), Q_JSON_NONE);
    /* a document built in memory can hold NaN, which stays NaN */
    cJSON *nan = cJSON_CreateNumber(0);
    nan->valuedouble = NAN;
    EXPECT_EQ(q_json_number(nan, 0, 1, &v), Q_JSON_NOT_FINITE);
    EXPECT_TRUE(std::isnan(v));
    cJSON_Delete(nan);
}
