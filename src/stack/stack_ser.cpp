/* stack_ser: the frames of a SER file as a stack source. A SER file is a
 * 178-byte header (little-endian integers: layout, size, depth, frame
 * count, three 40-byte texts, two times) followed by uncompressed frames
 * of 8- or 16-bit samples; anything after the last counted frame (a
 * trailer of time stamps) is ignored. Frames are read by index, as a
 * developed image (Bayer frames demosaiced with the source's choice,
 * monochrome and colour frames scaled to 0..1) or, for Bayer frames, as a
 * RAW_IMAGE mosaic for calibration.
 *
 *   opening             ser_open_file, ser_header, stack_source_ser
 *   reading frames      read_frame, ser_mosaic, ser_read_raw, ser_read
 *
 * The source owns its SER record: the open file and the buffer of the last
 * frame read. A source is used by one thread at a time. Sizes read from
 * the header are bounded before anything is allocated, and every offset
 * is computed in 64 bits; a truncated file opens with the whole frames it
 * holds. Nothing here writes a file. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pipe/pipe_develop.h"
#include "q_common.h"
#include "q_files.h"
#include "raw/raw_exif.h"
#include "stack/stack_int.h"

#define SER_HEADER 178                      /* bytes before the first frame */
#define SER_MAX_FRAMES 100000               /* frames a source holds at most */
#define SER_IMAGE_LIMIT 0x60000000ull       /* bytes of one frame's developed image at most */
#define SER_TICKS_1970 621355968000000000LL /* 100 ns ticks from year 1 to 1970 */
#define SER_TEXT 40                         /* bytes of a header text */
#define SER_ORDER_ROWS 64                   /* rows the byte-order test reads */

/* The reader's record: the source's private data. */
struct SER {
    ALLEGRO_FILE *file;           /* the open SER file */
    char *path;                   /* copy of the path */
    uint32_t width, height;       /* frame size, 2..65535 */
    uint32_t depth;               /* bits per sample, 1..16 */
    uint32_t bytes;               /* bytes per sample, 1 or 2 */
    uint32_t planes;              /* 1, or 3 for RGB and BGR */
    int32_t colour;               /* colour id: 0, 8..11, 100, 101 */
    int32_t big_endian;           /* 1: 16-bit samples are byte-swapped against little-endian */
    int64_t frame_bytes;          /* bytes of one frame */
    int32_t demosaic;             /* Bayer frames: 0 bilinear, 1 RCD, 2 AMaZE */
    char instrument[SER_TEXT + 1]; /* the header's texts, cleaned */
    char telescope[SER_TEXT + 1];
    char observer[SER_TEXT + 1];
    int64_t time;                 /* capture time, Unix seconds; 0 unknown */
    uint8_t *buf;                 /* frame_bytes: the last frame read */
};

// ---- opening ----

static int32_t le32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static int64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return (int64_t)v;
}

/* A 40-byte header text: trailing bytes 0..32 cut, then every byte outside
 * 32..126 shown as "?". */
static void clean_text(const uint8_t *field, char out[SER_TEXT + 1])
{
    size_t n = SER_TEXT;
    memcpy(out, field, SER_TEXT);
    out[SER_TEXT] = 0;
    while (n > 0 && (unsigned char)out[n - 1] <= 32) n--;
    out[n] = 0;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)out[i] < 32 || (unsigned char)out[i] > 126) out[i] = '?';
}

/* The capture time of a header time, as a clock reading. The UTC field is
 * a moment: the clock it shows in this machine's time zone. A local time
 * alone is the camera's wall clock, the reading itself. 0 for no time. */
static int64_t ser_time(int64_t local_ticks, int64_t utc_ticks)
{
    const int64_t t = utc_ticks != 0 ? utc_ticks : local_ticks;
    if (t <= SER_TICKS_1970) return 0;
    const int64_t seconds = t / 10000000 - 62135596800LL;
    return utc_ticks != 0 ? raw_exif_clock_of_moment(seconds) : seconds;
}

/* Frees the record and what it holds; NULL is ignored. */
static void ser_drop(SER *ser)
{
    if (!ser) return;
    if (ser->file) al_fclose(ser->file);
    Free(ser->path);
    Free(ser->buf);
    free(ser);
}

/* Opens path for reading as an ordinary file (never a FIFO or a device,
 * which could block or never end). NULL on failure. */
static ALLEGRO_FILE *ser_open_file(const char *path)
{
    const int fd = q_file_open_regular(path, NULL);
    if (fd < 0) return NULL;
    ALLEGRO_FILE *file = al_fopen_fd(fd, "rb");
    if (!file) close(fd);
    return file;
}

/* Reads frame index into buf: 0, or 2 (logged). */
static int read_frame(SER *ser, size_t index)
{
    const int64_t at = SER_HEADER + (int64_t)index * ser->frame_bytes;
    if (!al_fseek(ser->file, at, ALLEGRO_SEEK_SET) ||
        al_fread(ser->file, ser->buf, (size_t)ser->frame_bytes) != (size_t)ser->frame_bytes) {
        al_fclearerr(ser->file);
        q_log(LOG_ERR, "stack: %s: frame %zu could not be read", ser->path, index);
        return STACK_ERR_DECODE;
    }
    return STACK_OK;
}

/* Sample i of the frame in buf, byte order applied. */
static inline uint32_t sample(const SER *ser, size_t i)
{
    if (ser->bytes == 1) return ser->buf[i];
    const uint8_t *p = ser->buf + 2 * i;
    return ser->big_endian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

/* The byte order of the 16-bit samples as the data tell it: the reading
 * in which neighbouring samples of a plane differ less. */
static void ser_byte_order(SER *ser)
{
    if (ser->bytes != 2) return;
    if (read_frame(ser, 0) != STACK_OK) return;
    const uint32_t rows = ser->height < SER_ORDER_ROWS ? ser->height : SER_ORDER_ROWS;
    const size_t n = (size_t)rows * ser->width * ser->planes;
    double little = 0, big = 0;
    for (size_t i = ser->planes; i < n; i++) {
        const uint8_t *a = ser->buf + 2 * i, *b = ser->buf + 2 * (i - ser->planes);
        little += fabs((double)(a[1] << 8 | a[0]) - (double)(b[1] << 8 | b[0]));
        big += fabs((double)(a[0] << 8 | a[1]) - (double)(b[0] << 8 | b[1]));
    }
    const int32_t data_big = little > big ? 1 : 0;
    if (data_big != ser->big_endian)
        q_log(LOG_NOTICE, "stack: %s: read %s endian, against its flag", ser->path, data_big ? "big" : "little");
    ser->big_endian = data_big;
}

/* Fills the record from the header; 0 or a result code (logged). */
static int ser_header(SER *ser, long long *count_out)
{
    uint8_t h[SER_HEADER];
    if (al_fread(ser->file, h, SER_HEADER) != SER_HEADER || memcmp(h, "LUCAM-RECORDER", 14) != 0) {
        q_log(LOG_ERR, "stack: %s is not a SER file", ser->path);
        return STACK_ERR_NOT_FRAMES;
    }
    clean_text(h + 42, ser->observer);
    clean_text(h + 82, ser->instrument);
    clean_text(h + 122, ser->telescope);
    ser->time = ser_time(le64(h + 162), le64(h + 170));

    const int32_t colour = le32(h + 18), width = le32(h + 26), height = le32(h + 30), bits = le32(h + 34);
    const int32_t frames = le32(h + 38);
    const int known = colour == 0 || (colour >= 8 && colour <= 11) || colour == 100 || colour == 101;
    const int sized = width >= 2 && width <= 65535 && height >= 2 && height <= 65535;
    if (!known || !sized || bits < 1 || bits > 16 || frames < 1 ||
        pipe_image_bytes((uint32_t)width, (uint32_t)height) > SER_IMAGE_LIMIT) {
        q_log(LOG_ERR, "stack: %s: a SER layout not read (colour %d, %dx%d, %d bits, %lld frames)", ser->path,
              colour, width, height, bits, (long long)frames);
        return STACK_ERR_NOT_FRAMES;
    }
    ser->colour = colour;
    ser->width = (uint32_t)width;
    ser->height = (uint32_t)height;
    ser->depth = (uint32_t)bits;
    ser->bytes = bits <= 8 ? 1 : 2;
    ser->planes = colour >= 100 ? 3 : 1;
    ser->frame_bytes = (int64_t)ser->width * ser->height * ser->planes * ser->bytes;
    ser->big_endian = le32(h + 22) == 0;

    const int64_t size = al_fsize(ser->file);
    if (size < 0) {
        q_log(LOG_ERR, "stack: %s could not be read", ser->path);
        return STACK_ERR_DECODE;
    }
    const long long held = size > SER_HEADER ? (long long)((size - SER_HEADER) / ser->frame_bytes) : 0;
    long long count = frames;
    if (count > held) {
        q_log(LOG_WARNING, "stack: %s says %lld frames and holds %lld", ser->path, count, held);
        count = held;
    }
    if (count < 1 || count > SER_MAX_FRAMES) {
        q_log(LOG_ERR, "stack: %s: %lld frames", ser->path, count);
        return STACK_ERR_NOT_FRAMES;
    }
    *count_out = count;
    return STACK_OK;
}

static PIPE_IMAGE *ser_read(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out);
static RAW_IMAGE *ser_read_raw(STACK_SOURCE *src, size_t index, int *err);
static void ser_release(STACK_SOURCE *src);

static const STACK_SOURCE_OPS ser_ops = {ser_read, ser_read_raw, ser_release};

STACK_SOURCE *stack_source_ser(const char *path, unsigned demosaic, int *err)
{
    int code = STACK_ERR_ARGS;
    long long count = 0;
    SER *ser = NULL;
    STACK_SOURCE *src = NULL;
    if (err) *err = code;
    if (!path) return NULL;

    code = STACK_ERR_MEMORY;
    q_calloc(ser, SER, 1);
    if (!ser) goto done;
    ser->path = q_dup_text(path);
    if (ser->path) ser->file = ser_open_file(path);
    if (!ser->path || !ser->file) {
        q_log(LOG_ERR, "stack: %s could not be read", path);
        code = STACK_ERR_DECODE;
        goto done;
    }
    code = ser_header(ser, &count);
    if (code) goto done;
    ser->demosaic = demosaic < 3 ? (int32_t)demosaic : 1;
    code = STACK_ERR_MEMORY;
    q_calloc(ser->buf, uint8_t, (size_t)ser->frame_bytes);
    if (!ser->buf) goto done;
    ser_byte_order(ser);
    src = stack_source_new(&ser_ops, (size_t)count, ser);
    if (!src) goto done;
    src->demosaic = (uint32_t)ser->demosaic;
    q_log(LOG_INFO, "stack: %s, %ux%u, %u bits, colour %d, %lld frames", path, ser->width, ser->height, ser->depth,
          ser->colour, count);
    ser = NULL;
    code = STACK_OK;
done:
    ser_drop(ser);
    if (err) *err = code;
    return src;
}

// ---- reading frames ----

/* Copies the header's texts and time into a frame's description. */
static void describe(const SER *ser, RAW_IMAGE *raw)
{
    raw_image_set_text(raw->model, sizeof(raw->model), ser->instrument);
    raw_image_set_text(raw->lens, sizeof(raw->lens), ser->telescope);
    raw_image_set_text(raw->artist, sizeof(raw->artist), ser->observer);
    raw->capture_time = ser->time;
}

/* The 2 x 2 pattern word of a Bayer id, colours 0 red, 1 green beside red,
 * 2 blue, 3 green beside blue. */
static uint32_t bayer_filters(int32_t colour)
{
    static const uint8_t pattern[4] = {0xb4, 0xe1, 0x4b, 0x1e}; /* RGGB, GRBG, GBRG, BGGR */
    return 0x01010101u * pattern[colour - 8];
}

/* The Bayer frame in buf as a mosaic of even size; NULL (code in *err). */
static RAW_IMAGE *ser_mosaic(const SER *ser, int *err)
{
    const uint32_t w = ser->width & ~1u, h = ser->height & ~1u;
    RAW_IMAGE *raw = stack_describe_frame(ser->path, w, h);
    if (!raw) {
        *err = STACK_ERR_MEMORY;
        return NULL;
    }
    describe(ser, raw);
    q_calloc(raw->bayer, uint16_t, (size_t)w * h);
    if (!raw->bayer) {
        raw_image_free(&raw);
        *err = STACK_ERR_MEMORY;
        return NULL;
    }
    for (uint32_t y = 0; y < h; y++) {
        uint16_t *row = raw->bayer + (size_t)y * w;
        const size_t from = (size_t)y * ser->width;
        for (uint32_t x = 0; x < w; x++) row[x] = (uint16_t)sample(ser, from + x);
    }
    raw->filters = bayer_filters(ser->colour);
    memcpy(raw->cfa_letters, "RGBG", 5);
    raw->white = (float)((1u << ser->depth) - 1);
    return raw;
}

static RAW_IMAGE *ser_read_raw(STACK_SOURCE *src, size_t index, int *err)
{
    SER *ser = (SER *)src->data;
    int code = STACK_ERR_NO_SENSOR;
    RAW_IMAGE *raw = NULL;
    if (ser->colour >= 8 && ser->colour <= 11) {
        code = read_frame(ser, index);
        if (code == STACK_OK) raw = ser_mosaic(ser, &code);
    }
    if (!raw && err) *err = code;
    return raw;
}

static PIPE_IMAGE *ser_read(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out)
{
    SER *ser = (SER *)src->data;
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *raw = NULL;
    int code = read_frame(ser, index);
    if (raw_out) *raw_out = NULL;
    if (code) goto done;
    if (ser->colour >= 8 && ser->colour <= 11) {
        int status = 0;
        raw = ser_mosaic(ser, &code);
        if (!raw) goto done;
        image = pipe_develop_base_demosaic(raw, PIPE_DEVELOP_FULL, ser->demosaic, &status);
        if (!image) {
            q_log(LOG_ERR, "stack: %s: frame %zu could not be developed", ser->path, index);
            code = STACK_ERR_DECODE;
            goto done;
        }
    } else {
        const float scale = 1.0f / (float)((1u << ser->depth) - 1);
        const size_t pixels = (size_t)ser->width * ser->height;
        code = STACK_ERR_MEMORY;
        raw = stack_describe_frame(ser->path, ser->width, ser->height);
        if (!raw) goto done;
        describe(ser, raw);
        image = pipe_image_new(ser->width, ser->height);
        if (!image) goto done;
        for (size_t p = 0; p < pixels; p++) {
            float *out = image->rgb + 3 * p;
            if (ser->planes == 1) {
                out[0] = out[1] = out[2] = (float)sample(ser, p) * scale;
            } else {
                const int swap = ser->colour == 101;
                out[swap ? 2 : 0] = (float)sample(ser, 3 * p) * scale;
                out[1] = (float)sample(ser, 3 * p + 1) * scale;
                out[swap ? 0 : 2] = (float)sample(ser, 3 * p + 2) * scale;
            }
        }
    }
    code = STACK_OK;
done:
    if (code) pipe_image_free(&image);
    if (code == STACK_OK && raw_out)
        *raw_out = raw;
    else
        raw_image_free(&raw);
    if (code && err) *err = code;
    return image;
}

static void ser_release(STACK_SOURCE *src)
{
    if (!src || !src->data) return;
    ser_drop((SER *)src->data);
    src->data = NULL;
}
