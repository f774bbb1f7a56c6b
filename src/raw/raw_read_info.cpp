/* raw_read_info: the header facts of a photograph without decoding it.
 *
 * Sections: the decoder's header, other images and the DNG fallback.
 * One LibRaw record is made and closed per call; nothing is unpacked, so the
 * function is cheap enough for whole folders. Non-RAW images (by extension)
 * that the decoder does not open are answered from the EXIF reader (the
 * pixel size, when it has none, from the picture's own header); a RAW
 * the decoder refuses is answered from the DNG that stands in for it. */
#include "raw_info.h"

#include <cstring>
#include <sys/stat.h>

#include <libraw.h>

#include "q_common.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_dng.h"
#include "raw/raw_exif.h"
#include "raw/raw_int.h"
#include "raw/raw_probe.h"

// ---- the decoder's header ----

static void copy_text(char *field, size_t size, const char *src, size_t src_size)
{
    size_t n = strnlen(src, src_size);
    if (n > size - 1) n = size - 1;
    memcpy(field, src, n);
    field[n] = '\0';
}

static int read_info_direct(const char *path, RAW_INFO *info)
{
    q_check(info, return RAW_ERR_ARGUMENT);
    memset(info, 0, sizeof *info);
    q_check(path, return RAW_ERR_ARGUMENT);
    libraw_data_t *raw = libraw_init(0);
    if (!raw) {
        q_log(LOG_ERR, "cannot initialise the RAW decoder");
        return RAW_ERR_MEMORY;
    }
    RAW_INPUT *input = NULL;
    int e = raw_libraw_open(raw, path, &input);
    if (e != LIBRAW_SUCCESS) {
        /* Every JPEG of a folder passes here first: not an error. */
        q_log(LOG_DEBUG, "%s: %s", path, libraw_strerror(e));
        raw_libraw_close(raw, &input);
        return raw_code_of_open_error(e);
    }
    info->width = raw->sizes.width;
    info->height = raw->sizes.height;
    copy_text(info->make, sizeof info->make, raw->idata.make, sizeof raw->idata.make);
    copy_text(info->model, sizeof info->model, raw->idata.model, sizeof raw->idata.model);
    copy_text(info->lens, sizeof info->lens, raw->lens.Lens, sizeof raw->lens.Lens);
    info->iso = raw->other.iso_speed;
    info->aperture = raw->other.aperture;
    info->shutter = raw->other.shutter;
    info->focal_length = raw->other.focal_len;
    info->capture_time = raw_decoder_capture_time(raw, input, path);
    info->flip = raw->sizes.flip;
    info->camera_known = raw_probe_camera_known(info->make, info->model);
    raw_libraw_close(raw, &input);
    return RAW_OK;
}

// ---- other images and the DNG fallback ----

/* 1 when path is a regular file of no bytes (nothing to read any facts
 * from, whichever reader). */
static int empty_file(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

int raw_read_info(const char *path, RAW_INFO *info)
{
    IMG_KIND kind = img_kind_of_path(path);
    const int fallback = kind == IMG_KIND_UNKNOWN || kind == IMG_KIND_FITS || img_kind_is_raw(kind);
    /* An empty image fails both readers below alike; a folder of thousands
     * of them would otherwise start the decoder twice for each. (A RAW
     * still goes the whole way: a DNG beside it may stand in for it.) */
    if (info && !fallback && empty_file(path)) {
        memset(info, 0, sizeof *info);
        return RAW_ERR_READ;
    }
    int rc = read_info_direct(path, info);
    if (rc == RAW_OK || rc == RAW_ERR_ARGUMENT) return rc;
    if (fallback) {
        char dng[RAW_PATH_SIZE];
        if (!raw_fallback_worth_trying(path, rc) || !raw_dng_find(path, 1, dng, sizeof dng)) return rc;
        return read_info_direct(dng, info);
    }

    memset(info, 0, sizeof *info);
    EXIF_INFO exif;
    int read = raw_exif_read(path, &exif);
    if (read == 0) {
        info->width = exif.pixel_width;
        info->height = exif.pixel_height;
        /* the EXIF reader sizes JPEG, PNG and TIFF headers; WebP, BMP, TGA
         * and PCX (or a header past the bytes it reads) by their own */
        int width = 0, height = 0;
        if ((info->width == 0 || info->height == 0) && img_open_size(path, &width, &height) == IMG_OK &&
            width > 0 && height > 0) {
            info->width = (uint32_t)width;
            info->height = (uint32_t)height;
        }
        copy_text(info->make, sizeof info->make, exif.make, sizeof exif.make);
        copy_text(info->model, sizeof info->model, exif.model, sizeof exif.model);
        copy_text(info->lens, sizeof info->lens, exif.lens_model, sizeof exif.lens_model);
        info->iso = exif.iso;
        info->aperture = exif.aperture;
        info->shutter = exif.shutter;
        info->focal_length = exif.focal_length;
        info->capture_time = exif.capture_time;
        info->flip = img_orientation_flip(path);
    }
    raw_exif_free(&exif);
    return read == 0 ? RAW_OK : RAW_ERR_READ;
}
