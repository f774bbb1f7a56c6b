/* timelapse_run: the timelapse video. Plans the frames, renders each
 * photograph once into an 8-bit frame of the video's size (developed as an
 * export, or from its embedded preview), blends the cross-fades in integer
 * arithmetic and pipes every frame as raw rgb24 into an ffmpeg child.
 *
 * Sections: rendering one photograph; private files; the writer; the run.
 *
 * Runs on the export worker (the timelapse job); rendering uses the
 * pipeline's parallel loops, and a writer thread of the run, joined before
 * it returns, sends the frames to ffmpeg meanwhile (only it writes the
 * pipe; the buffers it reads are not touched until it let go of them). ffmpeg writes a new, uniquely named file
 * beside the video, which takes the video's name only once ffmpeg exited
 * with 0; its log goes to a file of a private 0700 folder under $TMPDIR.
 * A failed or stopped run removes both and leaves an older video whole.
 * Never writes a photograph or its sidecar. */
#include <allegro5/allegro.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "q_spawn.h"
#include "raw/raw_preview.h"
#include "timelapse/timelapse.h"

#define ENCODE_STEPS 4096             /* entries of the linear-to-sRGB byte table */
#define LOG_CAP ((size_t)1 << 20)     /* bytes of ffmpeg's log read back at most */
#define TEMP_PATH_SIZE 4096

static const char *const result_text[] = {
    "written",                           /* TIMELAPSE_OK */
    "nothing to make a timelapse of",    /* TIMELAPSE_ERR_NOTHING */
    "not enough memory for the frames",  /* TIMELAPSE_ERR_MEMORY */
    "ffmpeg could not encode the video", /* TIMELAPSE_ERR_ENCODE */
    "stopped",                           /* TIMELAPSE_ERR_STOPPED */
    "the video would replace one of its photographs", /* TIMELAPSE_ERR_SOURCE */
};

const char *timelapse_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof result_text / sizeof result_text[0])) return "unknown error";
    return result_text[code];
}

static int stopped(const std::atomic<int32_t> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed) != 0;
}

// ---- rendering one photograph ----

/* The sRGB byte of a linear value through the encoding table. */
static inline unsigned char encode_byte(const unsigned char *table, float v)
{
    return table[v <= 0.0f ? 0 : (int)(fminf(v, 1.0f) * (ENCODE_STEPS - 1) + 0.5f)];
}

/* Clears what lies around a w x h picture placed at (left, top). */
static void clear_border(unsigned char *frame, uint32_t W, uint32_t H, uint32_t left, uint32_t top, uint32_t w,
                         uint32_t h)
{
    if (w == W && h == H) return;
    const size_t row = (size_t)W * 3;
    memset(frame, 0, (size_t)top * row);
    memset(frame + (size_t)(top + h) * row, 0, (size_t)(H - top - h) * row);
    for (uint32_t y = top; y < top + h; y++) {
        unsigned char *line = frame + (size_t)y * row;
        memset(line, 0, (size_t)left * 3);
        memset(line + (size_t)(left + w) * 3, 0, (size_t)(W - left - w) * 3);
    }
}

/* A preview bitmap that fits the frame, centred. Decoding its bytes to
 * linear light and encoding them again is a function of the byte alone, so
 * one table of 256 does both and no linear image is made. 0, or -1 when
 * the bitmap cannot be read. */
static int place_bitmap(ALLEGRO_BITMAP *bitmap, const unsigned char *table, uint32_t W, uint32_t H,
                        unsigned char *frame)
{
    const uint32_t w = (uint32_t)al_get_bitmap_width(bitmap), h = (uint32_t)al_get_bitmap_height(bitmap);
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!region) return -1;
    unsigned char bytes[256];
    for (int b = 0; b < 256; b++) bytes[b] = encode_byte(table, pipe_output_srgb_decode((float)b / 255.0f));
    const uint32_t left = (W - w) / 2, top = (H - h) / 2;
    clear_border(frame, W, H, left, top, w, h);
    for (uint32_t y = 0; y < h; y++) {
        const unsigned char *in = (const unsigned char *)region->data + (ptrdiff_t)y * region->pitch;
        unsigned char *out = frame + ((size_t)(top + y) * W + left) * 3;
        for (uint32_t x = 0; x < w; x++, in += 4, out += 3) {
            out[0] = bytes[in[0]];
            out[1] = bytes[in[1]];
            out[2] = bytes[in[2]];
        }
    }
    al_unlock_bitmap(bitmap);
    return 0;
}

int render_still(const TIMELAPSE_RUN *run, const TIMELAPSE_SETTINGS *s, size_t index,
                 const std::atomic<int32_t> *cancel, unsigned char *frame, int *substituted)
{
    if (!run || !s || !frame || index >= run->count) return -1;
    const uint32_t W = (uint32_t)s->width, H = (uint32_t)s->height;
    const char *path = run->paths[index] ? run->paths[index] : "";
    PIPE_IMAGE *image = NULL;
    bool fallback = false;
    if (!s->draft) {
        EXPORT_SETTINGS es;
        export_settings_defaults(&es);
        es.resize = 0;
        es.sharpen_for = 0;
        es.gamut = 0;
        es.demosaic = run->demosaic;
        int rc = export_render(path, NULL, &es, cancel, &image);
        if (rc == EXPORT_ERR_CANCELLED) return 1;
        if (rc != EXPORT_OK) {
            q_log(LOG_WARNING, "timelapse: %s could not be rendered (%s), its preview is used", path,
                  export_strerror(rc));
            fallback = true;
        }
    }

    unsigned char table[ENCODE_STEPS];
    for (int i = 0; i < ENCODE_STEPS; i++)
        table[i] = (unsigned char)lroundf(pipe_output_srgb_encode((float)i / (ENCODE_STEPS - 1)) * 255.0f);
    if (!image) {
        int code = 0;
        ALLEGRO_BITMAP *bitmap = raw_thumb_load(path, (int)(W > H ? W : H), &code);
        if (bitmap && (uint32_t)al_get_bitmap_width(bitmap) <= W && (uint32_t)al_get_bitmap_height(bitmap) <= H &&
            place_bitmap(bitmap, table, W, H, frame) == 0) {
            al_destroy_bitmap(bitmap);
            if (fallback && substituted) (*substituted)++;
            return 0;
        }
        if (bitmap) {
            image = pipe_output_from_bitmap(bitmap);
            al_destroy_bitmap(bitmap);
        }
        if (!image) {
            q_log(LOG_WARNING, "timelapse: %s has no preview either, it is a black frame", path);
            memset(frame, 0, (size_t)W * H * 3);
            if (substituted) (*substituted)++;
            return 0;
        }
        if (fallback && substituted) (*substituted)++;
    }

    /* fit, never enlarge */
    const double scale = fmin((double)W / image->width, (double)H / image->height);
    if (scale < 1.0) {
        long w = lround(image->width * scale), h = lround(image->height * scale);
        w = w < 1 ? 1 : w > (long)W ? (long)W : w;
        h = h < 1 ? 1 : h > (long)H ? (long)H : h;
        PIPE_IMAGE *smaller = pipe_image_resample(image, (uint32_t)w, (uint32_t)h);
        pipe_image_free(&image);
        if (!smaller) return -1;
        image = smaller;
    }

    const uint32_t left = (W - image->width) / 2, top = (H - image->height) / 2;
    clear_border(frame, W, H, left, top, image->width, image->height);
    for (uint32_t y = 0; y < image->height; y++) {
        const float *in = image->rgb + (size_t)y * image->width * 3;
        unsigned char *out = frame + ((size_t)(top + y) * W + left) * 3;
        for (uint32_t k = 0; k < image->width * 3; k++) out[k] = encode_byte(table, in[k]);
    }
    pipe_image_free(&image);
    return 0;
}

// ---- private files ----

/* The run's own files: a 0700 folder under $TMPDIR with ffmpeg's log, and
 * the video's temporary name beside it. Paths empty when not made. */
struct RUN_FILES {
    char folder[TEMP_PATH_SIZE]; /* private folder, "" none */
    char log[TEMP_PATH_SIZE];    /* ffmpeg's log in it, "" none */
    char video[TEMP_PATH_SIZE];  /* absolute temporary path of the video, "" none */
    char address[TEMP_PATH_SIZE + 8]; /* "file:" and video */
};

/* Makes the private folder and the log file in it; with no usable
 * temporary folder there is no log. */
static void make_log(RUN_FILES *f)
{
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !tmp[0]) tmp = "/tmp";
    if (snprintf(f->folder, sizeof f->folder, "%s/veltrano-XXXXXX", tmp) >= (int)sizeof f->folder ||
        !mkdtemp(f->folder)) {
        f->folder[0] = '\0';
        return;
    }
    int n = snprintf(f->log, sizeof f->log, "%s/ffmpeg-XXXXXX.txt", f->folder);
    int fd = n > 0 && n < (int)sizeof f->log ? mkstemps(f->log, 4) : -1;
    if (fd < 0) {
        f->log[0] = '\0';
        return;
    }
    close(fd);
}

/* The video's temporary name beside output: ".<name>.XXXXXX.<container>",
 * created empty (so nobody else's file can take its place) and made
 * absolute. 0, or -1 (logged). */
static int make_video_name(RUN_FILES *f, const char *output, const char *container)
{
    char cwd[TEMP_PATH_SIZE] = "";
    if (output[0] != '/' && !getcwd(cwd, sizeof cwd)) return -1;
    const char *slash = strrchr(output, '/');
    const char *name = slash ? slash + 1 : output;
    int dir_len = slash ? (int)(slash - output) : 0;
    int n = snprintf(f->video, sizeof f->video, "%s%s%.*s%s.%s.XXXXXX.%s", cwd, cwd[0] ? "/" : "", dir_len,
                     output, slash ? "/" : "", name, container);
    if (n < 0 || n >= (int)sizeof f->video) {
        f->video[0] = '\0';
        q_log(LOG_ERR, "timelapse: the path %s is too long", output);
        return -1;
    }
    int fd = mkstemps(f->video, (int)strlen(container) + 1);
    if (fd < 0) {
        q_log(LOG_ERR, "timelapse: cannot write beside %s (%s)", output, strerror(errno));
        f->video[0] = '\0';
        return -1;
    }
    close(fd);
    snprintf(f->address, sizeof f->address, "file:%s", f->video);
    return 0;
}

/* ffmpeg's last log line into message: the text after the last line feed
 * once trailing blanks and line ends are cut. */
static void last_log_line(const char *log, char *message, size_t size)
{
    if (!message || !size || !log[0]) return;
    unsigned char *text = NULL;
    size_t length = 0;
    if (!q_file_read_bounded(log, LOG_CAP, &text, &length) || !text) return;
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
    text[length] = '\0';
    const char *line = strrchr((char *)text, '\n');
    snprintf(message, size, "%s", line ? line + 1 : (char *)text);
    free(text);
}

static void remove_files(RUN_FILES *f, bool keep_video)
{
    if (f->log[0]) unlink(f->log);
    if (f->folder[0]) rmdir(f->folder);
    if (f->video[0] && !keep_video) unlink(f->video);
    f->log[0] = f->folder[0] = f->video[0] = '\0';
}

// ---- the writer ----

/* Frames go to ffmpeg from a writer thread, so that the next photograph is
 * rendered (and fades are blended) while ffmpeg encodes the frames before
 * it. The frame buffers are fixed: STILL_COUNT rendered photographs and
 * BLEND_COUNT blended frames. A job names a buffer and how many times in a
 * row it is sent; a buffer is rewritten only once no job holds it. */
#define STILL_COUNT 3
#define BLEND_COUNT 2
#define BUFFER_COUNT (STILL_COUNT + BLEND_COUNT)
#define QUEUE_SIZE 4 /* jobs waiting at most */

struct WRITER_JOB {
    int32_t buffer; /* index into WRITER.buffers */
    int32_t repeat; /* frames, at least 1 */
};

struct WRITER {
    pthread_mutex_t lock;
    pthread_cond_t changed;        /* any field below changed */
    WRITER_JOB queue[QUEUE_SIZE];  /* ring */
    int32_t head, queued;          /* first job, jobs in the ring */
    int32_t busy[BUFFER_COUNT];    /* jobs not yet written, per buffer */
    int32_t closing;               /* no more jobs come: write the rest and end */
    int32_t ended;                 /* the thread is leaving: stopped, a write failed or all written */
    int32_t failed;                /* a write failed */
    int32_t cut;                   /* the thread stopped with frames of a job unwritten */
    std::atomic<int32_t> quit;     /* drop what is queued: the run failed or stopped */
    /* read-only while the thread runs */
    unsigned char *buffers[BUFFER_COUNT];
    size_t frame_bytes;
    Q_SPAWN_PIPE *child;
    const std::atomic<int32_t> *cancel;
    std::atomic<int32_t> *progress;
    int64_t total;
    std::atomic<int64_t> written; /* frames sent */
};

static void *writer_main(void *user)
{
    WRITER *w = (WRITER *)user;
    pthread_mutex_lock(&w->lock);
    for (;;) {
        while (!w->queued && !w->closing) pthread_cond_wait(&w->changed, &w->lock);
        if (!w->queued) break;
        const WRITER_JOB job = w->queue[w->head];
        pthread_mutex_unlock(&w->lock);
        bool ok = true, stop = false;
        for (int32_t i = 0; i < job.repeat && ok && !stop; i++) {
            if (stopped(w->cancel) || w->quit.load(std::memory_order_relaxed)) {
                stop = true;
                break;
            }
            ok = q_spawn_pipe_write(w->child, w->buffers[job.buffer], w->frame_bytes) != 0;
            if (ok) {
                int64_t n = w->written.fetch_add(1, std::memory_order_relaxed) + 1;
                if (w->progress) w->progress->store((int32_t)(n * 1000 / w->total), std::memory_order_relaxed);
            }
        }
        pthread_mutex_lock(&w->lock);
        w->head = (w->head + 1) % QUEUE_SIZE;
        w->queued--;
        w->busy[job.buffer]--;
        pthread_cond_broadcast(&w->changed);
        if (!ok) w->failed = 1;
        if (stop) w->cut = 1;
        if (!ok || stop) break;
    }
    w->ended = 1;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->lock);
    return NULL;
}

/* Waits until no job holds buffer; 0, or -1 when the writer has ended. */
static int writer_claim(WRITER *w, int32_t buffer)
{
    pthread_mutex_lock(&w->lock);
    while (w->busy[buffer] && !w->ended) pthread_cond_wait(&w->changed, &w->lock);
    int rc = w->ended ? -1 : 0;
    pthread_mutex_unlock(&w->lock);
    return rc;
}

/* Queues repeat frames of buffer once there is room; 0, or -1 when the
 * writer has ended. */
static int writer_send(WRITER *w, int32_t buffer, int32_t repeat)
{
    pthread_mutex_lock(&w->lock);
    while (w->queued == QUEUE_SIZE && !w->ended) pthread_cond_wait(&w->changed, &w->lock);
    int rc = -1;
    if (!w->ended) {
        w->queue[(w->head + w->queued) % QUEUE_SIZE] = {buffer, repeat};
        w->queued++;
        w->busy[buffer]++;
        pthread_cond_broadcast(&w->changed);
        rc = 0;
    }
    pthread_mutex_unlock(&w->lock);
    return rc;
}

/* Lets the writer send what is queued and waits for its end. With abandon,
 * the queue is dropped first. 1 when every queued frame was written: a
 * stop that broke off the last job, with none queued after it, is no
 * whole video. */
static int writer_finish(WRITER *w, pthread_t thread, bool abandon)
{
    if (abandon) w->quit.store(1, std::memory_order_relaxed);
    pthread_mutex_lock(&w->lock);
    w->closing = 1;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->lock);
    pthread_join(thread, NULL);
    return !w->failed && !w->queued && !w->cut;
}

// ---- the run ----

/* Makes sure photograph want is in a still buffer other than one holding
 * keep, rendering it into the free or least recently used one once the
 * writer let go of it; the buffer, or -1 (render failure), -2 (stopped) or
 * -3 (the writer ended). */
static int ensure_still(const TIMELAPSE_RUN *run, const TIMELAPSE_SETTINGS *s, int32_t want, int32_t keep,
                        WRITER *w, int32_t held[STILL_COUNT], int64_t used[STILL_COUNT], int64_t *clock,
                        const std::atomic<int32_t> *cancel, int *substituted)
{
    int k = -1;
    for (int i = 0; i < STILL_COUNT; i++)
        if (held[i] == want) k = i;
    if (k < 0) {
        for (int i = 0; i < STILL_COUNT; i++) {
            if (keep >= 0 && held[i] == keep) continue;
            if (k < 0 || (held[k] >= 0 && (held[i] < 0 || used[i] < used[k]))) k = i;
        }
        if (writer_claim(w, k) != 0) return -3;
        held[k] = -1;
        int rc = render_still(run, s, (size_t)want, cancel, w->buffers[k], substituted);
        if (rc == 1) return -2;
        if (rc != 0) return -1;
        held[k] = want;
    }
    used[k] = ++*clock;
    return k;
}

int timelapse_run(const TIMELAPSE_RUN *run, const std::atomic<int32_t> *cancel, std::atomic<int32_t> *progress,
                  int *substituted, char *message, size_t size)
{
    if (progress) progress->store(0, std::memory_order_relaxed);
    int subs = 0;
    if (substituted) *substituted = 0;
    if (message && size) message[0] = '\0';
    if (!run || !run->paths || !run->captured || !run->count || !run->encoder || !run->encoder[0] || !run->output ||
        !run->output[0]) {
        q_log(LOG_ERR, "timelapse: %s", timelapse_strerror(TIMELAPSE_ERR_NOTHING));
        return TIMELAPSE_ERR_NOTHING;
    }
    int which = -1;
    if (export_replaces_photo(run->output, run->paths, run->count, &which)) {
        if (message && size) snprintf(message, size, "%s", run->paths[which]);
        q_log(LOG_ERR, "timelapse: %s: %s is %s; nothing was written", timelapse_strerror(TIMELAPSE_ERR_SOURCE),
              run->output, run->paths[which]);
        return TIMELAPSE_ERR_SOURCE;
    }

    TIMELAPSE_SETTINGS s = run->settings;
    timelapse_settings_clamp(&s);
    const size_t frame_bytes = (size_t)s.width * (size_t)s.height * 3;
    const char *program = run->ffmpeg && run->ffmpeg[0] ? run->ffmpeg : "ffmpeg";

    TIMELAPSE_PLAN plan;
    WRITER w{};
    pthread_t thread;
    bool writing = false, buffers = true;
    int32_t held[STILL_COUNT], next_blend = 0;
    int64_t used[STILL_COUNT] = {0}, clock = 0;
    RUN_FILES *files = NULL;
    int rc = TIMELAPSE_ERR_MEMORY;
    const char *argv[TIMELAPSE_MAX_ARGS];
    char scratch[TIMELAPSE_SCRATCH_SIZE];

    for (int i = 0; i < STILL_COUNT; i++) held[i] = -1;
    if (timelapse_plan(run->captured, run->count, &s, &plan) != 0) {
        q_log(LOG_ERR, "timelapse: %s", timelapse_strerror(TIMELAPSE_ERR_MEMORY));
        return TIMELAPSE_ERR_MEMORY;
    }
    if (plan.total <= 0) {
        /* holds too short for one frame at this rate: a video of no frame
         * is nothing, and an earlier video of the name stays */
        if (message && size)
            snprintf(message, size, "the holds and fades are too short for one frame at %d fps", s.fps);
        q_log(LOG_ERR, "timelapse: %s: %s", timelapse_strerror(TIMELAPSE_ERR_NOTHING),
              message && size ? message : "no frame");
        timelapse_plan_free(&plan);
        return TIMELAPSE_ERR_NOTHING;
    }
    pthread_mutex_init(&w.lock, NULL);
    pthread_cond_init(&w.changed, NULL);
    for (int i = 0; i < BUFFER_COUNT; i++) {
        w.buffers[i] = (unsigned char *)malloc(frame_bytes);
        buffers = buffers && w.buffers[i];
    }
    q_calloc(files, RUN_FILES, 1);
    if (!buffers || !files) goto done;

    make_log(files);
    rc = TIMELAPSE_ERR_ENCODE;
    if (make_video_name(files, run->output, timelapse_codec_container(s.codec)) != 0) {
        if (message && size) snprintf(message, size, "cannot write a file beside %s", run->output);
        goto done;
    }
    if (timelapse_ffmpeg_args(&s, run->encoder, files->address, scratch, argv) < 0) goto done;
    w.child = q_spawn_pipe_open(program, argv, files->log[0] ? files->log : NULL);
    if (!w.child) goto done;
    w.frame_bytes = frame_bytes;
    w.cancel = cancel;
    w.progress = progress;
    w.total = plan.total;
    if (pthread_create(&thread, NULL, writer_main, &w) != 0) {
        rc = TIMELAPSE_ERR_MEMORY;
        goto done;
    }
    writing = true;
    q_log(LOG_NOTICE, "timelapse: %zu photographs, %zu single(s), %zu series, %ld frames at %d fps to %s", run->count,
          plan.singles, plan.series, (long)plan.total, s.fps, run->output);

    for (size_t e = 0; e < plan.count; e++) {
        const TIMELAPSE_FRAME *entry = &plan.frames[e];
        int a = ensure_still(run, &s, entry->from, entry->to, &w, held, used, &clock, cancel, &subs);
        int b = a;
        if (a >= 0 && entry->kind == TIMELAPSE_FADE) {
            b = ensure_still(run, &s, entry->to, entry->from, &w, held, used, &clock, cancel, &subs);
            used[a] = clock; /* both stay the most recent */
        }
        if (a == -2 || b == -2 || stopped(cancel)) {
            rc = TIMELAPSE_ERR_STOPPED;
            goto done;
        }
        if (a == -3 || b == -3) goto done; /* the writer failed: an encoding error */
        if (a < 0 || b < 0) {
            rc = TIMELAPSE_ERR_MEMORY;
            goto done;
        }
        if (entry->kind != TIMELAPSE_FADE) {
            if (writer_send(&w, a, entry->frames) != 0) goto done;
            continue;
        }
        const unsigned char *from = w.buffers[a], *to = w.buffers[b];
        for (int32_t i = 0; i < entry->frames; i++) {
            const int32_t k = STILL_COUNT + next_blend;
            next_blend = (next_blend + 1) % BLEND_COUNT;
            if (writer_claim(&w, k) != 0) goto done;
            if (stopped(cancel)) {
                rc = TIMELAPSE_ERR_STOPPED;
                goto done;
            }
            const uint32_t r = (uint32_t)lroundf((float)(i + 1) / (float)(entry->frames + 1) * 1024.0f);
            unsigned char *blend = w.buffers[k];
            for (size_t j = 0; j < frame_bytes; j++)
                blend[j] = (unsigned char)((r * to[j] + (1024 - r) * from[j] + 512) >> 10);
            if (writer_send(&w, k, 1) != 0) goto done;
        }
    }
    writing = false;
    if (!writer_finish(&w, thread, false) || w.written.load(std::memory_order_relaxed) != plan.total) {
        rc = stopped(cancel) ? TIMELAPSE_ERR_STOPPED : TIMELAPSE_ERR_ENCODE;
        goto done;
    }
    {
        int exit_code = -1;
        int ok = q_spawn_pipe_close(&w.child, 0, &exit_code);
        if (!ok) {
            rc = stopped(cancel) ? TIMELAPSE_ERR_STOPPED : TIMELAPSE_ERR_ENCODE;
            goto done;
        }
    }
    /* a stop asked while the encoder finished is a stop: nothing is put in
     * place */
    if (stopped(cancel)) {
        rc = TIMELAPSE_ERR_STOPPED;
        goto done;
    }
    /* mkstemps made the file for its owner alone; a video is for reading */
    if (chmod(files->video, 0644) != 0 || rename(files->video, run->output) != 0) {
        if (message && size) snprintf(message, size, "cannot put the finished video in place: %s", strerror(errno));
        rc = TIMELAPSE_ERR_ENCODE;
        goto done;
    }
    remove_files(files, true);
    q_log(LOG_NOTICE, "timelapse: %ld frames written to %s, %d photograph(s) substituted",
          (long)w.written.load(std::memory_order_relaxed), run->output, subs);
    rc = TIMELAPSE_OK;

done:
    if (writing) {
        writer_finish(&w, thread, true);
        /* a stop the writer saw first is still a stop */
        if (rc == TIMELAPSE_ERR_ENCODE && stopped(cancel) && !w.failed) rc = TIMELAPSE_ERR_STOPPED;
    }
    if (w.child) q_spawn_pipe_close(&w.child, 1, NULL);
    if (rc != TIMELAPSE_OK) {
        if (rc == TIMELAPSE_ERR_ENCODE && files && (!message || !size || !message[0]))
            last_log_line(files->log, message, size);
        if (files) remove_files(files, false);
        q_log(LOG_ERR, "timelapse: %s%s%s", timelapse_strerror(rc), message && size && message[0] ? ": " : "",
              message && size ? message : "");
    }
    if (substituted) *substituted = subs;
    free(files);
    for (int i = 0; i < BUFFER_COUNT; i++) free(w.buffers[i]);
    pthread_cond_destroy(&w.changed);
    pthread_mutex_destroy(&w.lock);
    timelapse_plan_free(&plan);
    return rc;
}
