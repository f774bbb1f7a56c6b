/* camera_profile_file: reading and writing ".velt-camera" files.
 *
 * Sections: reading, writing.
 *
 * A file is one JSON object of at most 4 MiB. Reading checks every rule
 * and refuses the whole file on the first broken one (nothing is clamped);
 * writing emits the keys in a fixed order with matrix and scalar values
 * rounded to 6 decimals and tone gains and look cells to 4, half away from
 * zero, so a written file reads back to exactly the values it shows and
 * writes again to the same bytes. Any thread; no state. */
#include "camera_int.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstring>

#include "q_common.h"
#include "q_files.h"

#define LOOK_VALUE_LIMIT 4.0   /* look cell values lie in [-4, 4] */
#define TONE_GAIN_MIN 0.1      /* tone gains lie in [0.1, 10] */
#define TONE_GAIN_MAX 10.0
#define SHOULDER_TOP_MAX 4.0   /* shoulder_top in (1, 4] */
#define TOE_SCALE_MAX 4.0      /* toe_scale in (0, 4] */

// ---- reading ----

/* Fills out[n] from a JSON array of exactly n numbers in [low, high] that
 * are finite as floats (a value past the largest float would become
 * infinity, which the writer cannot write back); 0 otherwise. */
static int read_numbers(const cJSON *item, int n, float *out, double low, double high)
{
    if (!cJSON_IsArray(item)) return 0;
    int i = 0;
    const cJSON *v;
    cJSON_ArrayForEach(v, item)
    {
        if (i >= n || !cJSON_IsNumber(v)) return 0;
        double d = v->valuedouble;
        if (!(d >= low && d <= high) || !std::isfinite((float)d)) return 0;
        out[i++] = (float)d;
    }
    return i == n;
}

static void read_text(const cJSON *root, const char *key, char *field, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsString(item) && item->valuestring) raw_image_set_text(field, size, item->valuestring);
}

/* An optional number: 1 with *out 0 when absent, 1 with the value when it
 * lies in the range (each end open or closed), 0 otherwise. */
static int read_optional(const cJSON *root, const char *key, double low, int low_open, double high,
                         float *out)
{
    *out = 0.0f;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!item) return 1;
    if (!cJSON_IsNumber(item)) return 0;
    double v = item->valuedouble;
    if (low_open ? !(v > low) : !(v >= low)) return 0;
    if (!(v <= high)) return 0;
    *out = (float)v;
    return 1;
}

static int number_is(const cJSON *object, const char *key, double want)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) && item->valuedouble == want;
}

static int read_look(const cJSON *look, CAMERA_LOOK *out)
{
    if (!cJSON_IsObject(look)) return 0;
    if (!number_is(look, "hues", CAMERA_LOOK_HUES) || !number_is(look, "chromas", CAMERA_LOOK_CHROMAS) ||
        !number_is(look, "levels", CAMERA_LOOK_LEVELS))
        return 0;
    return read_numbers(cJSON_GetObjectItemCaseSensitive(look, "cells"), CAMERA_LOOK_VALUES, out->values,
                        -LOOK_VALUE_LIMIT, LOOK_VALUE_LIMIT);
}

static int parse_profile(const cJSON *root, CAMERA_PROFILE *p)
{
    if (!cJSON_IsObject(root)) return CAMERA_PROFILE_ERR_FORMAT;
    const cJSON *version = cJSON_GetObjectItemCaseSensitive(root, "velt_camera");
    if (!cJSON_IsNumber(version) || trunc(version->valuedouble) > CAMERA_PROFILE_VERSION_MAX)
        return CAMERA_PROFILE_ERR_FORMAT;

    read_text(root, "name", p->name, sizeof p->name);
    read_text(root, "make", p->make, sizeof p->make);
    read_text(root, "model", p->model, sizeof p->model);
    read_text(root, "source", p->source, sizeof p->source);

    if (!read_numbers(cJSON_GetObjectItemCaseSensitive(root, "xyz_cam"), 9, &p->xyz_cam[0][0], -HUGE_VAL,
                      HUGE_VAL))
        return CAMERA_PROFILE_ERR_FORMAT;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, "xyz_cam_a");
    p->has_xyz_cam_a = 0;
    if (item) {
        if (!read_numbers(item, 9, &p->xyz_cam_a[0][0], -HUGE_VAL, HUGE_VAL)) return CAMERA_PROFILE_ERR_FORMAT;
        p->has_xyz_cam_a = 1;
    }

    if (!read_optional(root, "shoulder_at_white", 0.0, 0, 1.0, &p->shoulder_at_white) ||
        !read_optional(root, "shoulder_top", 1.0, 1, SHOULDER_TOP_MAX, &p->shoulder_top) ||
        !read_optional(root, "toe_scale", 0.0, 1, TOE_SCALE_MAX, &p->toe_scale))
        return CAMERA_PROFILE_ERR_FORMAT;

    p->picture_style = 0;
    item = cJSON_GetObjectItemCaseSensitive(root, "picture_style");
    if (item) {
        if (!cJSON_IsString(item) || !item->valuestring) return CAMERA_PROFILE_ERR_FORMAT;
        p->picture_style = camera_style_code(item->valuestring);
        if (!p->picture_style) return CAMERA_PROFILE_ERR_FORMAT;
    }

    p->has_tone_gains = 0;
    item = cJSON_GetObjectItemCaseSensitive(root, "tone_gains");
    if (item) {
        if (!read_numbers(item, CAMERA_LOOK_TONE_GAINS, p->tone_gains, TONE_GAIN_MIN, TONE_GAIN_MAX))
            return CAMERA_PROFILE_ERR_FORMAT;
        p->has_tone_gains = 1;
    }

    p->has_look = 0;
    item = cJSON_GetObjectItemCaseSensitive(root, "look");
    if (item) {
        if (!read_look(item, &p->look)) return CAMERA_PROFILE_ERR_FORMAT;
        p->has_look = 1;
    }

    if (!p->model[0]) return CAMERA_PROFILE_ERR_FORMAT;
    return CAMERA_PROFILE_OK;
}

int camera_profile_read(const char *path, CAMERA_PROFILE *p)
{
    q_check(path && p, return CAMERA_PROFILE_ERR_NAME);
    unsigned char *data = NULL;
    size_t length = 0;
    if (!q_file_read_bounded(path, CAMERA_PROFILE_MAX_BYTES, &data, &length)) return CAMERA_PROFILE_ERR_IO;
    cJSON *root = cJSON_ParseWithLength((const char *)data, length);
    free(data);
    if (!root) return CAMERA_PROFILE_ERR_FORMAT;
    int rc = parse_profile(root, p);
    cJSON_Delete(root);
    return rc;
}

// ---- writing ----

/* value rounded to 1/scale, half away from zero. */
static double round_to(double value, double scale)
{
    return round(value * scale) / scale;
}

#define SCALE_6 1e6
#define SCALE_4 1e4

/* Adds an array of n rounded numbers; 0 when memory ran out. */
static int add_numbers(cJSON *object, const char *key, const float *values, int n, double scale)
{
    cJSON *array = cJSON_AddArrayToObject(object, key);
    if (!array) return 0;
    for (int i = 0; i < n; i++) {
        cJSON *number = cJSON_CreateNumber(round_to(values[i], scale));
        if (!number || !cJSON_AddItemToArray(array, number)) {
            cJSON_Delete(number);
            return 0;
        }
    }
    return 1;
}

static cJSON *profile_to_json(const CAMERA_PROFILE *p)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) return NULL;
    int ok = cJSON_AddNumberToObject(root, "velt_camera", p->has_xyz_cam_a ? 2 : 1) &&
             cJSON_AddStringToObject(root, "name", p->name) && cJSON_AddStringToObject(root, "make", p->make) &&
             cJSON_AddStringToObject(root, "model", p->model) &&
             cJSON_AddStringToObject(root, "source", p->source) &&
             add_numbers(root, "xyz_cam", &p->xyz_cam[0][0], 9, SCALE_6);
    if (ok && p->has_xyz_cam_a) ok = add_numbers(root, "xyz_cam_a", &p->xyz_cam_a[0][0], 9, SCALE_6);
    if (ok && p->shoulder_at_white > 0.0f)
        ok = cJSON_AddNumberToObject(root, "shoulder_at_white", round_to(p->shoulder_at_white, SCALE_6)) != NULL;
    if (ok && p->shoulder_top > 0.0f)
        ok = cJSON_AddNumberToObject(root, "shoulder_top", round_to(p->shoulder_top, SCALE_6)) != NULL;
    const char *style = camera_profile_style_name(p->picture_style);
    if (ok && style) ok = cJSON_AddStringToObject(root, "picture_style", style) != NULL;
    if (ok && p->toe_scale > 0.0f)
        ok = cJSON_AddNumberToObject(root, "toe_scale", round_to(p->toe_scale, SCALE_6)) != NULL;
    if (ok && p->has_tone_gains)
        ok = add_numbers(root, "tone_gains", p->tone_gains, CAMERA_LOOK_TONE_GAINS, SCALE_4);
    if (ok && p->has_look) {
        cJSON *look = cJSON_AddObjectToObject(root, "look");
        ok = look && cJSON_AddNumberToObject(look, "hues", CAMERA_LOOK_HUES) &&
             cJSON_AddNumberToObject(look, "chromas", CAMERA_LOOK_CHROMAS) &&
             cJSON_AddNumberToObject(look, "levels", CAMERA_LOOK_LEVELS) &&
             add_numbers(look, "cells", p->look.values, CAMERA_LOOK_VALUES, SCALE_4);
    }
    if (!ok) {
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

int camera_profile_write(const CAMERA_PROFILE *p, const char *path)
{
    q_check(p && path, return CAMERA_PROFILE_ERR_NAME);
    int rc = CAMERA_PROFILE_ERR_IO;
    char *text = NULL;
    cJSON *root = profile_to_json(p);
    if (root) text = cJSON_Print(root);
    if (text && q_file_write_atomic(path, text, strlen(text), 0644)) rc = CAMERA_PROFILE_OK;
    if (rc == CAMERA_PROFILE_OK)
        q_log(LOG_NOTICE, "camera profile saved: %s", p->name);
    else
        q_log(LOG_ERR, "cannot write the camera profile %s", path);
    cJSON_free(text);
    cJSON_Delete(root);
    return rc;
}
