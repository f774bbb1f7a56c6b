/* meta_time: the time texts of photograph metadata.
 *
 * UTC texts use the proleptic Gregorian calendar with floor division, so
 * times before 1970 format correctly. Parsers refuse dates that do not
 * exist rather than rolling them into the next month: the UTC reader checks
 * through the civil-date conversion of the foundation library, the local
 * reader through the EXIF reader's local time, so a typed time and a
 * camera's follow one rule. Local time comes only from mktime and the
 * platform layer's thread-safe localtime. */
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

int meta_time_format_utc(int64_t seconds, char *buffer, size_t size)
{
    if (!buffer || size <= 20) return -1;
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
    int n = snprintf(buffer, size, "%04lld-%02d-%02dT%02d:%02d:%02dZ", year, month, day,
                     (int)(rest / 3600), (int)(rest % 3600 / 60), (int)(rest % 60));
    if (n < 0 || (size_t)n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

int meta_time_parse_utc(const char *text, int64_t *out_seconds)
{
    if (!text || !out_seconds) return -1;
    int year, month, day, hour, minute, second, n = -1;
    char zone = 0;
    if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second,
               &zone, &n) != 7)
        return -1;
    if (n < 0 || zone != 'Z' || text[n] != '\0') return -1;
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
    return raw_exif_local_time(year, month, day, hour, minute, second, out_seconds);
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
    if (seconds == 0) return 0;
    struct tm tm;
    int64_t clock;
    if (platform_localtime(&seconds, &tm) != 0 ||
        !civil_to_time(tm.tm_year + 1900, (uint32_t)tm.tm_mon + 1, (uint32_t)tm.tm_mday, (uint32_t)tm.tm_hour,
                       (uint32_t)tm.tm_min, (uint32_t)(tm.tm_sec > 59 ? 59 : tm.tm_sec), &clock))
        return seconds;
    return clock;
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
