/* stack_video: the frames of a video as a stack source. The program never
 * decodes video itself: ffprobe tells the frame size and the number of
 * frames, and one long-running ffmpeg delivers every frame as raw rgb48le
 * on a pipe, which is turned into linear float RGB through a table of the
 * sRGB decoding of all 65536 sample values, a chunk of rows at a time, so
 * that a frame costs its image alone. Frames above 2^26 pixels (67
 * megapixels), which no video format makes, are refused at the probe.
 *
 *   names and arguments probe_program, video_input
 *   opening             probe, stack_video_check, stack_source_video
 *   reading             decoder_start, decoder_next, video_read
 *
 * The source owns its VIDEO record and at most one ffmpeg child; a source
 * is used by one thread at a time. Reading forward costs one frame a read;
 * going back restarts the decoder. Both programs are started with an
 * argument vector (never a shell), and the video reaches them as
 * "file:" + its absolute path under a protocol whitelist of "file", so no
 * file name can be taken for an option, another protocol or a list of
 * inputs. The probe is bounded in time and killed when it overruns. */
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "q_common.h"
#include "q_spawn.h"
#include "stack/stack_int.h"

#define VIDEO_MAX_FRAMES 100000       /* frames a source holds at most */
#define VIDEO_MAX_PIXELS (1ull << 26) /* pixels of a frame at most: 67 megapixels, well above 8K video */
#define VIDEO_CHUNK (1u << 20)        /* bytes of frame rows read from the decoder at a time, at most */
#define PROBE_TEXT 255                /* bytes of the probe's answer read at most */

#define PROBE_LIMIT_MS 300000 /* how long the probe may count packets; a FIFO or a stuck
                                 * network share must not hold the stack for ever */

static int probe_limit_ms = PROBE_LIMIT_MS;

void _stack_video_probe_limit(int milliseconds)
{
    probe_limit_ms = milliseconds > 0 ? milliseconds : PROBE_LIMIT_MS;
}

/* The private data of a video source. */
struct VIDEO {
    char *path;            /* copy of the video's path, for messages */
    char *input;           /* "file:" + the absolute path, what the programs open */
    char ffmpeg[1024];     /* the ffmpeg program of the settings; "" runs "ffmpeg" */
    uint32_t width;        /* frame size reported by ffprobe, 1..65535 */
    uint32_t height;
    size_t row_bytes;      /* width x 6 */
    uint32_t chunk_rows;   /* rows buf holds: as many as fit VIDEO_CHUNK, at least one */
    Q_SPAWN_PIPE *pipe;    /* the running decoder, or NULL */
    size_t next;           /* the frame the decoder delivers next */
    uint8_t *buf;          /* chunk_rows x row_bytes: rows of the frame being read */
    float *lut;            /* 65536: linear value of each 16-bit sample */
};

// ---- names and arguments ----

void stack_video_probe_program(const char *ffmpeg, char *out, size_t size)
{
    if (!out || size == 0) return;
    snprintf(out, size, "ffprobe");
    if (!ffmpeg || !*ffmpeg) return;
    const char *base = ffmpeg;
    for (const char *p = ffmpeg; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char *hit = strstr(base, "ffmpeg");
    if (!hit) return;
    snprintf(out, size, "%.*sffprobe%s", (int)(hit - ffmpeg), ffmpeg, hit + 6);
}

/* "file:" + the absolute path of an ordinary file; NULL (logged, code in
 * *err) for a path that is not one. */
static char *video_input(const char *path, int *err)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        q_log(LOG_ERR, "stack: %s could not be read", path);
        *err = STACK_ERR_DECODE;
        return NULL;
    }
    if (!S_ISREG(st.st_mode)) {
        q_log(LOG_ERR, "stack: %s is not a regular file", path);
        *err = STACK_ERR_NOT_FRAMES;
        return NULL;
    }
    char *absolute = realpath(path, NULL);
    if (!absolute) {
        q_log(LOG_ERR, "stack: %s could not be read", path);
        *err = STACK_ERR_DECODE;
        return NULL;
    }
    char *input = NULL;
    const size_t n = strlen(absolute) + 6;
    q_calloc(input, char, n);
    if (input) snprintf(input, n, "file:%s", absolute);
    free(absolute);
    if (!input) *err = STACK_ERR_MEMORY;
    return input;
}

// ---- the decoder ----

/* Stops the decoder, terminating it; nothing when none runs. */
static void decoder_stop(VIDEO *v)
{
    int code = 0;
    if (v->pipe) q_spawn_pipe_close(&v->pipe, 1, &code);
}

static void video_drop(VIDEO *v)
{
    if (!v) return;
    decoder_stop(v);
    Free(v->path);
    free(v->input);
    Free(v->buf);
    Free(v->lut);
    free(v);
}

static int decoder_start(VIDEO *v)
{
    const char *program = v->ffmpeg[0] ? v->ffmpeg : "ffmpeg";
    const char *argv[] = {"-v",       "error", "-nostdin", "-protocol_whitelist", "file", "-noautorotate",
                          "-i",       v->input, "-map",    "0:v:0",   "-f",   "rawvideo",
                          "-pix_fmt", "rgb48le", "-",      NULL};
    v->next = 0;
    v->pipe = q_spawn_pipe_open_read(program, argv, NULL);
    if (!v->pipe) {
        q_log(LOG_ERR, "stack: ffmpeg could not be started on %s", v->path);
        return STACK_ERR_DECODE;
    }
    return STACK_OK;
}

/* The next frame, a chunk of rows at a time through buf: into image (its
 * samples through the table) or, without one, passed over. A frame then
 * costs the image alone. 0, or 2 when the stream ended (logged). */
static int decoder_next(VIDEO *v, PIPE_IMAGE *image)
{
    for (uint32_t y = 0; y < v->height; y += v->chunk_rows) {
        const uint32_t rows = v->height - y < v->chunk_rows ? v->height - y : v->chunk_rows;
        const size_t bytes = (size_t)rows * v->row_bytes;
        const int64_t got = q_spawn_pipe_read(v->pipe, v->buf, bytes);
        if (got != (int64_t)bytes) {
            q_log(LOG_ERR, "stack: %s ended at frame %zu", v->path, v->next);
            return STACK_ERR_DECODE;
        }
        if (!image) continue;
        float *dst = image->rgb + (size_t)y * v->width * 3;
        const size_t samples = (size_t)rows * v->width * 3;
        for (size_t i = 0; i < samples; i++) dst[i] = v->lut[v->buf[2 * i] | v->buf[2 * i + 1] << 8];
    }
    v->next++;
    return STACK_OK;
}

// ---- opening ----

/* Reads the probe's answer, at most PROBE_TEXT bytes, within the time
 * limit, then waits for the probe's exit code. 0, or -1 for a read error
 * or an overrun (the probe is then killed and *exit_code is -1). */
static int probe_read_within(Q_SPAWN_PIPE **pipe, char *text, int *exit_code, int limit_ms)
{
    struct timespec start, now;
    size_t got = 0;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= limit_ms) break;
        struct pollfd pfd = {(*pipe)->pipe, POLLIN, 0};
        const int ready = poll(&pfd, 1, (int)(limit_ms - spent));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read((*pipe)->pipe, text + got, PROBE_TEXT - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got += (size_t)n;
        if (n == 0 || got == PROBE_TEXT) {
            text[got] = 0;
            q_spawn_pipe_close(pipe, 0, exit_code);
            return 0;
        }
    }
    q_spawn_pipe_close(pipe, 1, exit_code);
    *exit_code = -1;
    return -1;
}

static int probe_read(Q_SPAWN_PIPE **pipe, char *text, int *exit_code)
{
    return probe_read_within(pipe, text, exit_code, probe_limit_ms);
}

/* Whether frames of width x height can be stacked; the reason in words
 * into why when they cannot. */
static int frames_fit(unsigned width, unsigned height, char *why, size_t size)
{
    if (width <= 65535 && height <= 65535 && (uint64_t)width * height <= VIDEO_MAX_PIXELS) return 1;
    /* whole megapixels, or tenths below a hundred, cut rather than rounded
     * so that a frame just past the limit never reads as the limit itself */
    const double megapixels = (double)width * height / 1e6;
    if (why && size) {
        if (width > 65535)
            snprintf(why, size, "its frames are %u pixels wide, more than this program stacks", width);
        else if (height > 65535)
            snprintf(why, size, "its frames are %u pixels high, more than this program stacks", height);
        else if (megapixels < 100)
            snprintf(why, size, "its frames are %.1f megapixels, more than this program stacks",
                     floor(megapixels * 10) / 10);
        else
            snprintf(why, size, "its frames are %.0f megapixels, more than this program stacks", floor(megapixels));
    }
    return 0;
}

/* Asks ffprobe for the size and the number of frames. 0 or a code. */
static int probe(VIDEO *v, const char *program, size_t *frames)
{
    const char *argv[] = {"-v", "error", "-protocol_whitelist", "file", "-select_streams", "v:0",
                          "-count_packets", "-show_entries", "stream=width,height,nb_read_packets", "-of",
                          "csv=p=0", v->input, NULL};
    char text[PROBE_TEXT + 1] = {0};
    int exit_code = -1;
    unsigned width = 0, height = 0;
    unsigned long long packets = 0;
    Q_SPAWN_PIPE *pipe = q_spawn_pipe_open_read(program, argv, NULL);
    if (!pipe) {
        q_log(LOG_ERR, "stack: %s could not be run", program);
        return STACK_ERR_DECODE;
    }
    if (probe_read(&pipe, text, &exit_code) != 0 || exit_code != 0) {
        q_log(LOG_ERR, "stack: %s could not read %s (exit %d)", program, v->path, exit_code);
        return STACK_ERR_DECODE;
    }
    if (sscanf(text, "%u,%u,%llu", &width, &height, &packets) != 3 || width == 0 || height == 0 || packets == 0) {
        q_log(LOG_ERR, "stack: %s has no video stream ffprobe can count", v->path);
        return STACK_ERR_NOT_FRAMES;
    }
    if (!frames_fit(width, height, NULL, 0)) {
        q_log(LOG_ERR, "stack: %s: frames of %ux%u are too large to stack", v->path, width, height);
        return STACK_ERR_NOT_FRAMES;
    }
    if (packets > VIDEO_MAX_FRAMES) return STACK_ERR_NOT_FRAMES;
    v->width = width;
    v->height = height;
    *frames = (size_t)packets;
    return STACK_OK;
}

int stack_video_check(const char *path, const char *ffmpeg, char *why, size_t size)
{
    if (why && size) why[0] = '\0';
    if (!path) return STACK_ERR_ARGS;
    int code = STACK_OK;
    char *input = video_input(path, &code);
    if (!input) return STACK_OK; /* the run says what is wrong with the file */
    char program[1024];
    stack_video_probe_program(ffmpeg, program, sizeof program);
    const char *argv[] = {"-v", "error", "-protocol_whitelist", "file", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", input, NULL};
    char text[PROBE_TEXT + 1] = {0};
    int exit_code = -1;
    unsigned width = 0, height = 0;
    Q_SPAWN_PIPE *pipe = q_spawn_pipe_open_read(program, argv, NULL);
    if (pipe && probe_read_within(&pipe, text, &exit_code, STACK_VIDEO_CHECK_MS) == 0 && exit_code == 0 &&
        sscanf(text, "%u,%u", &width, &height) == 2 && !frames_fit(width, height, why, size)) {
        q_log(LOG_NOTICE, "stack: %s is refused: frames of %ux%u", path, width, height);
        code = STACK_ERR_NOT_FRAMES;
    }
    free(input);
    return code;
}

static PIPE_IMAGE *video_read(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out);
static RAW_IMAGE *video_read_raw(STACK_SOURCE *src, size_t index, int *err);
static void video_release(STACK_SOURCE *src);

static const STACK_SOURCE_OPS video_ops = {video_read, video_read_raw, video_release};

STACK_SOURCE *stack_source_video(const char *path, const char *ffmpeg, int *err)
{
    int code = STACK_ERR_ARGS;
    VIDEO *v = NULL;
    STACK_SOURCE *src = NULL;
    size_t frames = 0;
    char probe_name[1024];
    if (err) *err = code;
    if (!path) return NULL;

    code = STACK_ERR_MEMORY;
    q_calloc(v, VIDEO, 1);
    if (!v) goto done;
    snprintf(v->ffmpeg, sizeof(v->ffmpeg), "%s", ffmpeg ? ffmpeg : "");
    v->path = q_dup_text(path);
    stack_video_probe_program(v->ffmpeg, probe_name, sizeof(probe_name));
    if (!v->path) goto done;
    v->input = video_input(path, &code);
    if (!v->input) goto done;
    code = probe(v, probe_name, &frames);
    if (code) goto done;
    code = STACK_ERR_MEMORY;
    v->row_bytes = (size_t)v->width * 6;
    v->chunk_rows = (uint32_t)(VIDEO_CHUNK / v->row_bytes);
    if (v->chunk_rows < 1) v->chunk_rows = 1;
    if (v->chunk_rows > v->height) v->chunk_rows = v->height;
    q_calloc(v->buf, uint8_t, (size_t)v->chunk_rows * v->row_bytes);
    if (!v->buf) goto done;
    q_calloc(v->lut, float, 65536);
    if (!v->lut) goto done;
    for (uint32_t i = 0; i < 65536; i++) v->lut[i] = pipe_output_srgb_decode((float)i / 65535.0f);
    src = stack_source_new(&video_ops, frames, v);
    if (!src) goto done;
    q_log(LOG_INFO, "stack: %s, %ux%u, %zu frames, through %s", path, v->width, v->height, frames,
          v->ffmpeg[0] ? v->ffmpeg : "ffmpeg");
    v = NULL;
    code = STACK_OK;
done:
    video_drop(v);
    if (err) *err = code;
    return src;
}

// ---- reading ----

static PIPE_IMAGE *video_read(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out)
{
    VIDEO *v = (VIDEO *)src->data;
    PIPE_IMAGE *image = NULL;
    int code = STACK_OK;
    if (raw_out) *raw_out = NULL;
    if (v->pipe && index < v->next) decoder_stop(v);
    if (!v->pipe) code = decoder_start(v);
    while (code == STACK_OK && v->next < index) code = decoder_next(v, NULL);
    if (code) {
        if (err) *err = code;
        return NULL;
    }
    image = pipe_image_new(v->width, v->height);
    if (!image) {
        if (err) *err = STACK_ERR_MEMORY;
        return NULL;
    }
    code = decoder_next(v, image);
    if (code) {
        pipe_image_free(&image);
        if (err) *err = code;
        return NULL;
    }
    if (raw_out) {
        *raw_out = stack_describe_frame(v->path, v->width, v->height);
        if (!*raw_out) {
            pipe_image_free(&image);
            if (err) *err = STACK_ERR_MEMORY;
            return NULL;
        }
    }
    return image;
}

static RAW_IMAGE *video_read_raw(STACK_SOURCE *, size_t, int *err)
{
    if (err) *err = STACK_ERR_NO_SENSOR;
    return NULL;
}

static void video_release(STACK_SOURCE *src)
{
    if (!src || !src->data) return;
    video_drop((VIDEO *)src->data);
    src->data = NULL;
}
