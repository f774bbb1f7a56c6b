/* q_json: reading numbers out of JSON documents that came from outside
 * (see q_json.h). */
#include "q_json.h"

#include <cjson/cJSON.h>

#include <cmath>

int q_json_number(const cJSON *item, double lo, double hi, double *out)
{
    if (!cJSON_IsNumber(item)) return Q_JSON_NONE;
    const double v = item->valuedouble;
    *out = v < lo ? lo : v > hi ? hi : v; /* NaN compares false: kept */
    return std::isfinite(v) ? Q_JSON_FINITE : Q_JSON_NOT_FINITE;
}

int q_json_member_number(const cJSON *object, const char *key, double lo, double hi, double *out)
{
    return q_json_number(cJSON_GetObjectItemCaseSensitive(object, key), lo, hi, out);
}
