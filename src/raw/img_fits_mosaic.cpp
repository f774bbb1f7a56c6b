/* img_fits_mosaic: one-plane FITS files from astronomy cameras with a colour
 * filter array, named by their BAYERPAT card, read into a RAW_IMAGE with a
 * sensor plane of 16-bit counts and the pattern's phase, so that they are
 * demosaiced like a camera RAW (for viewing by img_open, for calibration
 * and stacking by the stacker). Any thread; no shared state. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_log.h"
#include "q_time.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "raw/raw_exif.h"
#include "raw/raw_image.h"

/* Pattern index of a BAYERPAT value (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR): bit 0
 * the column phase, bit 1 the row phase seen from an RGGB tile. -1 for
 * anything else. */
static int fits_bayer_pattern(const FITS_PLANE *plane)
{
    char value[81];
    if (!img_fits_card_find(plane, "BAYERPAT", value, sizeof(value))) return -1;
    if (strlen(value) != 4) return -1;
    for (char *p = value; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    static const char *const patterns[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};
    for (int i = 0; i < 4; i++)
        if (strcmp(value, patterns[i]) == 0) return i;
    return -1;
}

int img_fits_is_mosaic(const char *path)
{
    if (!path) return 0;
    FITS_PLANE plane;
    if (img_fits_read_header(path, &plane) != IMG_OK) return 0;
    int pattern = fits_bayer_pattern(&plane);
    img_fits_plane_free(&plane);
    return pattern >= 0;
}

/* The lowest bit of an optional integer card; 0 when absent. */
static uint32_t fits_offset_bit(const FITS_PLANE *plane, const char *keyword)
{
    char value[81];
    if (!img_fits_card_find(plane, keyword, value, sizeof(value))) return 0;
    return (uint32_t)(strtol(value, NULL, 10) & 1);
}

RAW_IMAGE *img_fits_read_mosaic(const char *path, int *code)
{
    FITS_PLANE plane;
    RAW_IMAGE *raw = NULL;
    uint16_t *counts = NULL;
    char value[81];
    /* whole 16-bit counts come straight in; other data as floats */
    int pattern, rc = img_fits_read_counts(path, &plane, &counts);
    size_t n;
    float m = 0.0f, s = 1.0f;
    if (rc == IMG_OK && !counts) {
        img_fits_plane_free(&plane);
        rc = img_fits_read_plane(path, &plane);
    }
    if (rc) goto done;
    rc = IMG_ERR_LAYOUT;
    pattern = fits_bayer_pattern(&plane);
    if (pattern < 0) goto done;
    rc = IMG_ERR_MEMORY;
    q_calloc(raw, RAW_IMAGE, 1);
    if (!raw) goto done;
    n = (size_t)plane.width * plane.height;
    if (counts) {
        raw->bayer = counts;
        counts = NULL;
    } else {
        q_calloc(raw->bayer, uint16_t, n);
        if (!raw->bayer) goto done;
        for (size_t i = 0; i < n; i++)
            if (plane.v[i] > m) m = plane.v[i];
        if (img_fits_card_find(&plane, "BITPIX", value, sizeof(value)) && strtol(value, NULL, 10) < 0)
            s = m <= 1.0f ? 65535.0f : 1.0f;
        for (size_t i = 0; i < n; i++) {
            double v = (double)plane.v[i] * s;
            raw->bayer[i] = v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (uint16_t)floor(v + 0.5);
        }
    }
    raw->width = plane.width;
    raw->height = plane.height;
    raw->col_shift = ((uint32_t)pattern & 1u) ^ fits_offset_bit(&plane, "XBAYROFF");
    raw->row_shift = (((uint32_t)pattern >> 1) & 1u) ^ fits_offset_bit(&plane, "YBAYROFF");
    /* the plane was turned top-down, which moves the phase by height - 1 */
    if (plane.bottom_up) raw->row_shift = (raw->row_shift + plane.height - 1) & 1u;
    raw->filters = 0x94949494u;
    memcpy(raw->cfa_letters, "RGBG", 5);
    raw->white = img_fits_card_find(&plane, "BITPIX", value, sizeof(value)) && strtol(value, NULL, 10) == 8
                     ? 255.0f
                     : 65535.0f;
    for (int c = 0; c < 4; c++) raw->cam_mul[c] = 1.0f;
    for (int r = 0; r < 3; r++) raw->rgb_cam[r][r] = 1.0f;
    if (img_fits_card_find(&plane, "EXPTIME", value, sizeof(value)) ||
        img_fits_card_find(&plane, "EXPOSURE", value, sizeof(value)))
        raw->shutter = (float)strtod(value, NULL);
    if (img_fits_card_find(&plane, "INSTRUME", value, sizeof(value)))
        raw_image_set_text(raw->model, sizeof(raw->model), value);
    if (img_fits_card_find(&plane, "DATE-OBS", value, sizeof(value)) && strlen(value) > 18) {
        int64_t t = 0;
        /* a UTC moment: the clock it shows here, as it was shown before
         * capture times were clock readings */
        if (iso8601_to_time(value, 19, &t)) raw->capture_time = raw_exif_clock_of_moment(t);
    }
    rc = IMG_ERR_ARGS; /* a path too long for the record */
    if (raw_image_set_path(raw, path) != 0) goto done;
    q_log(LOG_NOTICE, "%s: %ux%u Bayer FITS, CFA shift %u %u", raw->file_name, raw->width, raw->height,
          raw->row_shift, raw->col_shift);
    rc = IMG_OK;
done:
    free(counts);
    img_fits_plane_free(&plane);
    if (rc) raw_image_free(&raw);
    if (code) *code = rc;
    return raw;
}
