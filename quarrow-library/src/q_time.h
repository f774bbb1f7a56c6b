/* q_time: civil dates, date texts, a lap timer and a microsecond sleep.
 *
 * Conversions between seconds since 1970-01-01 00:00:00 UTC (no leap
 * seconds) and the proleptic Gregorian calendar of the years 1 to 9999 use
 * integer arithmetic only; a zone is a fixed offset in seconds, never the
 * system's zone database. Date texts come in two fixed forms, RFC 1123
 * ("Thu, 01 Jan 1970 00:00:00 GMT") and ISO 8601 ("1970-01-01T00:00:00+00:00"),
 * written with bounded formatting and read back strictly. Results are 1 for
 * success and 0 for failure; outputs are left alone on failure (but see
 * time_to_civil). Everything is reentrant; a HI_TIMER belongs to one thread. */
#ifndef Q_TIME_H
#define Q_TIME_H

#include <cstddef>
#include <cstdint>

/* Broken-down civil time. */
struct CIVIL_TIME {
    int64_t year;     /* 1..9999 when valid */
    uint32_t month;   /* 1..12 */
    int32_t day;      /* 1..31 */
    uint32_t hour;    /* 0..23 */
    uint32_t minute;  /* 0..59 */
    uint32_t second;  /* 0..59 */
    uint32_t weekday; /* days since 1970-01-01 modulo 7: 0 Thursday .. 6 Wednesday */
};

/* Lap timer on the monotonic counter; held by the caller. */
struct HI_TIMER {
    int64_t delta;     /* last interval measured, in the unit of the reading */
    int64_t frequency; /* counts per second of the counter */
    int64_t start;     /* counter at the start of the current lap */
    int64_t current;   /* counter at the last reading */
};

/* Civil time of seconds + offset. 0 when the year falls outside 1..9999;
 * the record must then not be used. */
int time_to_civil(int64_t seconds, int offset, CIVIL_TIME *out);
/* Seconds of a civil UTC time. 0, nothing stored, for any field out of range
 * (a day past the month's end, hour 24, second 60 included). */
int civil_to_time(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                  uint32_t second, int64_t *out);

/* "Thu, 01 Jan 1970 00:00:00 GMT"; size at least 30. */
int time_to_rfc1123(int64_t seconds, char *buffer, size_t size);
/* "Thu, 01 Jan 1970 01:00:00 +0100"; size at least 32. The offset is a
 * whole number of minutes within -86399..86399 seconds. */
int time_to_rfc1123_zone(int64_t seconds, int offset, char *buffer, size_t size);
/* "1970-01-01T01:00:00+01:00"; size at least 26; offset as above. */
int time_to_iso8601(int64_t seconds, int offset, char *buffer, size_t size);
/* Reads the GMT form back: exactly 29 characters, names with their case, and
 * a day name that matches the date. */
int rfc1123_to_time(const char *text, size_t length, int64_t *out);
/* Reads "YYYY-MM-DDThh:mm:ss" (19 characters, UTC), with 'Z' (20) or with
 * "+hh:mm" (25); 'T', 't' or a blank between date and time. */
int iso8601_to_time(const char *text, size_t length, int64_t *out);

/* Blocks the calling thread for at least usec microseconds; 1. */
int u_sleep(uint64_t usec);
/* Prints "Press enter to continue...", reads one character from standard
 * input, logs the outcome and prints a line feed. */
void PAUSE(void);

/* Starts a timer: delta 0, frequency and start read. 1, or 0 (NULL). */
int start_HiTimer(HI_TIMER *timer);
/* Time since the lap's start, truncated, stored in delta; a new lap starts
 * at the reading. 0 for a NULL timer. Exact for any uptime: the counter
 * difference is split into whole seconds and the rest before scaling. */
int64_t get_usec(HI_TIMER *timer);
int64_t get_msec(HI_TIMER *timer);
int64_t get_sec(HI_TIMER *timer);

#endif
