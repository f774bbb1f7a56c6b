/* timelapse_plan: the timelapse's settings record, its frame sizes, the
 * playing order of the photographs, the plan of video frames, the codec
 * table with the encoder choice and probe, and ffmpeg's command line.
 *
 * Sections: settings; sizes; order; plan; codecs and encoders; arguments.
 *
 * Pure functions on the caller's data, any thread; the probe starts ffmpeg
 * and waits for it on the calling thread. Never writes a file. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_capture.h"
#include "q_log.h"
#include "q_spawn.h"
#include "timelapse/timelapse.h"

#define PROBE_CAP ((int64_t)1 << 20) /* bytes of an encoder list at most */

// ---- settings ----

void timelapse_settings_defaults(TIMELAPSE_SETTINGS *s)
{
    if (!s) return;
    // Clearing the record leaves folder empty and draft off, the two fields not set below.
    memset(s, 0, sizeof *s);
    s->gap_ms = 10000;
    s->series_min = 5;
    s->single_hold = 3.0f;
    s->series_frame = 0.1f;
    s->fade_single_single = 1.0f;
    s->fade_single_series = 0.5f;
    s->fade_series_single = 0.5f;
    s->fade_series_series = 0.5f;
    s->fps = 30;
    // Row 3 of size_table, 1080p; width and height below hold the same size for a later switch to
    // Custom.
    s->size = 3;
    s->width = 1920;
    s->height = 1080;
    s->codec = 0;
    s->quality = 70;
    snprintf(s->name, sizeof s->name, "timelapse");
}

static int32_t clamp_int(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* NaN becomes lo. */
static float clamp_float(float v, float lo, float hi)
{
    // Every comparison with NaN is false, so the negated test sends it here; v < lo would let it
    // through.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

void timelapse_settings_clamp(TIMELAPSE_SETTINGS *s)
{
    if (!s) return;
    s->gap_ms = clamp_int(s->gap_ms, 0, 86400000);
    s->series_min = clamp_int(s->series_min, 2, 1000);
    s->single_hold = clamp_float(s->single_hold, 0.01f, 60.0f);
    s->series_frame = clamp_float(s->series_frame, 0.01f, 60.0f);
    s->fade_single_single = clamp_float(s->fade_single_single, 0.0f, 10.0f);
    s->fade_single_series = clamp_float(s->fade_single_series, 0.0f, 10.0f);
    s->fade_series_single = clamp_float(s->fade_series_single, 0.0f, 10.0f);
    s->fade_series_series = clamp_float(s->fade_series_series, 0.0f, 10.0f);
    s->fps = clamp_int(s->fps, 1, 120);
    // An unknown choice falls back to row 0, the widest photograph, and not to the 1080p default.
    if (s->size < 0 || s->size >= TIMELAPSE_SIZE_COUNT) s->size = 0;
    // Clearing the lowest bit turns 1081 into 1080. Both limits are even, so the result stays in
    // range. The yuv420p output shares colour between blocks of 2 x 2 pixels and needs even sides.
    s->width = clamp_int(s->width, 16, TIMELAPSE_MAX_SIDE) & ~1;
    s->height = clamp_int(s->height, 16, TIMELAPSE_MAX_SIDE) & ~1;
    if (s->codec < 0 || s->codec >= TIMELAPSE_CODEC_COUNT) s->codec = 0;
    s->quality = clamp_int(s->quality, 0, 100);
    s->draft = s->draft ? 1 : 0;
    // A text that fills its whole array loses its last byte here, so that string functions stop
    // inside the record.
    s->folder[sizeof s->folder - 1] = '\0';
    s->name[sizeof s->name - 1] = '\0';
    if (!s->name[0]) snprintf(s->name, sizeof s->name, "timelapse");
}

// The rows point into s, so s must outlive the table, and a value stored through a row is not
// checked until timelapse_settings_clamp runs. The texts folder and name have no row.
int timelapse_settings_bind(TIMELAPSE_SETTINGS *s, TIMELAPSE_KEY *t)
{
    if (!s || !t) return 0;
    const TIMELAPSE_KEY rows[TIMELAPSE_KEY_COUNT] = {
        {"gap_ms", NULL, &s->gap_ms},
        {"series_min", NULL, &s->series_min},
        {"single_hold", &s->single_hold, NULL},
        {"series_frame", &s->series_frame, NULL},
        {"fade_single_single", &s->fade_single_single, NULL},
        {"fade_single_series", &s->fade_single_series, NULL},
        {"fade_series_single", &s->fade_series_single, NULL},
        {"fade_series_series", &s->fade_series_series, NULL},
        {"fps", NULL, &s->fps},
        {"width", NULL, &s->width},
        {"height", NULL, &s->height},
        {"size", NULL, &s->size},
        {"codec", NULL, &s->codec},
        {"quality", NULL, &s->quality},
        {"draft", NULL, &s->draft},
    };
    for (int i = 0; i < TIMELAPSE_KEY_COUNT; i++) t[i] = rows[i];
    return TIMELAPSE_KEY_COUNT;
}

// ---- sizes ----

static const struct {
    const char *name;
    // Zero in rows whose size timelapse_frame_size works out from the photographs or the settings.
    int32_t width, height;
} size_table[TIMELAPSE_SIZE_COUNT] = {
    {"Widest photograph", 0, 0}, {"Tallest photograph", 0, 0}, {"720p", 1280, 720},
    {"1080p", 1920, 1080},       {"1440p", 2560, 1440},        {"4K UHD", 3840, 2160},
    {"8K UHD", 7680, 4320},      {"Custom", 0, 0},
};

const char *timelapse_size_name(int32_t size)
{
    return size_table[size >= 0 && size < TIMELAPSE_SIZE_COUNT ? size : 0].name;
}

/* Scales w x h so that the longer side is 8192 at most, rounds, clamps to
 * 16..8192 and makes each side even. */
static void fit_side(double w, double h, int32_t *width, int32_t *height)
{
    double longer = w > h ? w : h;
    // One factor serves both sides and keeps the proportions: 12000 x 8000 becomes 8192 x 5461.3,
    // then 8192 x 5460 after rounding and dropping the odd bit.
    if (longer > TIMELAPSE_MAX_SIDE) {
        w *= TIMELAPSE_MAX_SIDE / longer;
        h *= TIMELAPSE_MAX_SIDE / longer;
    }
    double sides[2] = {w, h};
    int32_t out[2];
    for (int i = 0; i < 2; i++) {
        double r = round(sides[i]);
        // The limits are applied before the conversion, so the cast only sees values that fit.
        // Raising a very short side to 16 does change the proportions.
        int32_t v = r < 16 ? 16 : r > TIMELAPSE_MAX_SIDE ? TIMELAPSE_MAX_SIDE : (int32_t)r;
        out[i] = v & ~1;
    }
    *width = out[0];
    *height = out[1];
}

int timelapse_frame_size(const TIMELAPSE_SETTINGS *settings, const uint32_t *widths, const uint32_t *heights,
                         size_t count, int32_t *width, int32_t *height)
{
    // Written before any check, so that a caller who ignores -1 still has a usable size.
    if (width) *width = 1920;
    if (height) *height = 1080;
    if (!settings || !width || !height) return -1;
    int32_t size = settings->size >= 0 && settings->size < TIMELAPSE_SIZE_COUNT ? settings->size : 0;
    // The custom size passes through fit_side because the settings may arrive here unclamped.
    if (size == TIMELAPSE_SIZE_CUSTOM) {
        fit_side(settings->width, settings->height, width, height);
        return 0;
    }
    if (size != TIMELAPSE_SIZE_WIDEST && size != TIMELAPSE_SIZE_TALLEST) {
        *width = size_table[size].width;
        *height = size_table[size].height;
        return 0;
    }
    if (!widths || !heights) return -1;
    // count serves as the mark for no photograph found yet.
    size_t best = count;
    for (size_t i = 0; i < count; i++) {
        if (!widths[i] || !heights[i]) continue;
        const uint32_t *side = size == TIMELAPSE_SIZE_WIDEST ? widths : heights;
        // The strict comparison keeps the first of equals. Of 6000 x 4000 and 4000 x 6000, widest
        // takes the first and tallest the second; the frame gets both sides of the chosen one.
        if (best == count || side[i] > side[best]) best = i;
    }
    if (best == count) return -1;
    fit_side(widths[best], heights[best], width, height);
    return 0;
}

// ---- order ----

void timelapse_sort_by_time(const int64_t *captured, size_t count, size_t *order)
{
    if (!captured || !order) return;
    for (size_t i = 0; i < count; i++) order[i] = i;
    /* insertion sort: stable, and the lists are those of one selection */
    for (size_t i = 1; i < count; i++) {
        // Entries before i are already in playing order; v moves left past those that must play
        // later. Times {0, 50, 20, 50} end as order {2, 1, 3, 0}.
        size_t v = order[i];
        int64_t t = captured[v];
        size_t j = i;
        while (j > 0) {
            int64_t u = captured[order[j - 1]];
            /* an undated photograph counts as later than every dated one */
            bool later = t != 0 && (u == 0 || u > t);
            // Equal times stop the move, which keeps ties in the given order. An undated
            // photograph is never moved left itself, so the undated keep their order too.
            if (!later) break;
            order[j] = order[j - 1];
            j--;
        }
        order[j] = v;
    }
}

// ---- plan ----

/* The video frame of a running time. */
static int64_t frame_of(int32_t fps, double seconds)
{
    // Callers round the running time, not each duration, so errors do not add up. Series frames of
    // 0.05 s at 30 fps have boundaries at 0, 2, 3 and 5, holding 2, 1 and 2 frames.
    return (int64_t)lround((double)fps * seconds);
}

static bool close_in_time(const int64_t *t, size_t a, size_t b, int32_t gap_ms)
{
    // Both signs are checked because the planner takes the times as given: a large step backwards
    // is no closer than one forwards. A difference of exactly gap_ms still counts.
    return t[a] != 0 && t[b] != 0 && t[b] - t[a] <= gap_ms && t[b] - t[a] >= -(int64_t)gap_ms;
}

int timelapse_plan(const int64_t *captured, size_t count, const TIMELAPSE_SETTINGS *settings, TIMELAPSE_PLAN *plan)
{
    // Cleared before the checks, so timelapse_plan_free may follow a failed call.
    if (plan) memset(plan, 0, sizeof *plan);
    if (!captured || !count || !settings || !plan) return -1;
    TIMELAPSE_SETTINGS s = *settings;
    timelapse_settings_clamp(&s);

    unsigned char *marked = (unsigned char *)calloc(count, 1);
    // Each photograph adds at most one hold and each step between two at most one fade, so 2 *
    // count entries suffice. The division keeps the size from overflowing.
    TIMELAPSE_FRAME *frames = count <= SIZE_MAX / (2 * sizeof(TIMELAPSE_FRAME))
                                  ? (TIMELAPSE_FRAME *)calloc(count * 2, sizeof(TIMELAPSE_FRAME))
                                  : NULL;
    if (!marked || !frames) {
        free(marked);
        free(frames);
        q_log(LOG_ERR, "timelapse: no memory to plan %zu frames", count);
        return -1;
    }

    /* 1. candidates: neighbours both dated and at most gap_ms apart */
    for (size_t i = 0; i + 1 < count; i++)
        if (close_in_time(captured, i, i + 1, s.gap_ms)) marked[i] = marked[i + 1] = 1;
    /* 2. runs shorter than series_min are singles (a run of one included) */
    for (size_t i = 0; i < count;) {
        if (!marked[i]) {
            i++;
            continue;
        }
        // Marks alone do not separate runs. With a gap of 10 s, times of 1, 2, 60 and 61 s are all
        // marked but make two runs, so each step is measured again.
        size_t end = i + 1;
        while (end < count && marked[end] && close_in_time(captured, end - 1, end, s.gap_ms)) end++;
        // With the default minimum of 5, four photographs taken a second apart go back to being
        // singles.
        if (end - i < (size_t)s.series_min || end - i == 1)
            for (size_t k = i; k < end; k++) marked[k] = 0;
        i = end;
    }

    /* 3. walk the photographs on a running time */
    double t = 0.0;
    size_t n = 0;
    // The first photograph is counted here; the loop counts each later one as it steps to it.
    if (marked[0]) {
        plan->series++;
        plan->series_photos++;
    } else {
        plan->singles++;
    }
    for (size_t i = 0;; i++) {
        int64_t before = frame_of(s.fps, t);
        // The time advances even when no entry is written, so a hold shorter than a frame adds to
        // the next boundary.
        t += marked[i] ? s.series_frame : s.single_hold;
        int64_t after = frame_of(s.fps, t);
        // Entries of no length are left out. A lone photograph held 0.01 s at 30 fps rounds to
        // frame 0, so the plan succeeds with no entries and a total of 0.
        if (after > before) frames[n++] = {TIMELAPSE_HOLD, (int32_t)i, (int32_t)i, (int32_t)before,
                                           (int32_t)(after - before)};
        if (i + 1 == count) break;

        // Two series can stand side by side, both marked but too far apart in time. They are
        // joined by a fade and counted separately, while photographs inside a series change
        // without one.
        const bool same = marked[i] && marked[i + 1] && close_in_time(captured, i, i + 1, s.gap_ms);
        if (!same) {
            float fade = marked[i] ? (marked[i + 1] ? s.fade_series_series : s.fade_series_single)
                                   : (marked[i + 1] ? s.fade_single_series : s.fade_single_single);
            before = frame_of(s.fps, t);
            // A fade takes time of its own and does not shorten the holds beside it. Two singles
            // with the defaults give a hold of 90 frames, a fade of 30 from frame 90 and a hold of
            // 90 from frame 120.
            t += fade;
            after = frame_of(s.fps, t);
            if (after > before)
                frames[n++] = {TIMELAPSE_FADE, (int32_t)i, (int32_t)(i + 1), (int32_t)before,
                               (int32_t)(after - before)};
        }
        if (marked[i + 1]) {
            plan->series_photos++;
            if (!same) plan->series++;
        } else {
            plan->singles++;
        }
    }
    free(marked);
    plan->frames = frames;
    plan->count = n;
    // Each entry starts where the one before it ended, so the end of the last is the length of the
    // video, 210 frames in the example of two singles.
    plan->total = n ? (int64_t)frames[n - 1].start + frames[n - 1].frames : 0;
    return 0;
}

void timelapse_plan_free(TIMELAPSE_PLAN *plan)
{
    if (!plan) return;
    free(plan->frames);
    // Clearing the pointer makes a second call harmless.
    memset(plan, 0, sizeof *plan);
}

// ---- codecs and encoders ----

static const struct {
    const char *name;
    const char *container;
    const char *encoders[2]; /* in order of preference; NULL ends */
} codec_table[TIMELAPSE_CODEC_COUNT] = {
    {"H.264", "mp4", {"libx264", "libopenh264"}},
    {"H.265", "mp4", {"libx265", NULL}},
    {"VP9", "webm", {"libvpx-vp9", NULL}},
    {"AV1", "mp4", {"libsvtav1", "libaom-av1"}},
    {"ProRes", "mov", {"prores_ks", "prores"}},
};

static int codec_index(int32_t codec)
{
    // Names and containers fall back to row 0 for an unknown codec, whereas
    // timelapse_codec_encoder answers NULL.
    return codec >= 0 && codec < TIMELAPSE_CODEC_COUNT ? codec : 0;
}

const char *timelapse_codec_name(int32_t codec)
{
    return codec_table[codec_index(codec)].name;
}

const char *timelapse_codec_container(int32_t codec)
{
    return codec_table[codec_index(codec)].container;
}

/* 1 when a line of list names word in its encoder column: ffmpeg prints
 * each encoder as " <flags> <name> <description>", and the description of
 * one encoder may name another (libx264rgb's begins "libx264 H.264"), so
 * only the word after the flags counts. */
static int names_word(const char *list, const char *word)
{
    const size_t n = strlen(word);
    for (const char *line = list; *line;) {
        const char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++; /* the flags */
        while (*p == ' ' || *p == '\t') p++;
        // The scans stop at a line break, so p never leaves its line. On an empty line p equals
        // line and nothing is compared.
        if (p > line && !strncmp(p, word, n)) {
            // The character after the match must end the word, or libx264 would be found in a line
            // for libx264rgb.
            char after = p[n];
            if (after == '\0' || after == ' ' || after == '\t' || after == '\n' || after == '\r') return 1;
        }
        const char *end = strpbrk(line, "\n\r");
        if (!end) break;
        // Either break character ends a line; a CR LF pair only adds an empty line that matches
        // nothing.
        line = end + 1;
    }
    return 0;
}

const char *timelapse_codec_encoder(int32_t codec, const char *encoders)
{
    if (!encoders || codec < 0 || codec >= TIMELAPSE_CODEC_COUNT) return NULL;
    // The table's order decides, not that of ffmpeg's list: libsvtav1 wins over libaom-av1 when
    // both are present. Unused slots are NULL and skipped.
    for (const char *e : codec_table[codec].encoders)
        if (e && names_word(encoders, e)) return e;
    return NULL;
}

char *timelapse_probe_encoders_within(const char *ffmpeg, int32_t limit_ms)
{
    const char *program = ffmpeg && ffmpeg[0] ? ffmpeg : "ffmpeg";
    const char *argv[] = {"-nostdin", "-hide_banner", "-encoders", NULL};
    /* the list comes through a pipe with the input on the null device; a
     * program that has not finished within the limit is stopped with every
     * process it started */
    Q_STR *out = NULL;
    int exit_code = -1;
    uint32_t flags = 0;
    // One byte more than the cap is allowed in, so that a list of exactly PROBE_CAP bytes can be
    // told from a longer one.
    const int ok = q_spawn_capture(program, argv, limit_ms > 0 ? limit_ms : TIMELAPSE_PROBE_LIMIT_MS,
                                   (uint64_t)PROBE_CAP + 1, &out, &exit_code, &flags);
    const size_t got = out ? out->written : 0;
    if (flags & Q_CAPTURE_TIMED_OUT)
        q_log(LOG_ERR, "timelapse: %s did not list its encoders within %d ms", program,
              limit_ms > 0 ? limit_ms : TIMELAPSE_PROBE_LIMIT_MS);
    else if ((flags & Q_CAPTURE_TRUNCATED) || got > (size_t)PROBE_CAP)
        q_log(LOG_ERR, "timelapse: %s printed more than %lld bytes of encoders", program, (long long)PROBE_CAP);
    char *text = NULL;
    // A cut list is dropped whole, because a missing encoder in it would look like one ffmpeg does
    // not have.
    if (ok && got > 0 && !(flags & (Q_CAPTURE_TIMED_OUT | Q_CAPTURE_TRUNCATED)) && got <= (size_t)PROBE_CAP) {
        // The copy gives the caller plain malloc memory to free and adds the terminator that
        // names_word relies on.
        text = (char *)malloc(got + 1);
        if (text) {
            memcpy(text, out->data, got);
            text[got] = '\0';
        }
    }
    if (out) free_qstr_nolog(&out);
    return text;
}

char *timelapse_probe_encoders(const char *ffmpeg)
{
    return timelapse_probe_encoders_within(ffmpeg, TIMELAPSE_PROBE_LIMIT_MS);
}

// ---- arguments ----

int timelapse_ffmpeg_args(const TIMELAPSE_SETTINGS *settings, const char *encoder, const char *output,
                          char *scratch, const char **argv)
{
    // The settings are used as they stand; nothing here clamps them, so size, rate and quality
    // must already be in range.
    if (!settings || !encoder || !encoder[0] || !output || !scratch || !argv) return -1;
    if (strncmp(output, "file:/", 6) != 0) return -1;
    // Scratch is split into three texts of 32 bytes. argv points into it, so scratch must stay
    // alive and unchanged until ffmpeg has been started.
    char *size = scratch, *rate = scratch + 32, *number = scratch + 64;
    snprintf(size, 32, "%dx%d", settings->width, settings->height);
    snprintf(rate, 32, "%d", settings->fps);
    number[0] = '\0';

    int n = 0;
    // The order matters to ffmpeg: options before -i describe the input, later ones the output.
    // Raw video carries no header, so pixel format, size and rate must be stated, and rgb24 here
    // is the input's format only.
    const char *head[] = {"-hide_banner", "-nostdin",   "-loglevel", "error", "-y",
                          "-protocol_whitelist", "file,pipe", "-f", "rawvideo", "-pix_fmt",
                          "rgb24",   "-s",           size,         "-framerate", rate, "-i", "-",
                          "-an",     "-c:v",         encoder};
    // These 20 entries and the longest tail, that of libx265 outside webm, come to 33 arguments
    // plus the NULL, within TIMELAPSE_MAX_ARGS.
    for (const char *a : head) argv[n++] = a;
    if (!strcmp(encoder, "prores_ks") || !strcmp(encoder, "prores")) {
        argv[n++] = "-profile:v";
        // ProRes takes a profile instead of a quality number: 3 is the HQ profile, 2 the standard
        // one. The default quality of 70 gives 2.
        argv[n++] = settings->quality >= 80 ? "3" : "2";
        argv[n++] = "-pix_fmt";
        argv[n++] = "yuv422p10le";
    } else {
        argv[n++] = "-pix_fmt";
        argv[n++] = "yuv420p";
        if (!strcmp(encoder, "libopenh264")) {
            // This encoder gets a bit rate: pixels per second times 0.05 to 0.25 bits. 1920 x 1080
            // at 30 fps and quality 70 uses 0.19, about 11.8 million bits per second. The cast
            // comes first because the largest size and rate overflow an int.
            snprintf(number, 32, "%.0f",
                     (double)settings->width * settings->height * settings->fps * (settings->quality * 0.002 + 0.05));
            argv[n++] = "-b:v";
            argv[n++] = number;
        } else if (!strcmp(encoder, "libx264") || !strcmp(encoder, "libx265")) {
            // A lower CRF means better quality, so the scale runs backwards: quality 0 gives 40,
            // 70 gives 19 and 100 gives 10.
            snprintf(number, 32, "%ld", lround(40.0 - 0.3 * settings->quality));
            argv[n++] = "-crf";
            argv[n++] = number;
            argv[n++] = "-preset";
            argv[n++] = "medium";
            if (!strcmp(encoder, "libx265")) {
                argv[n++] = "-tag:v";
                // Some players open H.265 in an mp4 file only under this tag.
                argv[n++] = "hvc1";
            }
        } else {
            // The VP9 and AV1 encoders have a wider CRF range, hence other numbers: quality 0
            // gives 55, 70 gives 27 and 100 gives 15.
            snprintf(number, 32, "%ld", lround(55.0 - 0.4 * settings->quality));
            argv[n++] = "-crf";
            argv[n++] = number;
            // For libvpx-vp9 a bit rate of 0 makes CRF a pure quality target; with another rate it
            // would be held under that rate.
            argv[n++] = "-b:v";
            argv[n++] = "0";
        }
    }
    const char *container = timelapse_codec_container(settings->codec);
    if (strcmp(container, "webm") != 0) {
        // Moves the index to the front of the finished file so that playback can start before all
        // of it is read. It is an option of the mp4 and mov muxers, so webm goes without.
        argv[n++] = "-movflags";
        argv[n++] = "+faststart";
    }
    /* The muxer is named, so the temporary name's extension does not matter. */
    argv[n++] = "-f";
    argv[n++] = container;
    // The output comes last because ffmpeg applies output options to the file that follows them.
    argv[n++] = output;
    argv[n] = NULL;
    return n;
}
