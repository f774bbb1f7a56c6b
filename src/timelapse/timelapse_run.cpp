/* timelapse_run: the timelapse video. Plans the frames, renders each
 * photograph once into an 8-bit frame of the video's size (developed as an
 * export, or from its embedded preview), blends the cross-fades in integer
 * arithmetic and pipes every frame as raw rgb24 into an ffmpeg child.
 *
 * Sections: rendering one photograph; private files; the run.
 *
 * Runs on the export worker (the timelapse job); rendering uses the
 * pipeline's parallel loops. ffmpeg writes a new, uniquely named file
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

/* The embedded preview (its longer side at most edge) as a linear image,
 * or NULL. */
static PIPE_IMAGE *preview_image(const char *path, int edge)
{
    int code = 0;
    ALLEGRO_BITMAP *bitmap = raw_thumb_load(path, edge, &code);
    if (!bitmap) return NULL;
    PIPE_IMAGE *image = pipe_output_from_bitmap(bitmap);
    al_destroy_bitmap(bitmap);
    return image;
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
    if (!image) {
        image = preview_image(path, (int)(W > H ? W : H));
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

    unsigned char table[ENCODE_STEPS];
    for (int i = 0; i < ENCODE_STEPS; i++)
        table[i] = (unsigned char)lroundf(pipe_output_srgb_encode((float)i / (ENCODE_STEPS - 1)) * 255.0f);
    memset(frame, 0, (size_t)W * H * 3);
    const uint32_t left = (W - image->width) / 2, top = (H - image->height) / 2;
    for (uint32_t y = 0; y < image->height; y++) {
        const float *in = image->rgb + (size_t)y * image->width * 3;
        unsigned char *out = frame + ((size_t)(top + y) * W + left) * 3;
        for (uint32_t k = 0; k < image->width * 3; k++) {
            float v = in[k];
            out[k] = table[v <= 0.0f ? 0 : (int)(fminf(v, 1.0f) * (ENCODE_STEPS - 1) + 0.5f)];
        }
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

// ---- the run ----

/* Makes sure photograph want is in a slot, rendering it into the slot that
 * does not hold keep; the slot, or -1 (render failure) / -2 (stopped). */
static int ensure_slot(const TIMELAPSE_RUN *run, const TIMELAPSE_SETTINGS *s, int32_t want, int32_t keep,
                       unsigned char *slot[2], int32_t held[2], const std::atomic<int32_t> *cancel, int *substituted)
{
    if (held[0] == want) return 0;
    if (held[1] == want) return 1;
    int k = held[0] == keep ? 1 : 0;
    held[k] = -1;
    int rc = render_still(run, s, (size_t)want, cancel, slot[k], substituted);
    if (rc == 1) return -2;
    if (rc != 0) return -1;
    held[k] = want;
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

    TIMELAPSE_SETTINGS s = run->settings;
    timelapse_settings_clamp(&s);
    const size_t frame_bytes = (size_t)s.width * (size_t)s.height * 3;
    const char *program = run->ffmpeg && run->ffmpeg[0] ? run->ffmpeg : "ffmpeg";

    TIMELAPSE_PLAN plan;
    unsigned char *slot[2] = {NULL, NULL}, *blend = NULL;
    int32_t held[2] = {-1, -1};
    RUN_FILES *files = NULL;
    Q_SPAWN_PIPE *child = NULL;
    int64_t written = 0;
    int rc = TIMELAPSE_ERR_MEMORY;
    const char *argv[TIMELAPSE_MAX_ARGS];
    char scratch[TIMELAPSE_SCRATCH_SIZE];

    if (timelapse_plan(run->captured, run->count, &s, &plan) != 0) {
        q_log(LOG_ERR, "timelapse: %s", timelapse_strerror(TIMELAPSE_ERR_MEMORY));
        return TIMELAPSE_ERR_MEMORY;
    }
    slot[0] = (unsigned char *)malloc(frame_bytes);
    slot[1] = (unsigned char *)malloc(frame_bytes);
    blend = (unsigned char *)malloc(frame_bytes);
    q_calloc(files, RUN_FILES, 1);
    if (!slot[0] || !slot[1] || !blend || !files) goto done;

    make_log(files);
    rc = TIMELAPSE_ERR_ENCODE;
    if (make_video_name(files, run->output, timelapse_codec_container(s.codec)) != 0) {
        if (message && size) snprintf(message, size, "cannot write a file beside %s", run->output);
        goto done;
    }
    if (timelapse_ffmpeg_args(&s, run->encoder, files->address, scratch, argv) < 0) goto done;
    child = q_spawn_pipe_open(program, argv, files->log[0] ? files->log : NULL);
    if (!child) goto done;
    q_log(LOG_NOTICE, "timelapse: %zu photographs, %zu single(s), %zu series, %ld frames at %d fps to %s", run->count,
          plan.singles, plan.series, (long)plan.total, s.fps, run->output);

    for (size_t e = 0; e < plan.count; e++) {
        const TIMELAPSE_FRAME *entry = &plan.frames[e];
        int a = ensure_slot(run, &s, entry->from, entry->to, slot, held, cancel, &subs);
        int b = a;
        if (a >= 0 && entry->kind == TIMELAPSE_FADE) {
            b = ensure_slot(run, &s, entry->to, entry->from, slot, held, cancel, &subs);
            /* the second render may only take the other slot */
            if (b >= 0) a = held[0] == entry->from ? 0 : 1;
        }
        if (a == -2 || b == -2) {
            rc = TIMELAPSE_ERR_STOPPED;
            goto done;
        }
        if (a < 0 || b < 0) {
            rc = TIMELAPSE_ERR_MEMORY;
            goto done;
        }
        for (int32_t i = 0; i < entry->frames; i++) {
            if (stopped(cancel)) {
                rc = TIMELAPSE_ERR_STOPPED;
                goto done;
            }
            const unsigned char *out = slot[a];
            if (entry->kind == TIMELAPSE_FADE) {
                const uint32_t r = (uint32_t)lroundf((float)(i + 1) / (float)(entry->frames + 1) * 1024.0f);
                const unsigned char *from = slot[a], *to = slot[b];
                for (size_t k = 0; k < frame_bytes; k++)
                    blend[k] = (unsigned char)((r * to[k] + (1024 - r) * from[k] + 512) >> 10);
                out = blend;
            }
            if (!q_spawn_pipe_write(child, out, frame_bytes)) {
                rc = TIMELAPSE_ERR_ENCODE;
                goto done;
            }
            written++;
            if (progress) progress->store((int32_t)(written * 1000 / plan.total), std::memory_order_relaxed);
        }
    }
    {
        int exit_code = -1;
        int ok = q_spawn_pipe_close(&child, 0, &exit_code);
        if (!ok) {
            rc = TIMELAPSE_ERR_ENCODE;
            goto done;
        }
    }
    /* mkstemps made the file for its owner alone; a video is for reading */
    if (chmod(files->video, 0644) != 0 || rename(files->video, run->output) != 0) {
        if (message && size) snprintf(message, size, "cannot put the finished video in place: %s", strerror(errno));
        rc = TIMELAPSE_ERR_ENCODE;
        goto done;
    }
    remove_files(files, true);
    q_log(LOG_NOTICE, "timelapse: %ld frames written to %s, %d photograph(s) substituted", (long)written, run->output,
          subs);
    rc = TIMELAPSE_OK;

done:
    if (child) q_spawn_pipe_close(&child, 1, NULL);
    if (rc != TIMELAPSE_OK) {
        if (rc == TIMELAPSE_ERR_ENCODE && files && (!message || !size || !message[0]))
            last_log_line(files->log, message, size);
        if (files) remove_files(files, false);
        q_log(LOG_ERR, "timelapse: %s%s%s", timelapse_strerror(rc), message && size && message[0] ? ": " : "",
              message && size ? message : "");
    }
    if (substituted) *substituted = subs;
    free(files);
    free(slot[0]);
    free(slot[1]);
    free(blend);
    timelapse_plan_free(&plan);
    return rc;
}
