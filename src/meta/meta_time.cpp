/* meta_time: the time texts of photograph metadata, and clock readings.
 *
 * UTC and clock texts use the proleptic Gregorian calendar with floor
 * division, so times before 1970 format correctly. Parsers refuse dates
 * that do not exist rather than rolling them into the next month: the UTC
 * and clock readers check through the civil-date conversion of the
 * foundation library, the typed-time reader through the EXIF reader's
 * clock, so a typed time and a camera's follow one rule. Local time (only
 * for turning true moments into clocks and back) comes only from mktime
 * and the platform layer's thread-safe localtime. */
#include "meta.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "q_time.h"
#include "raw/raw_exif.h"

#define DAY_SECONDS 86400

static int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) q--;
    return q;
}

/* "YYYY-MM-DDThh:mm:ss" of seconds, then zone (a text, possibly empty). */
static int format_civil(int64_t seconds, const char *zone, char *buffer, size_t size)
{
    int64_t days = floor_div(seconds, DAY_SECONDS);
    int64_t rest = seconds - days * DAY_SECONDS; /* 0..86399 */
    /* civil from days, on 400-year eras of 146097 days */
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int day = (int)(doy - (153 * mp + 2) / 5 + 1);
    int month = (int)(mp < 10 ? mp + 3 : mp - 9);
    long long year = (long long)(yoe + era * 400 + (month <= 2 ? 1 : 0));
    if (year < 1 || year > 9999) {
        buffer[0] = '\0';
        return -1;
    }
    int n = snprintf(buffer, size, "%04lld-%02d-%02dT%02d:%02d:%02d%s", year, month, day,
                     (int)(rest / 3600), (int)(rest % 3600 / 60), (int)(rest % 60), zone);
    if (n < 0 || (size_t)n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

int meta_time_format_utc(int64_t seconds, char *buffer, size_t size)
{
    if (!buffer || size <= 20) return -1;
    return format_civil(seconds, "Z", buffer, size);
}

int meta_time_format_clock(int64_t clock, char *buffer, size_t size)
{
    if (!buffer || size <= 19) return -1;
    return format_civil(clock, "", buffer, size);
}

/* "YYYY-MM-DDThh:mm:ss" followed by zone (one character, or nothing when
 * zone is 0) and the text's end, on a real date. */
static int parse_civil(const char *text, char zone, int64_t *out_seconds)
{
    if (!text || !out_seconds) return -1;
    int year, month, day, hour, minute, second, n = -1;
    char found = 0;
    if (zone) {
        if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second, &found,
                   &n) != 7 ||
            found != zone)
            return -1;
    } else if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &n) != 6) {
        return -1;
    }
    if (n < 0 || text[n] != '\0') return -1;
    if (month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0) return -1;
    /* refuses the 29th of February of a common year, a day past the month's
     * end, hour 24 and second 60 */
    int64_t t;
    if (!civil_to_time(year, (uint32_t)month, (uint32_t)day, (uint32_t)hour, (uint32_t)minute,
                       (uint32_t)second, &t))
        return -1;
    *out_seconds = t;
    return 0;
}

int meta_time_parse_utc(const char *text, int64_t *out_seconds)
{
    return parse_civil(text, 'Z', out_seconds);
}

int meta_time_parse_clock(const char *text, int64_t *out_clock)
{
    return parse_civil(text, 0, out_clock);
}

int meta_time_parse_local(const char *text, int64_t *out_seconds)
{
    if (!text || !out_seconds) return -1;
    int year, month, day, hour, minute, second = 0, n = -1;
    int fields = sscanf(text, " %4d-%2d-%2d %2d:%2d:%2d %n", &year, &month, &day, &hour, &minute,
                        &second, &n);
    if (fields != 6 || n < 0) {
        second = 0;
        n = -1;
        fields = sscanf(text, " %4d-%2d-%2d %2d:%2d %n", &year, &month, &day, &hour, &minute, &n);
        if (fields != 5 || n < 0) return -1;
    }
    if (text[n] != '\0') return -1;
    /* the same rule as the capture times of EXIF */
    return raw_exif_clock_time(year, month, day, hour, minute, second, out_seconds);
}

/* Exactly two digits, the first at most max_first. */
static int two_digits(const char *p, char max_first, int *out)
{
    if (!isdigit((unsigned char)p[0]) || !isdigit((unsigned char)p[1]) || p[0] > max_first) return 0;
    if (isdigit((unsigned char)p[2])) return 0;
    *out = (p[0] - '0') * 10 + (p[1] - '0');
    return 1;
}

int meta_parse_time_shift(const char *text, int64_t *out_seconds)
{
    if (!out_seconds) return -1;
    *out_seconds = 0;
    if (!text) return -1;
    const char *p = text;
    while (*p == ' ') p++;
    int sign = 1;
    if (*p == '+' || *p == '-') {
        if (*p == '-') sign = -1;
        p++;
    }
    int64_t hours = 0;
    int digits = 0;
    while (isdigit((unsigned char)*p)) {
        if (++digits > 6) return -1;
        hours = hours * 10 + (*p - '0');
        p++;
    }
    if (digits == 0) return -1;
    int minutes = 0, seconds = 0;
    if (*p == ':') {
        if (!two_digits(p + 1, '5', &minutes)) return -1;
        p += 3;
        if (*p == ':') {
            if (!two_digits(p + 1, '5', &seconds)) return -1;
            p += 3;
        }
    }
    while (*p == ' ') p++;
    if (*p != '\0') return -1;
    int64_t shift = sign * (hours * 3600 + minutes * 60 + seconds);
    if (shift == 0) return -1;
    *out_seconds = shift;
    return 0;
}

int64_t meta_time_to_clock(int64_t seconds)
{
    return raw_exif_clock_of_moment(seconds);
}

int64_t meta_time_from_clock(int64_t clock)
{
    if (clock == 0) return 0;
    CIVIL_TIME c;
    int64_t seconds;
    if (!time_to_civil(clock, 0, &c) ||
        raw_exif_local_time((int)c.year, (int)c.month, c.day, (int)c.hour, (int)c.minute, (int)c.second, &seconds) != 0)
        return clock;
    return seconds;
}

int meta_clock_fields(int64_t clock, struct tm *out)
{
    if (!out) return -1;
    CIVIL_TIME c;
    if (!time_to_civil(clock, 0, &c)) return -1;
    memset(out, 0, sizeof *out);
    out->tm_year = (int)(c.year - 1900);
    out->tm_mon = (int)c.month - 1;
    out->tm_mday = c.day;
    out->tm_hour = (int)c.hour;
    out->tm_min = (int)c.minute;
    out->tm_sec = (int)c.second;
    out->tm_wday = (int)((c.weekday + 4) % 7); /* 1970-01-01 was a Thursday */
    int64_t year_start = 0;
    if (civil_to_time(c.year, 1, 1, 0, 0, 0, &year_start))
        out->tm_yday = (int)(floor_div(clock, DAY_SECONDS) - floor_div(year_start, DAY_SECONDS));
    return 0;
}

int meta_time_format_local(int64_t seconds, char *buffer, size_t size)
{
    if (!buffer || size <= 25) return -1;
    struct tm tm;
    if (platform_localtime(&seconds, &tm) != 0) return -1;
    long offset = tm.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    int n = snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                     offset / 3600, offset % 3600 / 60);
    if (n < 0 || (size_t)n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}
