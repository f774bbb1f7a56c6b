/* export_write: write_allegro, the one entry every image file of the
 * program goes through (exports, contact sheets, galleries, HDR merges,
 * stacks): it picks the sample width and the output space, makes the
 * space's ICC profile with Little CMS, and hands the image to the JPEG, PNG
 * or TIFF writer, or writes WebP, BMP, Targa and PCX through Allegro's
 * image saver (8-bit sRGB pixels only).
 *
 * Allegro's system configuration is process-wide, and its WebP saver reads
 * its quality from it: a module mutex covers setting the key, saving and
 * putting the old value back, so two WebP writes never see each other's
 * quality. Everything else is per call. Any thread; the toolkit formats
 * need the Allegro system and its image add-on. */
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <lcms2.h>

#include "export/export.h"
#include "export/export_int.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"

static std::mutex webp_key_lock; /* the "webp_quality_level" key while a WebP is saved */

// ---- output profiles ----

int export_gamut_icc(int space, unsigned char **bytes, size_t *size)
{
    if (!bytes || !size) return -1;
    *bytes = NULL;
    *size = 0;
    OUTPUT_SPACE sp;
    if (st_colorspace_primaries(space, &sp) != 0) return -1;
    const char *name = st_colorspace_name(space);

    cmsCIExyY white = {sp.white_x, sp.white_y, 1.0};
    cmsCIExyYTRIPLE primaries = {
        {sp.red_x, sp.red_y, 1.0}, {sp.green_x, sp.green_y, 1.0}, {sp.blue_x, sp.blue_y, 1.0}};
    cmsToneCurve *curve;
    if (space == 1) {
        curve = cmsBuildGamma(NULL, 563.0 / 256.0);
    } else if (space == 3) {
        curve = cmsBuildGamma(NULL, 1.8);
    } else {
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(NULL, 4, srgb);
    }
    if (!curve) {
        q_log(LOG_ERR, "export: could not make the %s profile", name);
        return -1;
    }
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) {
        q_log(LOG_ERR, "export: could not make the %s profile", name);
        return -1;
    }

    int rc = -1;
    cmsUInt32Number length = 0;
    unsigned char *buffer = NULL;
    cmsMLU *description = cmsMLUalloc(NULL, 1);
    if (!description || !cmsMLUsetASCII(description, "en", "US", name) ||
        !cmsWriteTag(profile, cmsSigProfileDescriptionTag, description))
        goto done;
    if (!cmsSaveProfileToMem(profile, NULL, &length) || length == 0) goto done;
    buffer = (unsigned char *)malloc(length);
    if (!buffer || !cmsSaveProfileToMem(profile, buffer, &length)) goto done;
    *bytes = buffer;
    *size = length;
    buffer = NULL;
    rc = 0;
done:
    if (rc != 0) q_log(LOG_ERR, "export: could not make the %s profile", name);
    free(buffer);
    if (description) cmsMLUfree(description);
    cmsCloseProfile(profile);
    return rc;
}

// ---- the toolkit path ----

/* Saves the bitmap through Allegro into the temporary file of `file`;
 * 1 when it was saved and closed. */
static int save_bitmap(ALLEGRO_BITMAP *bmp, EXPORT_FILE *file, const char *ext, int *opened)
{
    *opened = 0;
    int fd = export_file_dup(file);
    ALLEGRO_FILE *fp = fd >= 0 ? al_fopen_fd(fd, "wb") : NULL;
    if (!fp) {
        if (fd >= 0) close(fd);
        return 0;
    }
    *opened = 1;
    bool saved = al_save_bitmap_f(fp, ext, bmp);
    if (!al_fclose(fp)) {
        q_log(LOG_ERR, "cannot close %s, is the disk full?", file->path);
        saved = false;
    }
    return saved ? 1 : 0;
}

static int write_toolkit(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings)
{
    const uint32_t W = image->width, H = image->height;
    unsigned char *row = NULL;
    q_calloc(row, unsigned char, (size_t)W * 3);
    if (!row) return 6;

    ALLEGRO_BITMAP *bmp =
        W <= INT32_MAX && H <= INT32_MAX ? pipe_bitmap_new((int)W, (int)H, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE) : NULL;
    if (!bmp) {
        q_log(LOG_ERR, "cannot make a %ux%u bitmap to write %s", W, H, path);
        free(row);
        return 6;
    }
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lock) {
        q_log(LOG_ERR, "cannot lock the bitmap to write %s", path);
        al_destroy_bitmap(bmp);
        free(row);
        return 6;
    }
    for (uint32_t y = 0; y < H; y++) {
        export_row_8(image, NULL, y, row);
        unsigned char *dst = (unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch;
        for (uint32_t x = 0; x < W; x++) {
            dst[4 * x] = row[3 * x];
            dst[4 * x + 1] = row[3 * x + 1];
            dst[4 * x + 2] = row[3 * x + 2];
            dst[4 * x + 3] = 255;
        }
    }
    al_unlock_bitmap(bmp);
    free(row);

    const char *ext = export_format_ext(settings->format);
    EXPORT_FILE file;
    if (export_file_open(&file, path) != 0) {
        al_destroy_bitmap(bmp);
        return 4;
    }
    int opened = 0, saved = 0;
    /* what the saver allocated (a locked copy in its own format) is checked:
     * a saver that ran out of memory wrote nothing that can be trusted */
    const uint64_t mark = pipe_bitmap_mark();
    if (settings->format == EXPORT_FORMAT_WEBP) {
        std::lock_guard<std::mutex> guard(webp_key_lock);
        ALLEGRO_CONFIG *config = al_get_system_config();
        char old[16] = "";
        int had_old = 0;
        if (config) {
            const char *value = al_get_config_value(config, "image", "webp_quality_level");
            if (value) {
                snprintf(old, sizeof old, "%s", value);
                had_old = 1;
            }
            char quality[16];
            if (settings->quality >= 100)
                snprintf(quality, sizeof quality, "%s", "lossless");
            else
                snprintf(quality, sizeof quality, "%d", settings->quality < 1 ? 1 : settings->quality);
            al_set_config_value(config, "image", "webp_quality_level", quality);
        }
        saved = save_bitmap(bmp, &file, ext, &opened);
        if (config) {
            if (had_old)
                al_set_config_value(config, "image", "webp_quality_level", old);
            else
                al_remove_config_key(config, "image", "webp_quality_level");
        }
    } else {
        saved = save_bitmap(bmp, &file, ext, &opened);
    }
    al_destroy_bitmap(bmp);
    if (!opened) {
        q_log(LOG_ERR, "cannot open %s for writing", path);
        export_file_abort(&file);
        return 4;
    }
    if (pipe_bitmap_failed_since(mark)) {
        q_log(LOG_ERR, "out of memory while writing %s as %s", path, ext);
        export_file_abort(&file);
        return 6;
    }
    if (!saved) {
        q_log(LOG_ERR, "Allegro could not write %s as %s", path, ext);
        export_file_abort(&file);
        return 4;
    }
    return export_file_commit(&file);
}

// ---- the dispatch ----

int write_allegro(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
                  const EXPORT_META *meta)
{
    if (!image || !image->rgb || !path || !settings || image->width == 0 || image->height == 0) return 1;
    int bits = 8;
    if (settings->bit_depth == 16) bits = 16;
    if (settings->bit_depth == 32 && settings->format == EXPORT_FORMAT_TIFF) bits = 32;

    EXPORT_ENCODING encoding;
    memset(&encoding, 0, sizeof encoding);
    encoding.space = (int32_t)export_effective_gamut(settings);
    st_colorspace_output_matrix(encoding.space, encoding.matrix);
    unsigned char *icc = NULL;
    size_t icc_size = 0;
    if (encoding.space != 0) {
        if (export_gamut_icc(encoding.space, &icc, &icc_size) != 0) return 3;
        encoding.icc = icc;
        encoding.icc_size = icc_size;
    }

    int rc;
    switch (settings->format) {
    case EXPORT_FORMAT_PNG:
        rc = write_png(image, path, bits, (int)settings->png_level, meta, &encoding);
        break;
    case EXPORT_FORMAT_TIFF:
        rc = write_tiff(image, path, bits, settings->tiff_deflate, settings->tiff_predictor, meta, &encoding);
        break;
    case EXPORT_FORMAT_WEBP:
    case EXPORT_FORMAT_BMP:
    case EXPORT_FORMAT_TGA:
    case EXPORT_FORMAT_PCX:
        rc = write_toolkit(image, path, settings);
        break;
    default:
        rc = write_jpeg(image, path, settings, meta, &encoding);
    }
    free(icc);
    return rc;
}
