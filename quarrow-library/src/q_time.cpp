/* q_time: civil dates on 400-year eras (days-from-civil and its inverse),
 * the two date-text forms, the monotonic lap timer and the sleeps.
 *
 * Sections: civil conversions, formatting, parsing, sleeping, lap timer. */
#include "q_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "q_common.h"

// Starts with Thursday because day 0, 1 January 1970, was one; the index is the day number modulo
// 7.
static const char *const time_day_names[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
static const char *const time_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has its common-year length here; civil_to_time adds the leap day.
static const uint32_t time_month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static const int64_t TIME_DAY = 86400;

// ---- civil conversions ----

static int64_t floor_div(int64_t a, int64_t b)
{
    // C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -1 /
    // 86400 gives 0 and becomes -1, which puts the last second of 1969 in the day before the
    // epoch.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

static int is_leap(int64_t year)
{
    // Thus 2000 and 2024 are leap years and 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int time_to_civil(int64_t seconds, int offset, CIVIL_TIME *out)
{
    q_check(out, return 0);
    /* The years 1..9999 span about 3.2e11 seconds; anything far outside is
     * refused before the sum could overflow. */
    if (seconds < -100000000000000LL || seconds > 100000000000000LL) return 0;
    // Adding the offset first makes all the fields, the weekday included, come out in that zone's
    // local time.
    int64_t t = seconds + offset;
    int64_t d = floor_div(t, TIME_DAY);
    int64_t s = t - d * TIME_DAY; /* 0..86399 */

    // Moves day 0 from 1 January 1970 to 1 March of year 0. With years that begin in March, the
    // leap day is the last day of the year and does not shift the months before it.
    int64_t z = d + 719468;
    // 400 Gregorian years have exactly 146097 days, so the calculation below only has to handle
    // one such era.
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;                                            /* 0..146096 */
    // Takes out the leap days passed so far before dividing by 365. The last term matters on the
    // final day of an era: 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;       /* 0..399 */
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                     /* 0..365 */
    // Five months from March on span 153 days, which this linear formula follows. For doy 31, mp
    // is 157 / 153 = 1 and day is 31 - 155 / 5 + 1 = 1, so the result is 1 April.
    int64_t mp = (5 * doy + 2) / 153;                                          /* 0..11, March first */
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began the March before, so their calendar year is
    // one higher.
    int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    // Tested after the offset is applied, so an instant near either end can pass in one zone and
    // fail in another. Nothing has been written to out yet.
    if (year < 1 || year > 9999) return 0;

    out->year = year;
    out->month = (uint32_t)month;
    out->day = (int32_t)day;
    out->hour = (uint32_t)(s / 3600);
    out->minute = (uint32_t)((s % 3600) / 60);
    out->second = (uint32_t)(s % 60);
    // The remainder is negative before 1970: day -1 gives -1, then 6, which is Wednesday for 31
    // December 1969.
    int64_t wd = d % 7;
    out->weekday = (uint32_t)(wd < 0 ? wd + 7 : wd);
    return 1;
}

int civil_to_time(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                  uint32_t second, int64_t *out)
{
    q_check(out, return 0);
    if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
    uint32_t length = time_month_days[month - 1] + ((month == 2 && is_leap(year)) ? 1 : 0);
    // Second 60 is refused, so a leap second cannot be expressed.
    if (day < 1 || day > length || hour > 23 || minute > 59 || second > 59) return 0;
    int64_t y = month <= 2 ? year - 1 : year; /* 0..9999, so plain division floors */
    int64_t era = y / 400;
    int64_t yoe = y % 400;
    // The inverse of the month formula in time_to_civil. For 1 January 1970, y is 1969, era 4, yoe
    // 369 and doy 306, so doe is 135080; 4 * 146097 + 135080 - 719468 is 0, the epoch day.
    int64_t doy = (153 * (int64_t)(month < 3 ? month + 9 : month - 3) + 2) / 5 + day - 1;
    int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    *out = (era * 146097 + doe - 719468) * TIME_DAY + hour * 3600 + minute * 60 + second;
    return 1;
}

// ---- formatting ----

static int zone_valid(int offset)
{
    // Offsets must be whole minutes because the zone text has no field for seconds, and under a
    // day so that the hours fit two digits.
    return offset > -86400 && offset < 86400 && offset % 60 == 0;
}

int time_to_rfc1123(int64_t seconds, char *buffer, size_t size)
{
    CIVIL_TIME c;
    // The text is 29 characters long, plus the terminator. The size is tested first, so a refused
    // call leaves the buffer untouched.
    if (!buffer || size < 30 || !time_to_civil(seconds, 0, &c)) return 0;
    snprintf(buffer, size, "%s, %02u %s %04lld %02u:%02u:%02u GMT", time_day_names[c.weekday],
             (unsigned)c.day, time_month_names[c.month - 1], (long long)c.year, c.hour, c.minute,
             c.second);
    return 1;
}

int time_to_rfc1123_zone(int64_t seconds, int offset, char *buffer, size_t size)
{
    CIVIL_TIME c;
    // The numeric zone is two characters longer than GMT: 31 and the terminator.
    if (!buffer || size < 32 || !zone_valid(offset) || !time_to_civil(seconds, offset, &c))
        return 0;
    // The sign is printed separately, so the hours and minutes must come from the magnitude: -5400
    // becomes 1 and 30, printed as -0130.
    long magnitude = offset < 0 ? -(long)offset : (long)offset;
    long hours = magnitude / 3600;
    long minutes = (magnitude - hours * 3600) / 60;
    snprintf(buffer, size, "%s, %02u %s %04lld %02u:%02u:%02u %c%02ld%02ld",
             time_day_names[c.weekday], (unsigned)c.day, time_month_names[c.month - 1],
             (long long)c.year, c.hour, c.minute, c.second, offset < 0 ? '-' : '+', hours,
             minutes);
    return 1;
}

int time_to_iso8601(int64_t seconds, int offset, char *buffer, size_t size)
{
    CIVIL_TIME c;
    // 25 characters with the colon in the zone, plus the terminator.
    if (!buffer || size < 26 || !zone_valid(offset) || !time_to_civil(seconds, offset, &c))
        return 0;
    long magnitude = offset < 0 ? -(long)offset : (long)offset;
    long hours = magnitude / 3600;
    long minutes = (magnitude - hours * 3600) / 60;
    snprintf(buffer, size, "%04lld-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", (long long)c.year,
             c.month, (unsigned)c.day, c.hour, c.minute, c.second, offset < 0 ? '-' : '+', hours,
             minutes);
    return 1;
}

// ---- parsing ----

/* Value of count ASCII digits at text, or -1 when one is not a digit. */
static int64_t read_digits(const char *text, int count)
{
    int64_t value = 0;
    for (int i = 0; i < count; i++) {
        // Signs and blanks are refused too, so a field must fill its full width. The length is not
        // checked here; callers do that first.
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int rfc1123_to_time(const char *text, size_t length, int64_t *out)
{
    // The exact length makes every fixed position below readable without a terminator.
    if (!text || !out || length != 29) return 0;
    if (text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[25] != ' ' || text[19] != ':' || text[22] != ':' ||
        memcmp(text + 26, "GMT", 3) != 0)
        return 0;
    uint32_t month = 0;
    // The match is case-sensitive, and month stays 0 when no name fits.
    for (uint32_t m = 0; m < 12; m++)
        if (memcmp(text + 8, time_month_names[m], 3) == 0) month = m + 1;
    if (!month) return 0;
    int64_t day = read_digits(text + 5, 2), year = read_digits(text + 12, 4);
    int64_t hour = read_digits(text + 17, 2), minute = read_digits(text + 20, 2);
    int64_t second = read_digits(text + 23, 2);
    if (day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return 0;
    int64_t t = 0;
    if (!civil_to_time(year, month, (uint32_t)day, (uint32_t)hour, (uint32_t)minute,
                       (uint32_t)second, &t))
        return 0;
    CIVIL_TIME c;
    // Converting back yields the true weekday, so a valid date with the wrong day name is refused.
    if (!time_to_civil(t, 0, &c) || memcmp(text, time_day_names[c.weekday], 3) != 0) return 0;
    *out = t;
    return 1;
}

int iso8601_to_time(const char *text, size_t length, int64_t *out)
{
    if (!text || !out || length < 19) return 0;
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return 0;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return 0;
    int64_t year = read_digits(text, 4), month = read_digits(text + 5, 2);
    int64_t day = read_digits(text + 8, 2), hour = read_digits(text + 11, 2);
    int64_t minute = read_digits(text + 14, 2), second = read_digits(text + 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;

    int64_t offset = 0;
    // The length picks the zone form: 19 has none and is taken as UTC, 20 ends in Z, 25 carries a
    // signed offset. Fractions of a second are therefore refused.
    if (length == 20) {
        if (text[19] != 'Z' && text[19] != 'z') return 0;
    } else if (length == 25) {
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':') return 0;
        int64_t zh = read_digits(text + 20, 2), zm = read_digits(text + 23, 2);
        if (zh < 0 || zm < 0 || zh > 23 || zm > 59) return 0;
        // The text shows local time, so the offset is subtracted at the end: 12:00:00+02:00 has
        // offset 7200 and becomes 10:00:00 UTC.
        offset = zh * 3600 + zm * 60;
        if (text[19] == '-') offset = -offset;
    } else if (length != 19) {
        return 0;
    }
    int64_t t = 0;
    if (!civil_to_time(year, (uint32_t)month, (uint32_t)day, (uint32_t)hour, (uint32_t)minute,
                       (uint32_t)second, &t))
        return 0;
    *out = t - offset;
    return 1;
}

// ---- sleeping ----

int u_sleep(uint64_t usec)
{
    struct timespec left;
    // nanosleep requires the nanosecond part to stay below one second: 2500000 becomes 2 s and
    // 500000000 ns.
    left.tv_sec = (time_t)(usec / 1000000);
    left.tv_nsec = (long)(usec % 1000000) * 1000;
    /* A signal cuts the sleep short; the rest is slept again. */
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 1;
}

void PAUSE(void)
{
    printf("Press enter to continue...");
    fflush(stdout);
    // Cleared so that the error logged below does not come from an earlier call.
    errno = 0;
    // Takes a single character; anything else typed on the line stays in stdin for the next
    // reader.
    int c = getchar();
    if (c != EOF)
        q_log(LOG_DEBUG, "Enter key was pressed !");
    else if (ferror(stdin))
        q_log(LOG_ERR, "error %s when waiting for a key !", strerror(errno));
    else
        q_log(LOG_DEBUG, "No matching characters");
    printf("\n");
}

// ---- lap timer ----

/* The counter is CLOCK_MONOTONIC in nanoseconds: it does not jump with the
 * wall clock. */
static int read_counter(int64_t *value)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    *value = (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    return 1;
}

int start_HiTimer(HI_TIMER *timer)
{
    q_check(timer, return 0);
    timer->delta = 0;
    timer->frequency = 1000000000LL;
    // Sets the base of the first lap, so it must run before any of the get functions.
    return read_counter(&timer->start);
}

/* (current - start) * scale / frequency, truncated. Whole seconds and the
 * remainder are scaled apart: a nanosecond counter times 1000000 would pass
 * 2^63 after about two and a half hours of lap. */
static int64_t lap(HI_TIMER *timer, int64_t scale)
{
    // On a failed read start is kept, so the next successful lap also covers this stretch.
    if (!read_counter(&timer->current)) return 0;
    int64_t counts = timer->current - timer->start;
    int64_t f = timer->frequency > 0 ? timer->frequency : 1;
    // With 2500000000 counts and scale 1000 this is 2 * 1000 + 500000000 * 1000 / 1000000000 =
    // 2500 ms.
    int64_t value = (counts / f) * scale + (counts % f) * scale / f;
    timer->delta = value;
    // Each reading starts a new lap, whichever unit was asked for, and the truncated part is not
    // carried over: get_sec after 0.9 s returns 0 and that time is gone from later laps.
    timer->start = timer->current;
    return value;
}

int64_t get_usec(HI_TIMER *timer)
{
    q_check(timer, return 0);
    return lap(timer, 1000000);
}

int64_t get_msec(HI_TIMER *timer)
{
    q_check(timer, return 0);
    return lap(timer, 1000);
}

int64_t get_sec(HI_TIMER *timer)
{
    q_check(timer, return 0);
    return lap(timer, 1);
}
