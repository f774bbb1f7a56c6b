/* dcp_file: reads one DNG camera profile (".dcp", a TIFF structure with the
 * magic 0x4352) into a DCP_PROFILE. Only the first directory is read; every
 * count and dimension from the file is checked against the file's own size
 * (the TIFF reader keeps only entries whose values lie inside the buffer)
 * and against the table limits before anything is allocated.
 * Reentrant: no shared state, any thread. */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/dcp.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "q_tiff.h"

// Loads a whole file within the size limit, parses it and copies the wanted tags into a record
// that owns its arrays. Only the magic, the camera model and the first colour matrix are required;
// without them the load fails and the record is left zeroed. Other parts are optional, and a
// missing or malformed one is replaced by a default or left out. The illuminants are settled
// before the forward matrices and tables, because their number decides how many of those are read.
// dcp_profile_free releases the arrays.
#define DCP_MAGIC 0x4352

#define TAG_UNIQUE_CAMERA_MODEL 50708
#define TAG_COLOR_MATRIX1 50721
#define TAG_COLOR_MATRIX2 50722
#define TAG_CALIBRATION_ILLUMINANT1 50778
#define TAG_CALIBRATION_ILLUMINANT2 50779
#define TAG_PROFILE_NAME 50936
#define TAG_HUE_SAT_DIMS 50937
#define TAG_HUE_SAT_DATA1 50938
#define TAG_HUE_SAT_DATA2 50939
#define TAG_TONE_CURVE 50940
#define TAG_FORWARD_MATRIX1 50964
#define TAG_FORWARD_MATRIX2 50965
#define TAG_LOOK_DIMS 50981
#define TAG_LOOK_DATA 50982
#define TAG_HUE_SAT_ENCODING 51107
#define TAG_LOOK_ENCODING 51108

#define DCP_DEFAULT_KELVIN 6504.0f

/* EXIF LightSource 1..24 -> kelvin, index code - 1; 0 = no temperature. */
static const float light_temperature[24] = {
    5500, 3500, 2850, 5500, 0,    0,    0,    0,    5500, 6500, 7500, 6430,
    5000, 4150, 3450, 0,    2856, 4874, 6774, 5503, 6504, 7504, 5003, 3200,
};

// Code 21 reads index 20 and gives 6504. A result of 0 means there is no temperature to use, so
// callers must test for it before dividing.
float dcp_light_temperature(int code)
{
    if (code < 1 || code > 24) return 0.0f;
    return light_temperature[code - 1];
}

void dcp_reduce(const char *text, size_t cut, char *out, size_t size)
{
    if (!out || size == 0) return;
    size_t n = 0;
    // The n + 1 < size test keeps room for the NUL. "Cam-X 10" becomes "camx10", and with cut = 4
    // it becomes "camx". Dropped characters do not count towards cut.
    for (const char *p = text; p && *p && n < cut && n + 1 < size; p++) {
        unsigned char c = (unsigned char)*p;
        if (c >= 'A' && c <= 'Z')
            out[n++] = (char)(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out[n++] = (char)c;
    }
    out[n] = '\0';
}

/* Exactly n numbers of tag into out as floats; 1 when the tag holds n. */
static int read_floats(const Q_TIFF *tiff, uint16_t tag, float *out, size_t n)
{
    double v[9];
    // The size test protects v, which has room for one 3x3 matrix. A tag with more or fewer values
    // than asked for is refused whole, and out stays untouched.
    if (n > 9 || q_tiff_count(tiff, tag) != n) return 0;
    if (q_tiff_get_doubles(tiff, tag, v, n) != n) return 0;
    for (size_t i = 0; i < n; i++) out[i] = (float)v[i];
    return 1;
}

/* Temperature of a calibration-illuminant tag, 0 when it names none. */
static float illuminant_kelvin(const Q_TIFF *tiff, uint16_t tag)
{
    double v = 0;
    if (q_tiff_count(tiff, tag) != 1 || q_tiff_get_doubles(tiff, tag, &v, 1) != 1) return 0.0f;
    if (!(v >= 1.0 && v < 25.0)) return 0.0f; /* also refuses NaN before the cast */
    return dcp_light_temperature((int)v);
}

/* One division count of a dims tag, truncated; -1 outside a sane range. */
static int division(double d)
{
    // Written as a negated range so that NaN fails too; converting NaN or a huge double to int is
    // undefined. A fraction such as 0.5 becomes 0 and is then refused by the caller's minimum.
    if (!(d > -1e6 && d < 1e6)) return -1;
    return (int)d;
}

/* One hue/saturation map or look table. wanted is 1 or 2 arrays. */
static void read_table(const Q_TIFF *tiff, const char *path, uint16_t dims_tag, const uint16_t *data_tags,
                       int wanted, uint16_t encoding_tag, DCP_TABLE *table)
{
    // Every early return leaves count at 0, which is how users of the table tell that it is
    // absent. The dimensions may be set without any array, so they must not be used as that sign.
    memset(table, 0, sizeof *table);
    double dims[3];
    if (q_tiff_count(tiff, dims_tag) != 3 || q_tiff_get_doubles(tiff, dims_tag, dims, 3) != 3) return;
    int h = division(dims[0]), s = division(dims[1]), v = division(dims[2]);
    // Saturation needs two divisions because dcp_hsv_lookup always reads a pair of neighbours
    // along it; hue wraps and value may be a single layer.
    if (h < 1 || s < 2 || v < 1 || h > DCP_MAX_DIVISIONS || s > DCP_MAX_DIVISIONS || v > DCP_MAX_DIVISIONS) {
        q_log(LOG_WARNING, "dcp %s: table dimensions %g %g %g ignored", path, dims[0], dims[1], dims[2]);
        return;
    }
    table->hue_divisions = h;
    table->sat_divisions = s;
    table->val_divisions = v;
    double encoding = 0;
    table->srgb_values = q_tiff_count(tiff, encoding_tag) == 1 &&
                         q_tiff_get_doubles(tiff, encoding_tag, &encoding, 1) == 1 && encoding == 1.0;

    /* At most 512^3 * 3 values; the tag must hold exactly that many, and the
     * TIFF reader has already checked that they lie inside the file. */
    uint64_t values = (uint64_t)h * (uint64_t)s * (uint64_t)v * 3u;
    // Stops at the first array that does not fit, so the second is never present without the
    // first. For 90 x 30 x 1 divisions a tag must hold exactly 8100 values. If only the second
    // fails, the first is kept and dcp_prepare uses it at every temperature.
    for (int k = 0; k < wanted && k < 2; k++) {
        if (q_tiff_count(tiff, data_tags[k]) != values) break;
        double *numbers = NULL;
        float *array = NULL;
        q_calloc(numbers, double, values);
        if (numbers) q_calloc(array, float, values);
        if (!numbers || !array || q_tiff_get_doubles(tiff, data_tags[k], numbers, values) != values) {
            free(numbers);
            free(array);
            break;
        }
        for (uint64_t i = 0; i < values; i++) array[i] = (float)numbers[i];
        free(numbers);
        table->data[k] = array;
        // Raised only after the array is stored, so count covers filled entries alone.
        table->count = k + 1;
    }
    if (table->count == 0 && q_tiff_count(tiff, data_tags[0]) > 0)
        q_log(LOG_WARNING, "dcp %s: a table does not match its dimensions, ignored", path);
}

static void read_tone_curve(const Q_TIFF *tiff, DCP_PROFILE *p)
{
    uint32_t n = q_tiff_count(tiff, TAG_TONE_CURVE);
    // Values come in x, y pairs, so the number must be even, and a curve needs at least two
    // points.
    if (n < 4 || n % 2 != 0) return;
    double *numbers = NULL;
    float *curve = NULL;
    q_calloc(numbers, double, n);
    if (numbers) q_calloc(curve, float, n);
    if (numbers && curve && q_tiff_get_doubles(tiff, TAG_TONE_CURVE, numbers, n) == n) {
        for (uint32_t i = 0; i < n; i++) curve[i] = (float)numbers[i];
        p->tone_curve = curve;
        p->tone_curve_points = n / 2;
        // The profile owns the array now; clearing the local pointer keeps the shared free below
        // from releasing it.
        curve = NULL;
    }
    free(numbers);
    free(curve);
}

static const char *last_component(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    // A path ending in a separator has an empty last part, so the whole path is returned instead.
    return *name ? name : path;
}

// The record is overwritten without being freed, so one still holding arrays must go through
// dcp_profile_free first.
int dcp_load(const char *path, DCP_PROFILE *profile)
{
    q_check(path && profile, return -1);
    memset(profile, 0, sizeof *profile);
    unsigned char *data = NULL;
    size_t length = 0;
    if (!q_file_read_bounded(path, DCP_MAX_FILE_BYTES, &data, &length)) return -1;

    int rc = -1;
    Q_TIFF *tiff = q_tiff_parse(data, length);
    if (!tiff || tiff->magic != DCP_MAGIC ||
        q_tiff_get_ascii(tiff, TAG_UNIQUE_CAMERA_MODEL, profile->camera_model, sizeof profile->camera_model) != 0 ||
        !profile->camera_model[0] || !read_floats(tiff, TAG_COLOR_MATRIX1, profile->color_matrix1, 9)) {
        q_log(LOG_ERR, "dcp %s: not a DCP this build can read", path);
        // The camera model may already have been copied when a later test failed; this wipes it.
        memset(profile, 0, sizeof *profile);
        goto done;
    }

    snprintf(profile->file_name, sizeof profile->file_name, "%s", last_component(path));
    snprintf(profile->path, sizeof profile->path, "%s", path);
    if (q_tiff_get_ascii(tiff, TAG_PROFILE_NAME, profile->profile_name, sizeof profile->profile_name) != 0 ||
        !profile->profile_name[0]) {
        size_t len = strlen(profile->file_name);
        // Drops the four characters of ".dcp": "Portrait.dcp" has 12 and keeps 8, "Portrait". A
        // name of four characters or fewer is kept whole, so the result is not empty.
        int keep = (int)(len > 4 ? len - 4 : len);
        snprintf(profile->profile_name, sizeof profile->profile_name, "%.*s", keep, profile->file_name);
    }

    profile->illuminants = 1;
    profile->temperature1 = illuminant_kelvin(tiff, TAG_CALIBRATION_ILLUMINANT1);
    if (profile->temperature1 <= 0) profile->temperature1 = DCP_DEFAULT_KELVIN;
    if (read_floats(tiff, TAG_COLOR_MATRIX2, profile->color_matrix2, 9)) {
        float t2 = illuminant_kelvin(tiff, TAG_CALIBRATION_ILLUMINANT2);
        // Equal temperatures would make dcp_weights divide by zero, so such a profile counts as
        // having one illuminant. The second matrix may then stay filled in, but its weight is 0.
        if (t2 > 0 && t2 != profile->temperature1) {
            profile->illuminants = 2;
            profile->temperature2 = t2;
        }
    }

    if (read_floats(tiff, TAG_FORWARD_MATRIX1, profile->forward_matrix1, 9)) {
        profile->has_forward_matrix = 1;
        // With no usable second matrix the first serves for both. As the two weights add up to 1,
        // the blend gives the first matrix at every temperature.
        if (profile->illuminants == 2 && !read_floats(tiff, TAG_FORWARD_MATRIX2, profile->forward_matrix2, 9))
            memcpy(profile->forward_matrix2, profile->forward_matrix1, sizeof profile->forward_matrix2);
    }

    {
        static const uint16_t map_tags[2] = {TAG_HUE_SAT_DATA1, TAG_HUE_SAT_DATA2};
        static const uint16_t look_tags[2] = {TAG_LOOK_DATA, TAG_LOOK_DATA};
        // Passing illuminants as the number wanted leaves a second map unread in a profile with
        // one illuminant, where no blend could use it.
        read_table(tiff, path, TAG_HUE_SAT_DIMS, map_tags, profile->illuminants, TAG_HUE_SAT_ENCODING,
                   &profile->hue_sat_map);
        // One array is asked for, so the repeated look tag is never read twice.
        read_table(tiff, path, TAG_LOOK_DIMS, look_tags, 1, TAG_LOOK_ENCODING, &profile->look_table);
    }
    read_tone_curve(tiff, profile);
    rc = 0;
done:
    q_tiff_free(&tiff);
    free(data);
    return rc;
}

// Leaves the pointers dangling; dcp_profile_free zeroes the whole record straight afterwards.
static void table_free(DCP_TABLE *table)
{
    free(table->data[0]);
    free(table->data[1]);
}

void dcp_profile_free(DCP_PROFILE *profile)
{
    if (!profile) return;
    table_free(&profile->hue_sat_map);
    table_free(&profile->look_table);
    free(profile->tone_curve);
    // With the pointers zeroed, freeing the same record again does nothing. The record must have
    // been zeroed or loaded before the first call, or stray pointers would be freed.
    memset(profile, 0, sizeof *profile);
}
