/* q_json: reading numbers out of JSON documents that came from outside.
 *
 * A JSON text may hold 1e400 (infinite once parsed) or 1e300 where an int
 * is stored, and a document built in memory may hold NaN; every number is
 * clamped to its field's range before it is cast, so no conversion
 * overflows. Pure: no allocation, no logging; any thread. */
#ifndef Q_JSON_H
#define Q_JSON_H

struct cJSON;

#define Q_JSON_NONE 0       /* missing, or not a number: *out untouched */
#define Q_JSON_FINITE 1     /* a finite number, clamped to [lo, hi] */
#define Q_JSON_NOT_FINITE 2 /* infinite (clamped to lo or hi) or NaN (kept) */

/* The number item holds, in *out, clamped to [lo, hi] (lo <= hi); one of
 * the Q_JSON_* codes above. A reader that takes only finite numbers keeps
 * its field on anything but Q_JSON_FINITE. */
int q_json_number(const cJSON *item, double lo, double hi, double *out);
/* The same for the member key of object (case-sensitive). */
int q_json_member_number(const cJSON *object, const char *key, double lo, double hi, double *out);

#endif
