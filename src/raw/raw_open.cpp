/* raw_open: decoding one camera RAW into a RAW_IMAGE through LibRaw, and its
 * colour facts without unpacking.
 *
 * Sections: result codes, the decoder's input, small helpers, colour,
 * black levels, one decode, opening with the DNG fallback, colour facts.
 *
 * Each call makes its own LibRaw record (no flags; one callback, which
 * notes the EXIF capture time in that call's own input) and closes it
 * before returning, so any number of threads may decode at once; the only
 * shared thing reached is the DNG cache, which locks itself. A failed open
 * frees everything it took and returns no partial image. Never writes the
 * photograph. */
#include "raw/raw.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libraw.h>

#include "camera/camera_profile.h"
#include "pipe/pipe_sensor.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_room.h"
#include "raw/raw_dng.h"
#include "raw/raw_exif.h"
#include "raw/raw_int.h"
#include "raw/raw_probe.h"

// ---- result codes ----

/* One line per code, its text beside it. */
static const char *const raw_code_texts[] = {
    "no error",                                          /* RAW_OK */
    "bad argument",                                      /* RAW_ERR_ARGUMENT */
    "the file could not be read",                        /* RAW_ERR_READ */
    "this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or "
    "set a DNG converter in Settings",                   /* RAW_ERR_UNSUPPORTED */
    "the sensor data could not be unpacked",             /* RAW_ERR_UNPACK */
    "this sensor is not a colour filter array, which is not supported yet", /* RAW_ERR_NOT_CFA */
    "out of memory",                                     /* RAW_ERR_MEMORY */
    "the file is damaged or incomplete",                 /* RAW_ERR_DAMAGED */
    "the photograph has no embedded preview",            /* RAW_ERR_NO_PREVIEW */
};

const char *raw_open_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof raw_code_texts / sizeof raw_code_texts[0])) return "unknown error";
    return raw_code_texts[code];
}

const char *raw_decoder_version(void)
{
    return libraw_version();
}

// ---- the decoder's input ----

/* What LibRaw reads: the descriptor q_file_open_regular opened and
 * checked, through stdio, as LibRaw's own stream for large files reads a
 * file it opened by name; the name is only told (LibRaw's messages, and
 * the companion files some cameras keep beside it). Reads as much as the
 * decoder asks for at a time, so a RAW of any size costs no copy of it. */
class RAW_INPUT : public LibRaw_abstract_datastream {
public:
    RAW_INPUT(FILE *file, const char *path, INT64 size) : file_(file), path_(path), size_(size) {}
    ~RAW_INPUT() override
    {
        if (file_) fclose(file_);
    }
    int valid() override { return file_ != NULL; }
    int read(void *ptr, size_t size, size_t nmemb) override { return (int)fread(ptr, size, nmemb, file_); }
    int seek(INT64 offset, int whence) override { return fseeko(file_, (off_t)offset, whence); }
    INT64 tell() override { return (INT64)ftello(file_); }
    INT64 size() override { return size_; }
    int get_char() override { return getc_unlocked(file_); }
    char *gets(char *text, int size) override { return fgets(text, size, file_); }
    int scanf_one(const char *format, void *value) override { return fscanf(file_, format, value); }
    int eof() override { return feof(file_); }
    void *make_jas_stream() override { return NULL; } /* no JPEG 2000 RAWs here */
    const char *fname() override { return path_.c_str(); }

    /* the capture times met while the decoder read the header, as clock
     * readings: EXIF DateTimeOriginal and DateTimeDigitized and the TIFF
     * DateTime; 0 until met (exif_date_seen) */
    int64_t date_original = 0, date_digitized = 0, date_time = 0;

private:
    FILE *file_;
    std::string path_;
    INT64 size_;
};

static void (*open_hook)(const char *path, void *user);
static void *open_hook_user;

void _raw_libraw_set_open_hook(void (*fn)(const char *path, void *user), void *user)
{
    open_hook = fn;
    open_hook_user = user;
}

/* Where LibRaw met a tag, in bits 16 to 19 of what it hands over: the
 * directory of a Panasonic raw file (an RW2's first), whose TIFF tags
 * mean what they say. The other values there mark maker notes and the
 * like, whose tags mean other things. */
#define TAG_SPACE_PANASONIC_RAW 0x30000

/* LibRaw's handler of the tags it meets: keeps the first DateTimeOriginal,
 * DateTimeDigitized and DateTime of the file's EXIF or TIFF directories
 * (the high bits of tag say where LibRaw met it: none or a directory number
 * from bit 20 on, or the Panasonic raw directory). The first DateTime met
 * is the first directory's: the decoder walks the directories in the
 * file's order. The stream stands at the tag's value and is put back
 * after. */
static void exif_date_seen(void *context, int tag, int type, int len, unsigned int, void *ifp, INT64)
{
    RAW_INPUT *input = (RAW_INPUT *)context;
    const int number = tag & 0xffff, space = tag & 0xf0000;
    if (!input || !ifp || type != 2 || len < 19 || (space != 0 && space != TAG_SPACE_PANASONIC_RAW)) return;
    int64_t *slot = number == 36867   ? &input->date_original
                    : number == 36868 ? &input->date_digitized
                    : number == 306   ? &input->date_time
                                      : NULL;
    if (!slot || *slot) return;
    LibRaw_abstract_datastream *stream = (LibRaw_abstract_datastream *)ifp;
    char text[20] = "";
    const INT64 at = stream->tell();
    if (stream->read(text, 1, 19) == 19) *slot = raw_exif_date_clock(text);
    stream->seek(at, SEEK_SET);
}

int raw_libraw_open(libraw_data_t *raw, const char *path, RAW_INPUT **input)
{
    if (input) *input = NULL;
    if (!raw || !path || !input || !raw->parent_class) return LIBRAW_IO_ERROR;
    struct stat st;
    const int fd = q_file_open_regular(path, &st);
    if (fd < 0) return LIBRAW_IO_ERROR;
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return LIBRAW_IO_ERROR;
    }
    *input = new (std::nothrow) RAW_INPUT(file, path, (INT64)st.st_size);
    if (!*input) {
        fclose(file);
        return LIBRAW_UNSUFFICIENT_MEMORY;
    }
    if (open_hook) open_hook(path, open_hook_user);
    libraw_set_exifparser_handler(raw, exif_date_seen, *input);
    /* the file checked is the file read: whatever the name stands for by
     * now (another file, a named pipe) is never opened */
    return ((LibRaw *)raw->parent_class)->open_datastream(*input);
}

void raw_libraw_close(libraw_data_t *raw, RAW_INPUT **input)
{
    /* the decoder first: it may still hold the input */
    if (raw) libraw_close(raw);
    if (input) {
        delete *input;
        *input = NULL;
    }
}

int raw_code_of_open_error(int libraw_error)
{
    if (libraw_error == LIBRAW_FILE_UNSUPPORTED) return RAW_ERR_UNSUPPORTED;
    /* the decoder ran short of memory: nothing is wrong with the file */
    if (libraw_error == LIBRAW_UNSUFFICIENT_MEMORY) return RAW_ERR_MEMORY;
    /* an input/output error here is also a missing or unreadable file */
    if (libraw_error == LIBRAW_DATA_ERROR) return RAW_ERR_DAMAGED;
    return RAW_ERR_READ;
}

/* 1 when a LibRaw error of a file already open means that it ends early or
 * holds corrupt data. */
static int raw_error_is_damage(int libraw_error)
{
    return libraw_error == LIBRAW_IO_ERROR || libraw_error == LIBRAW_DATA_ERROR;
}

int raw_fallback_worth_trying(const char *path, int code)
{
    if (!path) return 0;
    if (code == RAW_ERR_UNSUPPORTED || code == RAW_ERR_UNPACK || code == RAW_ERR_DAMAGED ||
        code == RAW_ERR_NO_PREVIEW)
        return 1;
    if (code != RAW_ERR_READ) return 0;
    /* The decoder said "cannot read": only a file we can read ourselves is
     * worth a DNG (the decoder then choked on its content); a missing file
     * or one refused by permissions or the disk keeps its code. */
    FILE *f = q_file_fopen_regular(path, NULL); /* never a pipe or a device */
    if (!f) return 0;
    unsigned char byte;
    size_t got = fread(&byte, 1, 1, f);
    int failed = ferror(f);
    fclose(f);
    return got == 1 && !failed;
}

// ---- small helpers ----

/* 1 when the file at path is a CIFF heap ("HEAPCCDR" after the byte order
 * and the heap's offset), the container LibRaw reads a CRW's facts from. */
static int is_ciff(const char *path)
{
    FILE *f = q_file_fopen_regular(path, NULL);
    if (!f) return 0;
    unsigned char head[14];
    const size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    return got == sizeof head && memcmp(head + 6, "HEAPCCDR", 8) == 0;
}

int64_t raw_decoder_capture_time(const libraw_data_t *raw, const RAW_INPUT *input, const char *path)
{
    if (!raw) return 0;
    /* the date texts themselves, met by exif_date_seen while the record
     * read the header; DateTime (when the file was last written, which a
     * camera writes as it takes the picture) after the EXIF dates */
    if (input && input->date_original) return input->date_original;
    if (input && input->date_digitized) return input->date_digitized;
    if (input && input->date_time) return input->date_time;
    if (raw->other.timestamp <= 0) return 0;
    const int64_t stamp = (int64_t)raw->other.timestamp;
    /* a CRW's time is the camera's clock reading counted as UTC: the clock
     * itself */
    if (path && is_ciff(path)) return stamp;
    /* Last, the decoder's own reading of a date kept in no TIFF text (the
     * header of a format of its own): it is the reading taken as local time
     * (mktime), turned back here, which is right except in an hour the
     * computer's zone skips, where mktime has already moved it. Nothing
     * else of such a file tells its time. */
    return raw_exif_clock_of_moment(stamp);
}

/* Copies a decoder text array (which may lack a NUL within src_size) into a
 * RAW_IMAGE text field; an empty source leaves the field empty. */
static void set_text_n(char *field, size_t size, const char *src, size_t src_size)
{
    char buffer[1024];
    size_t n = strnlen(src, src_size);
    if (n >= sizeof buffer) n = sizeof buffer - 1;
    memcpy(buffer, src, n);
    buffer[n] = '\0';
    if (n) raw_image_set_text(field, size, buffer);
}
#define SET_TEXT(field, src) set_text_n((field), sizeof(field), (src), sizeof(src))

/* The decoder's CFA code is read in visible-area coordinates (its site (0,0)
 * is the first visible site). The record's code is read at (row + row_shift,
 * col + col_shift); this moves the tile by the margins' parity so that both
 * name the same colour for every visible site. `rows` may be any margin:
 * the masked-strip probe wants the code in whole-frame coordinates. */
static uint32_t filters_moved(uint32_t filters, uint32_t rows, uint32_t cols)
{
    uint32_t k = 4 * (rows & 7); /* four bits per tile row */
    uint32_t f = k ? (filters << k) | (filters >> (32 - k)) : filters;
    if (cols & 1) f = ((f & 0x33333333u) << 2) | ((f >> 2) & 0x33333333u);
    return f;
}

// ---- colour ----

static int all_zero(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (v[i] != 0.0f) return 0;
    return 1;
}

/* LibRaw 0.20 keeps a DNG's ColorMatrix tags in dng_color and leaves cam_xyz
 * zero. Takes the D65 one (EXIF light source 21) when present, else the
 * matrix of the other slot that has one. 1 when a matrix was found. */
static int dng_matrix(const libraw_data_t *raw, float cam_xyz[3][3])
{
    int pick = -1;
    for (int k = 0; k < 2; k++) {
        const libraw_dng_color_t *d = &raw->color.dng_color[k];
        if (all_zero(&d->colormatrix[0][0], 9)) continue;
        if (pick < 0 || d->illuminant == 21) pick = k;
    }
    if (pick < 0) return 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) cam_xyz[i][j] = raw->color.dng_color[pick].colormatrix[i][j];
    return 1;
}

/* Multipliers, matrices and the body's camera profile. */
static void fill_colour(RAW_IMAGE *img, const libraw_data_t *raw)
{
    for (int c = 0; c < 4; c++) img->cam_mul[c] = raw->color.cam_mul[c];
    if ((img->cam_mul[0] <= 0 || img->cam_mul[1] <= 0 || img->cam_mul[2] <= 0) && raw->color.pre_mul[0] > 0 &&
        raw->color.pre_mul[1] > 0 && raw->color.pre_mul[2] > 0) {
        for (int c = 0; c < 4; c++) img->cam_mul[c] = raw->color.pre_mul[c];
        img->wb_daylight = 1;
        q_log(LOG_NOTICE, "%s: no as shot white balance, using daylight", img->file_name);
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) img->rgb_cam[i][j] = raw->color.rgb_cam[i][j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) img->cam_xyz[i][j] = raw->color.cam_xyz[i][j];
    if (all_zero(&img->cam_xyz[0][0], 9)) dng_matrix(raw, img->cam_xyz);
    apply_color_profile(img);
}

// ---- black levels ----

/* black[c] = cblack[c] + black; a per-position pattern the decoder left in
 * cblack[6..] (LibRaw 0.20 does so for a DNG BlackLevel with a repeat) is
 * added per CFA colour as the mean of its positions. Returns the decoder's
 * common black: black plus the smallest pattern value. */
static float decoder_black(RAW_IMAGE *img, const libraw_data_t *raw, uint32_t visible_filters)
{
    const unsigned *cb = raw->color.cblack;
    for (int c = 0; c < 4; c++) img->black[c] = (float)cb[c] + (float)raw->color.black;
    float common = (float)raw->color.black;
    uint32_t ph = cb[4], pw = cb[5];
    if (!ph || !pw || ph > 64 || pw > 64 || 6 + ph * pw > LIBRAW_CBLACK_SIZE) return common;
    double sum[4] = {0, 0, 0, 0};
    int n[4] = {0, 0, 0, 0};
    unsigned least = cb[6];
    /* Two periods of the pattern and of the 2x2 colour tile cover every
     * pairing of pattern position and colour. */
    for (uint32_t r = 0; r < 2 * ph; r++) {
        for (uint32_t c = 0; c < 2 * pw; c++) {
            unsigned v = cb[6 + (r % ph) * pw + (c % pw)];
            uint32_t colour = (visible_filters >> ((((r * 2) & 14) | (c & 1)) * 2)) & 3;
            sum[colour] += v;
            n[colour]++;
            if (v < least) least = v;
        }
    }
    for (int c = 0; c < 4; c++)
        if (n[c]) img->black[c] += (float)(sum[c] / n[c]);
    return common + (float)least;
}

static void fill_black_levels(RAW_IMAGE *img, const libraw_data_t *raw, uint32_t visible_filters)
{
    float common = decoder_black(img, raw, visible_filters);
    img->black_measured = 0;
    if (common >= 1.0f) return;
    const libraw_image_sizes_t *s = &raw->sizes;
    float black[4];
    if (raw_probe_estimate_black(raw->rawdata.raw_image, s->raw_pitch / 2, s->raw_width, s->raw_height,
                                 s->left_margin, s->top_margin, s->width, s->height,
                                 filters_moved(visible_filters, s->top_margin, s->left_margin), black)) {
        memcpy(img->black, black, sizeof black);
        img->black_measured = 1;
        q_log(LOG_NOTICE,
              "%s: the decoder has no black level for this body, measured %.1f %.1f %.1f %.1f from the "
              "masked border",
              img->model, black[0], black[1], black[2], black[3]);
    } else {
        q_log(LOG_WARNING,
              "%s: no black level and no masked border to measure one from, the preview will have lifted "
              "shadows",
              img->model);
    }
}

// ---- one decode ----

/* The facts of the open decoder record that need no sensor data. */
static void fill_facts(RAW_IMAGE *img, const libraw_data_t *raw, const RAW_INPUT *input, const char *path)
{
    SET_TEXT(img->make, raw->idata.make);
    SET_TEXT(img->model, raw->idata.model);
    SET_TEXT(img->lens, raw->lens.Lens);
    img->iso = raw->other.iso_speed;
    img->aperture = raw->other.aperture;
    img->shutter = raw->other.shutter;
    img->focal_length = raw->other.focal_len;
    img->capture_time = raw_decoder_capture_time(raw, input, path);
    img->flip = raw->sizes.flip;
    img->camera_known = raw_probe_camera_known(img->make, img->model);
    SET_TEXT(img->software, raw->idata.software);
    SET_TEXT(img->artist, raw->other.artist);
    SET_TEXT(img->description, raw->other.desc);

    EXIF_INFO exif;
    int32_t exif_program = 0, exif_metering = 0;
    if (raw_exif_read(path, &exif) == 0) {
        raw_image_set_text(img->copyright, sizeof img->copyright, exif.copyright);
        img->picture_style = exif.picture_style;
        exif_program = exif.exposure_program;
        exif_metering = exif.metering_mode;
    }
    raw_exif_free(&exif);

    SET_TEXT(img->body_serial, raw->shootinginfo.BodySerial);
    SET_TEXT(img->lens_make, raw->lens.LensMake);
    SET_TEXT(img->lens_serial, raw->lens.LensSerial);
    img->lens_min_focal = raw->lens.MinFocal;
    img->lens_max_focal = raw->lens.MaxFocal;
    /* EXIF codes: the file's own EXIF first; the decoder's shooting info
     * holds a Canon body's maker-note codes, translated here */
    img->exposure_program = exif_program > 0 ? exif_program : raw->shootinginfo.ExposureProgram;
    img->metering_mode = exif_metering > 0 ? exif_metering : raw->shootinginfo.MeteringMode;
    if (exif_metering <= 0 && strncasecmp(img->make, "Canon", 5) == 0) {
        static const int32_t from_canon[6] = {0, 3, 1, 5, 6, 2}; /* default, spot, average, evaluative, partial,
                                                                    centre weighted */
        const int32_t m = raw->shootinginfo.MeteringMode;
        img->metering_mode = m >= 0 && m <= 5 ? from_canon[m] : 0;
    }
    img->exposure_mode = raw->shootinginfo.ExposureMode;
    img->shot_order = raw->other.shot_order;

    const libraw_gps_info_t *g = &raw->other.parsed_gps;
    img->has_gps = 0;
    if (g->gpsparsed) {
        double lat = g->latitude[0] + g->latitude[1] / 60.0 + g->latitude[2] / 3600.0;
        double lon = g->longitude[0] + g->longitude[1] / 60.0 + g->longitude[2] / 3600.0;
        if (lat != 0.0 || lon != 0.0) {
            if (g->latref == 'S' || g->latref == 's') lat = -lat;
            if (g->longref == 'W' || g->longref == 'w') lon = -lon;
            img->latitude = lat;
            img->longitude = lon;
            img->altitude = g->altref == 1 ? -(double)g->altitude : (double)g->altitude;
            img->has_gps = 1;
        }
    }
}

/* One decode of the file at path. own_path is the photograph the user
 * opened (path itself, or the RAW a DNG stands in for): the record's path,
 * file name and log lines name it. NULL with *code on failure. */
static RAW_IMAGE *open_direct(const char *path, const char *own_path, int *code)
{
    RAW_IMAGE *img = NULL;
    libraw_data_t *raw = NULL;
    RAW_INPUT *input = NULL;
    uint32_t visible_filters = 0;
    q_check(path && own_path, *code = RAW_ERR_ARGUMENT; return NULL);

    raw = libraw_init(0);
    if (!raw) {
        q_log(LOG_ERR, "cannot initialise the RAW decoder");
        *code = RAW_ERR_MEMORY;
        return NULL;
    }
    int e = raw_libraw_open(raw, path, &input);
    if (e != LIBRAW_SUCCESS) {
        q_log(LOG_ERR, "%s: %s", path, libraw_strerror(e));
        *code = raw_code_of_open_error(e);
        goto fail;
    }
    e = libraw_unpack(raw);
    if (e != LIBRAW_SUCCESS) {
        q_log(LOG_ERR, "%s: unpack failed: %s", path, libraw_strerror(e));
        *code = e == LIBRAW_UNSUFFICIENT_MEMORY ? RAW_ERR_MEMORY
                : raw_error_is_damage(e)         ? RAW_ERR_DAMAGED
                                                 : RAW_ERR_UNPACK;
        goto fail;
    }
    if (!raw->rawdata.raw_image) {
        q_log(LOG_ERR, "%s: not a colour filter array sensor, unsupported for now", path);
        *code = RAW_ERR_NOT_CFA;
        goto fail;
    }
    /* X-Trans (9), Leaf (1) and other codes below 1000 are not a 2x2
     * repeat: read through the 8x2 tile code they would get wrong colours. */
    if (raw->idata.filters < 1000) {
        q_log(LOG_ERR, "%s: colour filter pattern %u is not a 2x2 repeat, unsupported for now", path,
              raw->idata.filters);
        *code = RAW_ERR_NOT_CFA;
        goto fail;
    }

    q_calloc(img, RAW_IMAGE, 1);
    if (!img) {
        *code = RAW_ERR_MEMORY;
        goto fail;
    }
    if (raw_image_set_path(img, own_path) != 0) {
        *code = RAW_ERR_ARGUMENT;
        goto fail;
    }
    img->width = raw->sizes.width & ~1u;
    img->height = raw->sizes.height & ~1u;
    if (!img->width || !img->height) {
        q_log(LOG_ERR, "%s: visible area is %ux%u, nothing to decode", own_path, (unsigned)raw->sizes.width,
              (unsigned)raw->sizes.height);
        *code = RAW_ERR_UNSUPPORTED;
        goto fail;
    }
    {
        const libraw_image_sizes_t *s = &raw->sizes;
        uint32_t pitch = s->raw_pitch / 2;
        if (pitch < s->raw_width || (uint64_t)s->left_margin + img->width > s->raw_width ||
            (uint64_t)s->top_margin + img->height > s->raw_height) {
            q_log(LOG_ERR, "%s: unpack failed: the visible area lies outside the sensor frame", path);
            *code = RAW_ERR_UNPACK;
            goto fail;
        }
    }
    visible_filters = raw->idata.filters;
    img->row_shift = raw->sizes.top_margin & 1;
    img->col_shift = raw->sizes.left_margin & 1;
    img->filters = filters_moved(visible_filters, img->row_shift, img->col_shift);
    memcpy(img->cfa_letters, raw->idata.cdesc, 4);
    img->cfa_letters[4] = '\0';
    img->white = (float)raw->color.maximum;
    /* Sites that are not square (the Kodak DC120's are half again as wide
     * as high): the develop stretches the picture to square pixels. */
    if (raw->sizes.pixel_aspect >= 0.25 && raw->sizes.pixel_aspect <= 4.0 &&
        fabs(raw->sizes.pixel_aspect - 1.0) > 1e-6)
        img->pixel_aspect = (float)raw->sizes.pixel_aspect;

    fill_facts(img, raw, input, path);
    fill_colour(img, raw);
    fill_black_levels(img, raw, visible_filters);

    /* copy_visible_area */
    img->bayer = (uint16_t *)q_room_calloc((size_t)img->width * img->height, sizeof(uint16_t));
    if (!img->bayer) {
        q_log(LOG_ERR, "%s: out of memory for the sensor data of %ux%u", own_path, img->width, img->height);
        *code = RAW_ERR_MEMORY;
        goto fail;
    }
    {
        const libraw_image_sizes_t *s = &raw->sizes;
        size_t pitch = s->raw_pitch / 2;
        for (uint32_t i = 0; i < img->height; i++) {
            const uint16_t *src = raw->rawdata.raw_image + (size_t)(s->top_margin + i) * pitch + s->left_margin;
            memcpy(img->bayer + (size_t)i * img->width, src, (size_t)img->width * sizeof(uint16_t));
        }
    }
    raw_libraw_close(raw, &input);
    q_log(LOG_NOTICE, "%s: %s %s, %ux%u, ISO %.0f, %s%s%s%s", img->file_name, img->make, img->model, img->width,
          img->height, img->iso, img->cfa_letters, img->camera_known ? "" : " (camera not in the decoder's list)",
          img->profile_name[0] ? ", colour profile " : "", img->profile_name);
    *code = RAW_OK;
    return img;

fail:
    raw_image_free(&img);
    raw_libraw_close(raw, &input);
    return NULL;
}

// ---- opening with the DNG fallback ----

RAW_IMAGE *raw_open(const char *path, int *code)
{
    int rc = RAW_OK;
    RAW_IMAGE *img = NULL;
    q_check(path, if (code) *code = RAW_ERR_ARGUMENT; return NULL);
    img = open_direct(path, path, &rc);
    if (!img) {
        char dng[RAW_PATH_SIZE];
        int first = rc;
        if (!raw_fallback_worth_trying(path, rc)) goto done;
        if (!raw_dng_find(path, 1, dng, sizeof dng)) {
            /* a damaged file says so; only what the decoder cannot read
             * gets the advice to put a DNG beside it */
            if (rc != RAW_ERR_DAMAGED) rc = RAW_ERR_UNSUPPORTED;
            goto done;
        }
        img = open_direct(dng, path, &rc);
        if (!img) {
            rc = first;
            goto done;
        }
        img->from_dng = 1;
    }
    if (st_noise_floor_measure(img, img->noise_floor) != 0)
        q_log(LOG_INFO, "%s: no noise floor measured", img->file_name);
    if (st_banding_measure(img, &img->banding_rows, &img->banding_cols) != 0)
        q_log(LOG_INFO, "%s: no banding measured", img->file_name);
    rc = RAW_OK;
done:
    if (code) *code = rc;
    return img;
}

// ---- colour facts ----

static int read_colour_direct(const char *path, const char *own_path, float cam_mul[4], float cam_xyz[9])
{
    int rc = RAW_OK;
    RAW_IMAGE *img = NULL;
    RAW_INPUT *input = NULL;
    libraw_data_t *raw = libraw_init(0);
    if (!raw) {
        q_log(LOG_ERR, "cannot initialise the RAW decoder");
        return RAW_ERR_MEMORY;
    }
    int e = raw_libraw_open(raw, path, &input);
    if (e != LIBRAW_SUCCESS) {
        q_log(LOG_ERR, "%s: %s", path, libraw_strerror(e));
        rc = raw_code_of_open_error(e);
        goto done;
    }
    q_calloc(img, RAW_IMAGE, 1);
    if (!img) {
        rc = RAW_ERR_MEMORY;
        goto done;
    }
    SET_TEXT(img->make, raw->idata.make);
    SET_TEXT(img->model, raw->idata.model);
    raw_image_set_text(img->file_name, sizeof img->file_name, platform_basename(own_path));
    fill_colour(img, raw);
    memcpy(cam_mul, img->cam_mul, 4 * sizeof(float));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) cam_xyz[i * 3 + j] = img->cam_xyz[i][j];
done:
    raw_image_free(&img);
    raw_libraw_close(raw, &input);
    return rc;
}

int raw_read_colour(const char *path, float cam_mul[4], float cam_xyz[9])
{
    q_check(path && cam_mul && cam_xyz, return RAW_ERR_ARGUMENT);
    memset(cam_mul, 0, 4 * sizeof(float));
    memset(cam_xyz, 0, 9 * sizeof(float));
    int rc = read_colour_direct(path, path, cam_mul, cam_xyz);
    if (rc == RAW_OK) return rc;
    if (rc == RAW_ERR_UNSUPPORTED || rc == RAW_ERR_UNPACK || rc == RAW_ERR_READ || rc == RAW_ERR_DAMAGED) {
        char dng[RAW_PATH_SIZE];
        if (!raw_fallback_worth_trying(path, rc) || !raw_dng_find(path, 1, dng, sizeof dng)) return rc;
        return read_colour_direct(dng, path, cam_mul, cam_xyz);
    }
    return RAW_ERR_MEMORY;
}
