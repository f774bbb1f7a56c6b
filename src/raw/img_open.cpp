/* img_open: opening photographs that are not camera RAW files into a
 * RAW_IMAGE without a sensor plane and a base PIPE_IMAGE of linear light
 * with sRGB primaries (see img_open.h for the contract), honouring an
 * embedded ICC profile through Little CMS.
 *
 * Module state: the embedded-profile intent and black-point flag, plain
 * atomics written by the UI thread. Allegro's image add-on must have been
 * started by the program before the loader kinds are opened.
 *
 * Sections: result codes and settings, Allegro loading, embedded profile,
 * opening, sizes. */
#include <allegro5/allegro.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>

#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_icc.h"
#include "q_log.h"
#include "q_parallel.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "raw/raw_exif.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"

// ---- result codes and settings ----

static const char *const img_open_texts[] = {
    "no error",                               /* IMG_OK */
    "bad arguments",                          /* IMG_ERR_ARGS */
    "the file could not be read",             /* IMG_ERR_READ */
    "not a picture this program opens",       /* IMG_ERR_KIND */
    "that kind of file is not supported yet", /* IMG_ERR_LAYOUT */
    "out of memory",                          /* IMG_ERR_MEMORY */
};

const char *img_open_strerror(int code)
{
    if (code < 0 || code > IMG_ERR_MEMORY) return "unknown error";
    return img_open_texts[code];
}

static std::atomic<int> img_intent{0}; /* 0..3, Little CMS rendering intent */
static std::atomic<int> img_bpc{0};    /* 0 or 1: black point compensation */

void img_open_set_intent(int intent, int black_point_compensation)
{
    img_intent.store(intent >= 0 && intent <= 3 ? intent : 0);
    img_bpc.store(black_point_compensation ? 1 : 0);
}

void _img_open_intent(int *intent, int *black_point_compensation)
{
    if (intent) *intent = img_intent.load();
    if (black_point_compensation) *black_point_compensation = img_bpc.load();
}

// ---- Allegro loading ----

static PIPE_IMAGE *img_load_allegro(const char *path, int *code)
{
    int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_load_bitmap(path);
    al_set_new_bitmap_flags(flags);
    if (!bmp) {
        *code = IMG_ERR_READ;
        return NULL;
    }
    *code = IMG_ERR_MEMORY;
    int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    PIPE_IMAGE *image = NULL;
    ALLEGRO_LOCKED_REGION *lock = NULL;
    if (w > 0 && h > 0) image = pipe_image_new((uint32_t)w, (uint32_t)h);
    if (image) lock = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lock) {
        pipe_image_free(&image);
        al_destroy_bitmap(bmp);
        return NULL;
    }
    for (int y = 0; y < h; y++) {
        const unsigned char *src = (const unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch;
        float *dst = image->rgb + (size_t)y * w * 3;
        for (int x = 0; x < w; x++) {
            dst[x * 3] = img_srgb_to_linear(src[x * 4] / 255.0f);
            dst[x * 3 + 1] = img_srgb_to_linear(src[x * 4 + 1] / 255.0f);
            dst[x * 3 + 2] = img_srgb_to_linear(src[x * 4 + 2] / 255.0f);
        }
    }
    al_unlock_bitmap(bmp);
    al_destroy_bitmap(bmp);
    *code = IMG_OK;
    return image;
}

// ---- embedded profile ----

struct IMG_PROFILE_JOB {
    cmsHTRANSFORM transform; /* made without a cache: safe from several threads */
    PIPE_IMAGE *image;
    int encode;              /* 1: encode decoded values back to sRGB first */
};

static void img_profile_rows(uint64_t begin, uint64_t end, void *user)
{
    IMG_PROFILE_JOB *job = (IMG_PROFILE_JOB *)user;
    uint32_t w = job->image->width;
    for (uint64_t y = begin; y < end; y++) {
        float *row = job->image->rgb + y * w * 3;
        if (job->encode)
            for (size_t i = 0; i < (size_t)w * 3; i++) row[i] = pipe_output_srgb_encode(row[i]);
        cmsDoTransform(job->transform, row, row, w);
    }
}

static void img_apply_profile(const char *path, PIPE_IMAGE *image, int encode)
{
    unsigned char *icc = NULL;
    size_t icc_len = 0;
    if (!path || !image || !image->rgb) return;
    if (q_icc_from_file(path, &icc, &icc_len) != 1) return;
    cmsHPROFILE src = cmsOpenProfileFromMem(icc, (cmsUInt32Number)icc_len);
    cmsHPROFILE dst = NULL;
    cmsToneCurve *curve = NULL;
    cmsHTRANSFORM transform = NULL;
    char name[128] = "";
    if (!src) goto done;
    cmsGetProfileInfoASCII(src, cmsInfoDescription, "en", "US", name, sizeof(name));
    if (cmsGetColorSpace(src) != cmsSigRgbData || strstr(name, "sRGB")) goto done;
    {
        cmsCIExyY white = {0.3127, 0.329, 1.0};
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        curve = cmsBuildGamma(NULL, 1.0);
        cmsToneCurve *curves[3] = {curve, curve, curve};
        if (curve) dst = cmsCreateRGBProfile(&white, &primaries, curves);
        if (dst) {
            cmsUInt32Number flags = cmsFLAGS_NOCACHE | (img_bpc.load() ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
            transform = cmsCreateTransform(src, TYPE_RGB_FLT, dst, TYPE_RGB_FLT, (cmsUInt32Number)img_intent.load(),
                                           flags);
        }
        if (!transform) {
            q_log(LOG_ERR, "%s: its embedded profile could not be used, read as sRGB", path);
            goto done;
        }
        IMG_PROFILE_JOB job = {transform, image, encode};
        q_parallel_for(0, image->height, 16, img_profile_rows, &job);
        cmsDeleteTransform(transform);
        q_log(LOG_NOTICE, "%s: converted from its embedded profile, %s", path, name[0] ? name : "unnamed");
    }
done:
    if (curve) cmsFreeToneCurve(curve);
    if (dst) cmsCloseProfile(dst);
    if (src) cmsCloseProfile(src);
    free(icc);
}

void apply_embedded_profile(const char *path, PIPE_IMAGE *image)
{
    img_apply_profile(path, image, 1);
}

void img_apply_embedded_profile_raw_values(const char *path, PIPE_IMAGE *image)
{
    img_apply_profile(path, image, 0);
}

// ---- opening ----

static void img_fill_facts(RAW_IMAGE *img, const char *path)
{
    /* turned upright by the geometry stage, as a RAW is */
    img->flip = img_orientation_flip(path);
    EXIF_INFO info;
    if (raw_exif_read(path, &info) == 0) {
        raw_image_set_text(img->artist, sizeof(img->artist), info.artist);
        raw_image_set_text(img->copyright, sizeof(img->copyright), info.copyright);
        raw_image_set_text(img->description, sizeof(img->description), info.description);
        raw_image_set_text(img->make, sizeof(img->make), info.make);
        raw_image_set_text(img->model, sizeof(img->model), info.model);
        raw_image_set_text(img->lens, sizeof(img->lens), info.lens_model);
        raw_image_set_text(img->body_serial, sizeof(img->body_serial), info.body_serial);
        img->exposure_program = info.exposure_program;
        img->metering_mode = info.metering_mode;
        img->iso = info.iso;
        img->aperture = info.aperture;
        img->shutter = info.shutter;
        img->focal_length = info.focal_length;
        img->capture_time = info.capture_time;
        img->has_gps = info.has_gps;
        img->latitude = info.latitude;
        img->longitude = info.longitude;
        img->altitude = info.altitude;
    }
    raw_exif_free(&info);
}

RAW_IMAGE *img_open(const char *path, PIPE_IMAGE **image, int *code)
{
    int rc = IMG_ERR_ARGS, is_float = 0;
    IMG_KIND kind = path ? img_kind_of_path(path) : IMG_KIND_UNKNOWN;
    PIPE_IMAGE *pixels = NULL;
    RAW_IMAGE *img = NULL;
    if (!path || !image) goto fail;
    rc = IMG_ERR_KIND;
    if (kind == IMG_KIND_UNKNOWN || kind == IMG_KIND_RAW) goto fail;
    if (kind == IMG_KIND_TIFF) {
        pixels = read_tiff(path, &rc, &is_float);
    } else if (kind == IMG_KIND_FITS) {
        if (img_fits_is_mosaic(path)) {
            RAW_IMAGE *mosaic = img_fits_read_mosaic(path, &rc);
            if (mosaic) {
                pixels = pipe_develop_base_demosaic(mosaic, 1, 1, NULL);
                rc = pixels ? IMG_OK : IMG_ERR_MEMORY;
                raw_image_free(&mosaic);
            }
        } else {
            pixels = img_fits_read(path, &rc);
        }
    } else {
        pixels = img_load_allegro(path, &rc);
    }
    if (!pixels) goto fail;
    /* float samples were taken as they are: unclamped through the profile */
    if (is_float)
        img_apply_embedded_profile_raw_values(path, pixels);
    else
        apply_embedded_profile(path, pixels);
    q_calloc(img, RAW_IMAGE, 1);
    if (!img) {
        rc = IMG_ERR_MEMORY;
        goto fail;
    }
    if (raw_image_set_path(img, path) != 0) {
        rc = IMG_ERR_ARGS;
        goto fail;
    }
    img->width = pixels->width;
    img->height = pixels->height;
    for (int r = 0; r < 3; r++) img->rgb_cam[r][r] = 1.0f;
    img->developed = kind == IMG_KIND_FITS ? 0 : 1;
    img_fill_facts(img, path);
    q_log(LOG_NOTICE, "%s: %ux%u, already developed", img->file_name, img->width, img->height);
    *image = pixels;
    if (code) *code = IMG_OK;
    return img;
fail:
    pipe_image_free(&pixels);
    raw_image_free(&img);
    if (code) *code = rc ? rc : IMG_ERR_READ;
    return NULL;
}

RAW_IMAGE *img_open_jpeg_reduced(const char *path, unsigned edge, PIPE_IMAGE **image)
{
    if (!path || !image || edge < 1 || edge > INT32_MAX || img_kind_of_path(path) != IMG_KIND_JPEG) return NULL;
    int width = 0, height = 0;
    PIPE_IMAGE *pixels = raw_jpeg_reduced(path, (int)edge, &width, &height);
    if (!pixels) return NULL;
    apply_embedded_profile(path, pixels);
    RAW_IMAGE *img = NULL;
    q_calloc(img, RAW_IMAGE, 1);
    if (!img || raw_image_set_path(img, path) != 0) {
        raw_image_free(&img);
        pipe_image_free(&pixels);
        return NULL;
    }
    img->width = (uint32_t)width;
    img->height = (uint32_t)height;
    for (int r = 0; r < 3; r++) img->rgb_cam[r][r] = 1.0f;
    img->developed = 1;
    img_fill_facts(img, path);
    *image = pixels;
    return img;
}

// ---- sizes ----

int img_open_size(const char *path, int *width, int *height)
{
    if (!path) return IMG_ERR_ARGS;
    IMG_KIND kind = img_kind_of_path(path);
    if (kind == IMG_KIND_UNKNOWN || kind == IMG_KIND_RAW) return IMG_ERR_KIND;
    if (kind == IMG_KIND_FITS) return img_fits_size(path, width, height);
    if (kind == IMG_KIND_TIFF) {
        FILE *file = fopen(path, "rb");
        if (!file) return IMG_ERR_READ;
        TIFF_INFO info;
        memset(&info, 0, sizeof(info));
        int le = 1, rc = tiff_read_directory(file, &info, &le);
        fclose(file);
        if (rc == IMG_OK) {
            if (width) *width = (int)info.width;
            if (height) *height = (int)info.height;
        }
        tiff_info_free(&info);
        return rc;
    }
    int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_load_bitmap(path);
    al_set_new_bitmap_flags(flags);
    if (!bmp) return IMG_ERR_READ;
    if (width) *width = al_get_bitmap_width(bmp);
    if (height) *height = al_get_bitmap_height(bmp);
    al_destroy_bitmap(bmp);
    return IMG_OK;
}
