/* timelapse: a video from a sequence of photographs. The settings record
 * kept in the settings file, the frame size, the playing order by capture
 * time, the plan that turns capture times into video frames (series of
 * photographs shot close together play as quick motion, singles are held
 * for seconds, cross-fades join them), the table of codecs with the
 * encoders that can serve them, ffmpeg's command line, and the run that
 * renders each photograph once, blends the fades and pipes raw rgb24
 * frames into an ffmpeg child.
 *
 *   settings, sizes, order, plan, codecs, arguments  timelapse_plan.cpp
 *   rendering and encoding                          timelapse_run.cpp
 *
 * Threads: everything runs on the calling thread (the export worker for
 * the run, the UI thread for the window's questions), except that the run
 * hands its frames to a writer thread of its own, which feeds ffmpeg while
 * the next photograph renders, and joins it before it returns; rendering
 * spreads rows over the pipeline's parallel loops. The only shared state
 * is one atomic counter of temporary names. The run never writes a photograph or
 * its sidecar; the video appears under its name only when ffmpeg finished
 * it (it is encoded under a temporary name beside it and then renamed). */
#ifndef TIMELAPSE_H
#define TIMELAPSE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- settings ----

#define TIMELAPSE_FOLDER_SIZE 1024
#define TIMELAPSE_NAME_SIZE 256
#define TIMELAPSE_KEY_COUNT 15   /* numeric fields kept under settings keys */
#define TIMELAPSE_MAX_SIDE 8192  /* pixels, longest side of a video */
#define TIMELAPSE_SIZE_COUNT 8
#define TIMELAPSE_SIZE_WIDEST 0
#define TIMELAPSE_SIZE_TALLEST 1
#define TIMELAPSE_SIZE_CUSTOM 7
#define TIMELAPSE_CODEC_COUNT 5
#define TIMELAPSE_SCRATCH_SIZE 96 /* text area of timelapse_ffmpeg_args */
#define TIMELAPSE_MAX_ARGS 48     /* room in the argument array, terminating NULL included */

/* A plain record copied by value; timelapse_settings_clamp brings it into
 * range. */
struct TIMELAPSE_SETTINGS {
    int32_t gap_ms;           /* milliseconds, 0..86400000: longest gap inside a series */
    int32_t series_min;       /* photographs, 2..1000: fewest that make a series */
    float single_hold;        /* seconds, 0.01..60: how long a single stays */
    float series_frame;       /* seconds, 0.01..60: how long one series photograph stays */
    float fade_single_single; /* seconds, 0..10 */
    float fade_single_series; /* seconds, 0..10 */
    float fade_series_single; /* seconds, 0..10 */
    float fade_series_series; /* seconds, 0..10 */
    int32_t fps;              /* frames per second, 1..120 */
    int32_t size;             /* index of the size table, 0..7 */
    int32_t width;            /* pixels, 16..8192, even (the Custom size and the run's frame) */
    int32_t height;           /* pixels, 16..8192, even */
    int32_t codec;            /* index of the codec table, 0..4 */
    int32_t quality;          /* 0..100 */
    int32_t draft;            /* 1: frames from the embedded previews, nothing developed */
    char folder[TIMELAPSE_FOLDER_SIZE]; /* where the video goes */
    char name[TIMELAPSE_NAME_SIZE];     /* its name without extension; never empty after clamping */
};

/* One row of the settings-file key table: the key and the field it fills,
 * through real for a float field and integer for an int field (the other
 * NULL). */
struct TIMELAPSE_KEY {
    const char *key;
    float *real;
    int32_t *integer;
};

/* Defaults: 10 s gap, series of 5, 3 s holds, 0.1 s series frames, fades
 * of 1 s between singles and 0.5 s otherwise, 30 fps, 1080p (1920 x 1080
 * custom), H.264 at quality 70, "timelapse". NULL does nothing. */
void timelapse_settings_defaults(TIMELAPSE_SETTINGS *settings);
/* Brings every field into its range (sizes made even by dropping the
 * lowest bit, an empty name becomes "timelapse"). NULL does nothing. */
void timelapse_settings_clamp(TIMELAPSE_SETTINGS *settings);
/* Fills table (room for TIMELAPSE_KEY_COUNT rows) with the keys "gap_ms",
 * "series_min", "single_hold", "series_frame", "fade_single_single",
 * "fade_single_series", "fade_series_single", "fade_series_series", "fps",
 * "width", "height", "size", "codec", "quality", "draft" pointing into
 * settings. Returns 15, or 0 for a NULL argument. */
int timelapse_settings_bind(TIMELAPSE_SETTINGS *settings, TIMELAPSE_KEY *table);

/* "Widest photograph", "Tallest photograph", "720p", "1080p", "1440p",
 * "4K UHD", "8K UHD", "Custom"; "Widest photograph" above 7. Static text. */
const char *timelapse_size_name(int32_t size);
/* The video's size for the settings' size choice; for the two choices
 * taken from the photographs, among those with both sides known the widest
 * (tallest) one, the first of equals. The longer side is scaled to 8192 at
 * most, each side rounded, clamped to 16..8192 and made even. 0, or -1
 * (with 1920 x 1080 when the outputs are given) when no photograph has
 * both sides known or an argument is missing. */
int timelapse_frame_size(const TIMELAPSE_SETTINGS *settings, const uint32_t *widths, const uint32_t *heights,
                         size_t count, int32_t *width, int32_t *height);

// ---- order and plan ----

#define TIMELAPSE_HOLD 0
#define TIMELAPSE_FADE 1

/* One entry of a plan. */
struct TIMELAPSE_FRAME {
    int32_t kind;   /* TIMELAPSE_HOLD or TIMELAPSE_FADE */
    int32_t from;   /* index of the photograph shown (or faded from) */
    int32_t to;     /* index faded to; from for a hold */
    int32_t start;  /* first video frame */
    int32_t frames; /* video frames, at least 1 */
};

struct TIMELAPSE_PLAN {
    TIMELAPSE_FRAME *frames; /* owned; room for twice the photographs */
    size_t count;            /* entries in use */
    int64_t total;           /* video frames of the whole plan */
    size_t singles;          /* photographs shown as singles */
    size_t series;           /* series */
    size_t series_photos;    /* photographs shown as series frames */
};

/* Writes into order (count entries) the order in which the photographs
 * play: dated ones by ascending time (ties in the given order), then the
 * undated (time 0) in the given order. */
void timelapse_sort_by_time(const int64_t *captured, size_t count, size_t *order);
/* Plans the video for capture times in milliseconds (0: unknown) in
 * playing order, with a clamped copy of settings. 0 with *plan filled (the
 * caller frees it with timelapse_plan_free), or -1 (no frames) for a
 * missing argument, no photographs or no memory. */
int timelapse_plan(const int64_t *captured, size_t count, const TIMELAPSE_SETTINGS *settings, TIMELAPSE_PLAN *plan);
/* Frees the entries and zeroes the plan. NULL does nothing. */
void timelapse_plan_free(TIMELAPSE_PLAN *plan);

// ---- codecs and ffmpeg ----

/* "H.264", "H.265", "VP9", "AV1", "ProRes"; "H.264" above 4. */
const char *timelapse_codec_name(int32_t codec);
/* "mp4", "mp4", "webm", "mp4", "mov"; "mp4" above 4. */
const char *timelapse_codec_container(int32_t codec);
/* The first encoder of the codec's row ("libx264", "libopenh264"; "libx265";
 * "libvpx-vp9"; "libsvtav1", "libaom-av1"; "prores_ks", "prores") that the
 * encoder list names as a whole word (a blank before it, a blank or the end
 * after it). Static text, or NULL for another codec or no list. */
const char *timelapse_codec_encoder(int32_t codec, const char *encoders);
/* What the ffmpeg program (NULL or "" for "ffmpeg" on the path) prints for
 * "-hide_banner -encoders", read from its output pipe with its input on
 * the null device; a new text the caller frees, or NULL when it did not
 * run, failed, printed nothing or more than 1 MiB, or did not finish within
 * TIMELAPSE_PROBE_LIMIT_MS. */
char *timelapse_probe_encoders(const char *ffmpeg);
/* The same within limit_ms milliseconds (0 or less: the default limit):
 * a program still running then is stopped, with every process it started,
 * and NULL is returned. */
#define TIMELAPSE_PROBE_LIMIT_MS 20000
char *timelapse_probe_encoders_within(const char *ffmpeg, int32_t limit_ms);
/* ffmpeg's arguments after the program's name (NULL last; at most
 * TIMELAPSE_MAX_ARGS entries) to encode raw rgb24 frames of the settings'
 * size and rate from its input with encoder into output. output must be a
 * "file:" address of an absolute path, so that no name is ever taken for an
 * option or a protocol. Number texts go into scratch
 * (TIMELAPSE_SCRATCH_SIZE bytes). The count of arguments before the NULL,
 * or -1 for a missing argument or another output form. */
int timelapse_ffmpeg_args(const TIMELAPSE_SETTINGS *settings, const char *encoder, const char *output,
                          char *scratch, const char **argv);

// ---- the run ----

#define TIMELAPSE_OK 0          /* "written" */
#define TIMELAPSE_ERR_NOTHING 1 /* "nothing to make a timelapse of" */
#define TIMELAPSE_ERR_MEMORY 2  /* "not enough memory for the frames" */
#define TIMELAPSE_ERR_ENCODE 3  /* "ffmpeg could not encode the video" */
#define TIMELAPSE_ERR_STOPPED 4 /* "stopped" */
#define TIMELAPSE_ERR_SOURCE 5  /* "the video would replace one of its photographs" */

/* The constant text of a code; "unknown error" for any other. */
const char *timelapse_strerror(int code);

/* What the timelapse job hands over. All borrowed. */
struct TIMELAPSE_RUN {
    const char *const *paths;    /* photographs in playing order */
    const int64_t *captured;     /* their capture times, milliseconds, 0 unknown */
    size_t count;                /* photographs */
    TIMELAPSE_SETTINGS settings; /* width and height are the video's */
    const char *ffmpeg;          /* the program, NULL or "" for "ffmpeg" */
    const char *encoder;         /* from timelapse_codec_encoder */
    const char *output;          /* the video file's path */
    uint32_t demosaic;           /* demosaic of the developed frames: 0 bilinear, 1 RCD, 2 AMaZE */
};

/* Renders photograph index of run into frame (settings->width x height x 3
 * bytes of sRGB, black around the centred picture): developed as an export
 * at full size (or its embedded preview in draft mode, or when the develop
 * fails, which counts in *substituted; no preview either gives a black
 * frame, also counted). Never enlarges. 0, 1 when stopped, -1 when a
 * conversion or resample failed. */
int render_still(const TIMELAPSE_RUN *run, const TIMELAPSE_SETTINGS *settings, size_t index,
                 const std::atomic<int32_t> *cancel, unsigned char *frame, int *substituted);
/* Makes the video. cancel (may be NULL) is read between frames; progress
 * (may be NULL) gets the per-mille of frames written; substituted (may be
 * NULL) the frames that came from a preview or are black; message (may be
 * NULL, size bytes) ffmpeg's last error line when it failed. A result
 * code; on any failure neither the video nor a partial file is left, and
 * an older file of that name is kept. An output that is one of the
 * photographs or its sidecar (through any name, link or case) is refused
 * with TIMELAPSE_ERR_SOURCE before anything is done, the photograph's path
 * in message; a plan of no frame with TIMELAPSE_ERR_NOTHING, why in
 * message. A stop that comes before the video is put in place, even while
 * its last frames go to ffmpeg, is TIMELAPSE_ERR_STOPPED. */
int timelapse_run(const TIMELAPSE_RUN *run, const std::atomic<int32_t> *cancel, std::atomic<int32_t> *progress,
                  int *substituted, char *message, size_t size);

#endif
