/*
 * Checks the conversions between seconds since 1970 and civil dates, RFC 1123 texts and ISO 8601
 * texts, and then the lap timer. The converters return 1 on success and 0 on refusal, and the
 * refusal tests for the date and text readers preset the output to show that it is left alone.
 * Many values go out and back again, so an error in one direction shows up against the other. The
 * timer tests move the start of a lap into the past instead of waiting for long laps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "q_time.h"
#include "test_support.h"

namespace {

// Expected fields for one instant at offset 0. The weekday counts from Thursday, the day of
// 1970-01-01: Thursday is 0, Friday 1, Monday 4, Tuesday 5 and Wednesday 6.
struct CivilRow {
    int64_t seconds;
    int64_t year;
    uint32_t month, day, hour, minute, second, weekday;
};

} // namespace

TEST(Time, CivilDatesFromSeconds)
{
    // The rows take in both ends of the range, years 1 and 9999. For -1 the split must round down,
    // to day -1 and second 86399; rounding toward zero would leave a negative time of day.
    const CivilRow rows[] = {
        {0, 1970, 1, 1, 0, 0, 0, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 6},
        {951782400, 2000, 2, 29, 0, 0, 0, 5},        /* a Tuesday */
        {1700000000, 2023, 11, 14, 22, 13, 20, 5},
        {253402300799LL, 9999, 12, 31, 23, 59, 59, 1}, /* a Friday */
        {-62135596800LL, 1, 1, 1, 0, 0, 0, 4},      /* a Monday */
    };
    for (const CivilRow &r : rows) {
        SCOPED_TRACE(r.seconds);
        CIVIL_TIME c;
        ASSERT_EQ(time_to_civil(r.seconds, 0, &c), 1);
        EXPECT_EQ(c.year, r.year);
        EXPECT_EQ(c.month, r.month);
        EXPECT_EQ((uint32_t)c.day, r.day);
        EXPECT_EQ(c.hour, r.hour);
        EXPECT_EQ(c.minute, r.minute);
        EXPECT_EQ(c.second, r.second);
        EXPECT_EQ(c.weekday, r.weekday);
        int64_t back = 0;
        ASSERT_EQ(civil_to_time(c.year, c.month, (uint32_t)c.day, c.hour, c.minute, c.second, &back), 1);
        EXPECT_EQ(back, r.seconds);
    }
    CIVIL_TIME c;
    // One second past each end of the range, then the extremes of the type, where adding an offset
    // or scaling could overflow.
    EXPECT_EQ(time_to_civil(253402300800LL, 0, &c), 0);
    EXPECT_EQ(time_to_civil(-62135596801LL, 0, &c), 0);
    EXPECT_EQ(time_to_civil(INT64_MAX, 0, &c), 0);
    EXPECT_EQ(time_to_civil(INT64_MIN, 0, &c), 0);
    /* The offset moves the civil time, not the instant. */
    ASSERT_EQ(time_to_civil(0, -5400, &c), 1);
    // 5400 seconds before midnight is 22:30 on the day before, a Wednesday, so the date and the
    // weekday have to move with the hour.
    EXPECT_EQ(c.year, 1969);
    EXPECT_EQ(c.hour, 22u);
    EXPECT_EQ(c.minute, 30u);
    EXPECT_EQ(c.weekday, 6u);
}

TEST(Time, CivilRoundTripOverManyDays)
{
    /* Every 997th day across the whole range, and its neighbours. */
    for (int64_t day = -719162; day <= 2932896; day += 997) {
        // The second term gives each day a different time. C++ remainders take the sign of the
        // day, so 86400 is added to bring them into 0 to 86399: day -719162 leaves -27962, which
        // becomes 58438, or 16:13:58. The instant thus stays within its day, even at both ends of
        // the range.
        int64_t t = day * 86400 + (day % 86400 + 86400) % 86400;
        CIVIL_TIME c;
        ASSERT_EQ(time_to_civil(t, 0, &c), 1) << t;
        int64_t back = 0;
        ASSERT_EQ(civil_to_time(c.year, c.month, (uint32_t)c.day, c.hour, c.minute, c.second, &back), 1);
        ASSERT_EQ(back, t);
    }
}

TEST(Time, CivilToTimeRefusesWhatIsNotADate)
{
    // A preset value that every refusal below must leave in place.
    int64_t out = 77;
    EXPECT_EQ(civil_to_time(1999, 2, 29, 0, 0, 0, &out), 0);
    // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000, accepted at the
    // end, has one.
    EXPECT_EQ(civil_to_time(1900, 2, 29, 0, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(2023, 1, 0, 0, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(2023, 4, 31, 0, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(2023, 1, 1, 24, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(2023, 1, 1, 0, 60, 0, &out), 0);
    // Second 60 is refused, so a leap second cannot be expressed.
    EXPECT_EQ(civil_to_time(2023, 1, 1, 0, 0, 60, &out), 0);
    EXPECT_EQ(civil_to_time(2023, 0, 1, 0, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(2023, 13, 1, 0, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(0, 1, 1, 0, 0, 0, &out), 0);
    EXPECT_EQ(civil_to_time(10000, 1, 1, 0, 0, 0, &out), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(civil_to_time(2000, 2, 29, 0, 0, 0, &out), 1);
    EXPECT_EQ(out, 951782400);
}

TEST(Time, Rfc1123Texts)
{
    char buf[64];
    // The text has 29 characters, so 30 is the smallest size that also holds the terminator.
    EXPECT_EQ(time_to_rfc1123(0, buf, 30), 1);
    EXPECT_STREQ(buf, "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(time_to_rfc1123(0, buf, 29), 0);
    EXPECT_EQ(time_to_rfc1123(0, NULL, 64), 0);
    EXPECT_EQ(time_to_rfc1123(253402300800LL, buf, sizeof buf), 0);
    EXPECT_EQ(time_to_rfc1123(1700000000, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Tue, 14 Nov 2023 22:13:20 GMT");

    // A numeric zone makes the text 31 characters long, hence 32. The sign covers hours and
    // minutes together: -5400 is minus one hour thirty, written -0130.
    EXPECT_EQ(time_to_rfc1123_zone(0, -5400, buf, 32), 1);
    EXPECT_STREQ(buf, "Wed, 31 Dec 1969 22:30:00 -0130");
    EXPECT_EQ(time_to_rfc1123_zone(0, 3600, buf, 32), 1);
    EXPECT_STREQ(buf, "Thu, 01 Jan 1970 01:00:00 +0100");
    EXPECT_EQ(time_to_rfc1123_zone(0, 0, buf, 31), 0);
    // The zone is written in whole minutes and must be shorter than a day, so 30 seconds and 86400
    // in either direction are refused.
    EXPECT_EQ(time_to_rfc1123_zone(0, 30, buf, sizeof buf), 0);
    EXPECT_EQ(time_to_rfc1123_zone(0, 86400, buf, sizeof buf), 0);
    EXPECT_EQ(time_to_rfc1123_zone(0, -86400, buf, sizeof buf), 0);

    int64_t t = 0;
    const std::string good = "Tue, 14 Nov 2023 22:13:20 GMT";
    EXPECT_EQ(rfc1123_to_time(good.c_str(), good.size(), &t), 1);
    EXPECT_EQ(t, 1700000000);
    int64_t kept = 5;
    // Names are case-sensitive and the length must be exactly 29: the last text is valid but for
    // one trailing blank.
    const char *bad[] = {
        "Wed, 14 Nov 2023 22:13:20 GMT", /* wrong weekday */
        "tue, 14 Nov 2023 22:13:20 GMT", /* day name case */
        "Tue, 14 nov 2023 22:13:20 GMT", /* month name case */
        "Tue, 14 Nov 2023 22:13:20 UTC",
        "Tue, 4 Nov 2023 22:13:20 GMT",  /* one-digit day: 28 characters */
        "Tue,  4 Nov 2023 22:13:20 GMT", /* blank for a digit */
        "Tue, 14 Nov 2023 24:13:20 GMT",
        "Tue, 31 Nov 2023 22:13:20 GMT",
        "Tue, 14 Nov 2023 22:13:20 GMT ",
    };
    for (const char *text : bad) {
        EXPECT_EQ(rfc1123_to_time(text, strlen(text), &kept), 0) << text;
        EXPECT_EQ(kept, 5);
    }
    /* Only the given length is read. */
    const std::string longer = good + "garbage";
    // The same text is accepted when the length excludes the tail, so the caller's length decides,
    // not the terminator.
    EXPECT_EQ(rfc1123_to_time(longer.c_str(), 29, &t), 1);
}

TEST(Time, Iso8601Texts)
{
    char buf[64];
    // 25 characters and the terminator. 22:13:20 plus 19800 seconds, five and a half hours, is
    // 03:43:20 on the next day.
    EXPECT_EQ(time_to_iso8601(1700000000, 19800, buf, 26), 1);
    EXPECT_STREQ(buf, "2023-11-15T03:43:20+05:30");
    EXPECT_EQ(time_to_iso8601(1700000000, 0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(time_to_iso8601(0, -19800, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "1969-12-31T18:30:00-05:30");
    EXPECT_EQ(time_to_iso8601(0, 0, buf, 25), 0);
    EXPECT_EQ(time_to_iso8601(0, 59, buf, sizeof buf), 0);

    struct Row {
        const char *text;
        int ok;
        int64_t seconds;
    };
    // The offset is subtracted to get the instant: 01:00 at +01:00 is 0, and 00:00 at -05:30 is
    // 19800. A text without a zone is read as UTC. Fractions of a second, an offset without its
    // colon and the letter O in place of a zero are refused.
    const Row rows[] = {
        {"1970-01-01T01:00:00+01:00", 1, 0},
        {"1970-01-01T00:00:00-05:30", 1, 19800},
        {"2023-11-14t22:13:20", 1, 1700000000},
        {"2023-11-14 22:13:20", 1, 1700000000},
        {"2023-11-14T22:13:20z", 1, 1700000000},
        {"2023-11-14T22:13:20Z", 1, 1700000000},
        {"2023-11-15T03:43:20+05:30", 1, 1700000000},
        {"1970-01-01T00:00:00+24:00", 0, 0},
        {"1970-01-01T00:00:00+01:60", 0, 0},
        {"1970-01-01T00:00:00.5", 0, 0},
        {"1970-01-01T00:00:00.500Z", 0, 0},
        {"1970-01-01X00:00:00", 0, 0},
        {"1970-01-01T00:00:00+0100", 0, 0},
        {"1970-01-01T00:00:00Q", 0, 0},
        {"1970-02-30T00:00:00", 0, 0},
        {"197O-01-01T00:00:00", 0, 0},
        {"1970-01-01T00:00", 0, 0},
    };
    for (const Row &r : rows) {
        int64_t t = -42;
        EXPECT_EQ(iso8601_to_time(r.text, strlen(r.text), &t), r.ok) << r.text;
        EXPECT_EQ(t, r.ok ? r.seconds : -42) << r.text;
    }
    /* Written and read back at many offsets. */
    for (int offset = -86340; offset < 86400; offset += 3540) {
        // The offsets start at -23:59 and go up by 59 minutes. They stay whole minutes, as the
        // writer requires, while the minute part keeps changing.
        ASSERT_EQ(time_to_iso8601(1234567890, offset, buf, sizeof buf), 1);
        int64_t t = 0;
        ASSERT_EQ(iso8601_to_time(buf, strlen(buf), &t), 1) << buf;
        EXPECT_EQ(t, 1234567890) << buf;
    }
}

TEST(Time, LapTimerAndSleep)
{
    LogCapture log;
    HI_TIMER timer;
    ASSERT_EQ(start_HiTimer(&timer), 1);
    EXPECT_EQ(timer.delta, 0);
    EXPECT_GT(timer.frequency, 0);
    u_sleep(2000);
    int64_t first = get_usec(&timer);
    EXPECT_GE(first, 2000);
    EXPECT_EQ(timer.delta, first);
    // A reading ends one lap and begins the next, which is why the second reading below does not
    // include the sleep.
    EXPECT_EQ(timer.start, timer.current);
    /* The next reading measures only the new lap. */
    int64_t second = get_usec(&timer);
    EXPECT_GE(second, 0);
    // The extra second allows for a busy machine between the two readings.
    EXPECT_LT(second, first + 1000000);

    EXPECT_EQ(start_HiTimer(NULL), 0);
    EXPECT_EQ(get_msec(NULL), 0);
    EXPECT_NE(log.text().find("if( !(timer) ) assert"), std::string::npos);
}

TEST(Time, LapTimerIsExactAfterDaysOfUptime)
{
    /* A lap that began 3 days, 5 hours and 7.25 seconds ago: scaling the
     * raw count before dividing would overflow 64 bits here. */
    const int64_t lap_usec = ((3 * 24 + 5) * 3600LL + 7) * 1000000LL + 250000;
    HI_TIMER timer;
    ASSERT_EQ(start_HiTimer(&timer), 1);
    // Whole seconds and the rest are scaled separately for the same reason: at 10^9 counts per
    // second, 277207250000 microseconds times the frequency would pass 2^63.
    timer.start -= lap_usec / 1000000 * timer.frequency + lap_usec % 1000000 * (timer.frequency / 1000000);
    int64_t us = get_usec(&timer);
    EXPECT_GE(us, lap_usec);
    EXPECT_LT(us, lap_usec + 5000000);

    // The reading above moved the start, so the timer is started afresh before it is set back
    // again.
    ASSERT_EQ(start_HiTimer(&timer), 1);
    timer.start -= 400LL * 24 * 3600 * timer.frequency; /* 400 days */
    int64_t ms = get_msec(&timer);
    EXPECT_GE(ms, 400LL * 24 * 3600 * 1000);
    EXPECT_LT(ms, 400LL * 24 * 3600 * 1000 + 5000);
    // No restart is needed here: only a lower bound is checked, and it holds whether or not
    // get_msec began a new lap.
    timer.start -= 400LL * 24 * 3600 * timer.frequency;
    EXPECT_GE(get_sec(&timer), 400LL * 24 * 3600);
}
