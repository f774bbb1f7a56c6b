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
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>
#include <unistd.h>

#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "q_icc.h"
#include "q_log.h"
#include "q_parallel.h"
#include "raw/img_fits.h"
#include "raw/img_int.h"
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
    "the picture is larger than this program opens", /* IMG_ERR_TOO_LARGE */
    "the file is damaged or incomplete",      /* IMG_ERR_DAMAGED */
};

const char *img_open_strerror(int code)
{
    if (code < 0 || code > IMG_ERR_DAMAGED) return "unknown error";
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

ALLEGRO_BITMAP *img_load_bitmap(const char *path, int flags)
{
    if (!path) return NULL;
    /* the bitmap's pixels, 4 bytes each, held for the loader before it
     * asks: Allegro would hand out a bitmap without them and then stop
     * the program on its first lock */
    IMG_DECLARED d;
    if (img_declared(path, img_kind_of_path(path), &d) == IMG_OK &&
        pipe_bitmap_reserve((uint64_t)d.width * d.height * 4) != 0)
        return NULL;
    const int fd = q_file_open_regular(path, NULL);
    if (fd < 0) {
        pipe_bitmap_unreserve();
        return NULL;
    }
    /* the loader reads the descriptor that was checked; closing the file
     * closes it */
    ALLEGRO_FILE *file = al_fopen_fd(fd, "rb");
    if (!file) {
        close(fd);
        pipe_bitmap_unreserve();
        return NULL;
    }
    /* as al_load_bitmap_flags chooses: by content, else by extension */
    const uint64_t mark = pipe_bitmap_mark();
    const char *ident = al_identify_bitmap_f(file);
    if (!ident) ident = strrchr(path, '.');
    ALLEGRO_BITMAP *bitmap = ident ? al_load_bitmap_flags_f(file, ident, flags) : NULL;
    al_fclose(file);
    pipe_bitmap_unreserve();
    if (bitmap && pipe_bitmap_failed_since(mark)) {
        q_log(LOG_ERR, "%s: out of memory for the picture", path);
        al_destroy_bitmap(bitmap);
        bitmap = NULL;
    }
    return bitmap;
}

/* A picture of a kind Allegro's loader reads, its header already checked:
 * refused in words when its bitmap would be larger than Allegro may be
 * given. */
static PIPE_IMAGE *img_load_allegro(const char *path, IMG_KIND kind, int *code, char *why, size_t why_size)
{
    *code = img_allegro_allowed(path, kind, why, why_size);
    if (*code != IMG_OK) return NULL;
    /* in the byte order it is read in, so that its lock allocates nothing */
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_BITMAP *bmp = img_load_bitmap(path, 0);
    al_restore_state(&state);
    if (!bmp) {
        *code = pipe_bitmap_failed_since(mark) ? IMG_ERR_MEMORY : IMG_ERR_READ;
        if (*code == IMG_ERR_MEMORY && why && why_size) snprintf(why, why_size, "out of memory for the picture");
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

/* Steps per channel of the colours img_profile_is_srgb converts (0, 0.2,
 * ..., 1 in each: 216 colours), and how far in linear light one may come
 * back from where it went in: a tenth of a percent of white. (Taken in
 * encoded values, the sRGB toe's slope of 12.92 would make the rounding of
 * a profile's matrix near black count as more than a level.) */
#define SRGB_CHECK_STEPS 6
#define SRGB_CHECK_COLOURS (SRGB_CHECK_STEPS * SRGB_CHECK_STEPS * SRGB_CHECK_STEPS)
#define SRGB_CHECK_TOLERANCE 0.001

static double srgb_decoded(double v)
{
    return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

/* 1 when profile turns colours into what an sRGB decode reads from their
 * values (the sRGB primaries, white and tone curve), whatever its
 * description says: a grid of encoded colours converted from it into
 * Little CMS's own sRGB must come back where it went in. 0 for any other
 * profile, or when the check cannot be made. */
static int img_profile_is_srgb(cmsHPROFILE profile)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return 0;
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGB_FLT, srgb, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(srgb);
    if (!transform) return 0;
    float in[SRGB_CHECK_COLOURS * 3], out[SRGB_CHECK_COLOURS * 3];
    int n = 0;
    for (int r = 0; r < SRGB_CHECK_STEPS; r++)
        for (int g = 0; g < SRGB_CHECK_STEPS; g++)
            for (int b = 0; b < SRGB_CHECK_STEPS; b++, n += 3) {
                in[n] = (float)r / (SRGB_CHECK_STEPS - 1);
                in[n + 1] = (float)g / (SRGB_CHECK_STEPS - 1);
                in[n + 2] = (float)b / (SRGB_CHECK_STEPS - 1);
            }
    cmsDoTransform(transform, in, out, SRGB_CHECK_COLOURS);
    cmsDeleteTransform(transform);
    for (int i = 0; i < SRGB_CHECK_COLOURS * 3; i++)
        if (!(fabs(srgb_decoded(out[i]) - srgb_decoded(in[i])) <= SRGB_CHECK_TOLERANCE)) return 0;
    return 1;
}

/* The transform from the profile embedded in the file at path into linear
 * light with sRGB primaries, both sides three floats a pixel, made with
 * the module's intent and black-point flag and without a cache (so any
 * thread may run it); the profile's description in name (name_size bytes,
 * "" when it has none). NULL when the file has no profile, or one that is
 * not RGB or is sRGB in fact: its values are then read as sRGB; also NULL,
 * with the message, when the transform cannot be made. */
static cmsHTRANSFORM img_profile_transform(const char *path, char *name, size_t name_size)
{
    unsigned char *icc = NULL;
    size_t icc_len = 0;
    if (name_size) name[0] = '\0';
    if (q_icc_from_file(path, &icc, &icc_len) != 1) return NULL;
    cmsHPROFILE src = cmsOpenProfileFromMem(icc, (cmsUInt32Number)icc_len);
    cmsHPROFILE dst = NULL;
    cmsToneCurve *curve = NULL;
    cmsHTRANSFORM transform = NULL;
    if (!src) goto done;
    cmsGetProfileInfoASCII(src, cmsInfoDescription, "en", "US", name, (cmsUInt32Number)name_size);
    /* a profile that is sRGB in fact leaves the values as they were read;
     * one that only says so in its name (a linear "sRGB gamma 1", say) is
     * converted as any other */
    if (cmsGetColorSpace(src) != cmsSigRgbData || img_profile_is_srgb(src)) goto done;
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
        if (!transform) q_log(LOG_ERR, "%s: its embedded profile could not be used, read as sRGB", path);
    }
done:
    if (curve) cmsFreeToneCurve(curve);
    if (dst) cmsCloseProfile(dst);
    if (src) cmsCloseProfile(src);
    free(icc);
    return transform;
}

static void img_apply_profile(const char *path, PIPE_IMAGE *image, int encode)
{
    char name[128];
    if (!path || !image || !image->rgb) return;
    cmsHTRANSFORM transform = img_profile_transform(path, name, sizeof name);
    if (!transform) return;
    IMG_PROFILE_JOB job = {transform, image, encode};
    q_parallel_for(0, image->height, 16, img_profile_rows, &job);
    cmsDeleteTransform(transform);
    q_log(LOG_NOTICE, "%s: converted from its embedded profile, %s", path, name[0] ? name : "unnamed");
}

int img_profile_converts(const char *path)
{
    unsigned char *icc = NULL;
    size_t icc_len = 0;
    if (!path || q_icc_from_file(path, &icc, &icc_len) != 1) return 0;
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc, (cmsUInt32Number)icc_len);
    const int converts = profile && cmsGetColorSpace(profile) == cmsSigRgbData && !img_profile_is_srgb(profile);
    if (profile) cmsCloseProfile(profile);
    free(icc);
    return converts;
}

int img_apply_embedded_profile_bitmap(const char *path, ALLEGRO_BITMAP *bitmap)
{
    char name[128];
    if (!path || !bitmap) return 0;
    const int w = al_get_bitmap_width(bitmap), h = al_get_bitmap_height(bitmap);
    if (w <= 0 || h <= 0) return 0;
    cmsHTRANSFORM transform = img_profile_transform(path, name, sizeof name);
    if (!transform) return 0;
    float *row = NULL;
    q_calloc(row, float, (size_t)w * 3);
    ALLEGRO_LOCKED_REGION *lock =
        row ? al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE) : NULL;
    if (lock) {
        for (int y = 0; y < h; y++) {
            unsigned char *px = (unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch;
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) row[x * 3 + c] = px[x * 4 + c] / 255.0f;
            cmsDoTransform(transform, row, row, (cmsUInt32Number)w);
            /* encoded for the screen as pipe_output_bitmap encodes the
             * loupe's and the export's pixels; alpha is kept */
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++)
                    px[x * 4 + c] = (unsigned char)(int)(pipe_output_srgb_encode(row[x * 3 + c]) * 255.0f + 0.5f);
        }
        al_unlock_bitmap(bitmap);
    }
    free(row);
    cmsDeleteTransform(transform);
    if (!lock) return 0;
    q_log(LOG_DEBUG, "%s: thumbnail converted from its embedded profile, %s", path, name[0] ? name : "unnamed");
    return 1;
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

/* A new record of a non-RAW picture of width x height at path; NULL
 * without memory or for a path too long (the code in *code). */
static RAW_IMAGE *img_record(const char *path, IMG_KIND kind, uint32_t width, uint32_t height, int *code)
{
    RAW_IMAGE *img = NULL;
    q_calloc(img, RAW_IMAGE, 1);
    if (!img) {
        *code = IMG_ERR_MEMORY;
        return NULL;
    }
    if (raw_image_set_path(img, path) != 0) {
        *code = IMG_ERR_ARGS;
        raw_image_free(&img);
        return NULL;
    }
    img->width = width;
    img->height = height;
    for (int r = 0; r < 3; r++) img->rgb_cam[r][r] = 1.0f;
    img->developed = kind == IMG_KIND_FITS ? 0 : 1;
    img_fill_facts(img, path);
    return img;
}

RAW_IMAGE *img_open_why(const char *path, PIPE_IMAGE **image, int *code, char *why, size_t why_size)
{
    int rc = IMG_ERR_ARGS, is_float = 0;
    IMG_KIND kind = path ? img_kind_of_path(path) : IMG_KIND_UNKNOWN;
    PIPE_IMAGE *pixels = NULL;
    RAW_IMAGE *img = NULL;
    uint32_t width = 0, height = 0;
    if (why && why_size) why[0] = '\0';
    if (!path || !image) goto fail;
    rc = IMG_ERR_KIND;
    if (kind == IMG_KIND_UNKNOWN || kind == IMG_KIND_RAW) goto fail;
    /* a file of another kind under the name says so, before any reader
     * takes its bytes for a damaged picture of its kind */
    if (img_refuse_other_kind(path, kind, why, why_size) != IMG_OK) goto fail;
    /* the header's size against the cap and the file before any reader
     * allocates for it (the JPEG decoder checks its own; the TIFF and FITS
     * readers check their data too) */
    if (kind != IMG_KIND_JPEG) {
        rc = img_check_size(path, kind, &width, &height, why, why_size);
        if (rc != IMG_OK) goto fail;
    }
    if (kind == IMG_KIND_TIFF) {
        pixels = read_tiff_why(path, &rc, &is_float, why, why_size);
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
    } else if (kind == IMG_KIND_JPEG) {
        pixels = img_jpeg_read(path, &rc, why, why_size);
    } else if (kind == IMG_KIND_PNG) {
        /* the program's row reader at the picture's own size gives the
         * pixels Allegro's loader gives, without its whole bitmap first */
        pixels = img_png_reduced(path, width > height ? width : height, NULL, NULL, &rc, why, why_size);
    } else if (kind == IMG_KIND_WEBP) {
        /* through libwebp, which refuses an animation in words; a file
         * it does not take for a WebP at all through Allegro */
        pixels = img_webp_read(path, &rc, why, why_size);
        if (!pixels && rc == IMG_ERR_KIND) pixels = img_load_allegro(path, kind, &rc, why, why_size);
    } else if (kind == IMG_KIND_BMP || kind == IMG_KIND_TGA || kind == IMG_KIND_PCX) {
        /* the layouts the program's reader knows through it, others
         * through Allegro */
        pixels = img_rows_read(path, kind, 0, NULL, NULL, &rc, why, why_size);
        if (!pixels && rc == IMG_ERR_KIND) pixels = img_load_allegro(path, kind, &rc, why, why_size);
    } else {
        pixels = img_load_allegro(path, kind, &rc, why, why_size);
    }
    if (!pixels) goto fail;
    /* float samples were taken as they are: unclamped through the profile */
    if (is_float)
        img_apply_embedded_profile_raw_values(path, pixels);
    else
        apply_embedded_profile(path, pixels);
    img = img_record(path, kind, pixels->width, pixels->height, &rc);
    if (!img) goto fail;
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

RAW_IMAGE *img_open(const char *path, PIPE_IMAGE **image, int *code)
{
    return img_open_why(path, image, code, NULL, 0);
}

RAW_IMAGE *img_open_reduced(const char *path, unsigned edge, PIPE_IMAGE **image, int *code, char *why,
                            size_t why_size)
{
    int rc = IMG_ERR_ARGS, is_float = 0;
    uint32_t width = 0, height = 0;
    PIPE_IMAGE *pixels = NULL;
    if (why && why_size) why[0] = '\0';
    const IMG_KIND kind = path ? img_kind_of_path(path) : IMG_KIND_UNKNOWN;
    if (path && image && edge >= 1 && edge <= INT32_MAX && kind != IMG_KIND_UNKNOWN && kind != IMG_KIND_RAW &&
        kind != IMG_KIND_FITS && img_refuse_other_kind(path, kind, why, why_size) != IMG_OK) {
        /* a file of another kind under the name: no picture of it at all */
        rc = IMG_ERR_KIND;
    } else if (path && image && edge >= 1 && edge <= INT32_MAX) {
        if (kind == IMG_KIND_JPEG)
            pixels = img_jpeg_reduced(path, edge, &width, &height, &rc, why, why_size);
        else if (kind == IMG_KIND_PNG)
            pixels = img_png_reduced(path, edge, &width, &height, &rc, why, why_size);
        else if (kind == IMG_KIND_TIFF)
            pixels = read_tiff_reduced(path, edge, &width, &height, &rc, &is_float, why, why_size);
        else if (kind == IMG_KIND_WEBP)
            pixels = img_webp_reduced(path, edge, &width, &height, &rc, why, why_size);
        else if (kind == IMG_KIND_BMP || kind == IMG_KIND_TGA || kind == IMG_KIND_PCX)
            pixels = img_rows_read(path, kind, edge, &width, &height, &rc, why, why_size);
        else
            rc = IMG_ERR_KIND;
    }
    RAW_IMAGE *img = NULL;
    if (pixels) {
        if (is_float)
            img_apply_embedded_profile_raw_values(path, pixels);
        else
            apply_embedded_profile(path, pixels);
        img = img_record(path, kind, width, height, &rc);
        if (img) {
            *image = pixels;
            rc = IMG_OK;
        } else {
            pipe_image_free(&pixels);
        }
    }
    if (code) *code = rc;
    return img;
}

RAW_IMAGE *img_open_jpeg_reduced(const char *path, unsigned edge, PIPE_IMAGE **image)
{
    if (!path || img_kind_of_path(path) != IMG_KIND_JPEG) return NULL;
    return img_open_reduced(path, edge, image, NULL, NULL, 0);
}

// ---- sizes ----

int img_open_size(const char *path, int *width, int *height)
{
    if (!path) return IMG_ERR_ARGS;
    IMG_KIND kind = img_kind_of_path(path);
    if (kind == IMG_KIND_UNKNOWN || kind == IMG_KIND_RAW) return IMG_ERR_KIND;
    IMG_DECLARED d;
    int rc = img_declared(path, kind, &d);
    if (rc != IMG_OK) return rc;
    if (width) *width = (int)d.width;
    if (height) *height = (int)d.height;
    return IMG_OK;
}
