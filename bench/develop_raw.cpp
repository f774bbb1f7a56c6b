/* develop_raw: one photograph through the whole road, as one process, so
 * that bench/develop_compare.sh can time it beside other RAW developers:
 * raw_open, the full-size base develop (RCD by default), the default edit
 * develop for sRGB in the base's own pixels (the base is not kept, as in an
 * export) and an 8-bit JPEG of the result (quality 90, what the export
 * writes).
 *
 *   bench_develop_raw [--threads N] [--demosaic 0|1|2] [--timing] [--floats] RAW OUT.jpg
 *   bench_develop_raw --tile-dng RAW WIDTH HEIGHT OUT.dng
 *
 * --threads N runs the parallel loops as on a machine of N processors (0 or
 * none: this machine); --timing prints each step's milliseconds and the
 * peak resident memory after it on standard error; --floats writes the developed linear pixels (float R, G, B, row
 * after row) instead of a JPEG. --tile-dng writes a larger frame of RAW's own sensor counts (its
 * 2x2 blocks mirrored across the tile edges, so the colour filter phase and
 * most neighbourhoods stay whole) as an uncompressed DNG with RAW's levels,
 * matrix and as-shot balance, for a per-megapixel comparison on real data.
 * Exit status 0 on success. Not a test: nothing here is checked beyond the
 * steps' own results. */
#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/velt_paths.h"
#include "dng_writer.h"
#include "export/export.h"
#include "pipe/pipe_develop.h"
#include "q_log.h"
#include "q_parallel.h"
#include "raw/raw.h"

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The process's peak resident memory so far in MB (VmHWM), 0 if unknown. */
static long peak_mb(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmHWM:", 6)) kb = atol(line + 6);
    fclose(f);
    return kb / 1024;
}

static int usage(void)
{
    fprintf(stderr, "usage: bench_develop_raw [--threads N] [--demosaic 0|1|2] [--timing] [--floats] RAW OUT.jpg\n"
                    "       bench_develop_raw --tile-dng RAW WIDTH HEIGHT OUT.dng\n");
    return 2;
}

/* Index of the source site for site i of a longer axis: 2-site blocks
 * mirrored back and forth over the source's n / 2 blocks, the site's parity
 * kept. */
static uint32_t mirror_site(uint32_t i, uint32_t n)
{
    const uint32_t blocks = n / 2, b = (i / 2) % (2 * blocks);
    return 2 * (b < blocks ? b : 2 * blocks - 1 - b) + (i & 1);
}

static int tile_dng(const char *in, uint32_t width, uint32_t height, const char *out)
{
    int code = -1;
    RAW_IMAGE *raw = raw_open(in, &code);
    if (!raw) {
        fprintf(stderr, "%s: %s\n", in, raw_open_strerror(code));
        return 1;
    }
    TEST_DNG d;
    d.width = width & ~1u;
    d.height = height & ~1u;
    for (int i = 0; i < 4; i++) {
        /* tile position (r, c) of the frame's top-left quartet */
        int32_t ch = raw_image_cfa_colour(raw, (uint32_t)i >> 1, (uint32_t)i & 1);
        const char letter = raw->cfa_letters[ch & 3];
        d.cfa[i] = letter == 'R' ? 0 : letter == 'G' ? 1 : 2;
        d.black[i] = (uint16_t)lrintf(raw->black[ch & 3]);
    }
    d.white = (uint16_t)lrintf(raw->white);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) d.color_matrix1[r * 3 + c] = raw->cam_xyz[r][c];
    const float g = raw->cam_mul[1] > 0.0f ? raw->cam_mul[1] : 1.0f;
    for (int c = 0; c < 3; c++) d.as_shot_neutral[c] = raw->cam_mul[c] > 0.0f ? g / raw->cam_mul[c] : 1.0f;
    d.make = raw->make;
    d.model = raw->model;
    d.pixels.resize((size_t)d.width * d.height);
    for (uint32_t y = 0; y < d.height; y++) {
        const uint16_t *src = raw->bayer + (size_t)mirror_site(y, raw->height) * raw->width;
        uint16_t *dst = d.pixels.data() + (size_t)y * d.width;
        for (uint32_t x = 0; x < d.width; x++) dst[x] = src[mirror_site(x, raw->width)];
    }
    raw_image_free(&raw);
    if (!test_dng_write(out, d)) {
        fprintf(stderr, "%s: cannot write\n", out);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    int threads = 0, demosaic = PIPE_DEMOSAIC_RCD, timing = 0, floats = 0;
    const char *in = NULL, *out = NULL;
    if (argc == 6 && !strcmp(argv[1], "--tile-dng")) {
        log_set_level(LOG_WARNING);
        al_set_app_name(VELT_APP_NAME);
        al_init();
        return tile_dng(argv[2], (uint32_t)atoi(argv[3]), (uint32_t)atoi(argv[4]), argv[5]);
    }
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--demosaic") && i + 1 < argc)
            demosaic = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--timing"))
            timing = 1;
        else if (!strcmp(argv[i], "--floats"))
            floats = 1;
        else if (!in)
            in = argv[i];
        else if (!out)
            out = argv[i];
        else
            return usage();
    }
    if (!in || !out) return usage();
    log_set_level(LOG_WARNING);
    if (threads > 0) _q_parallel_set_processors(threads);
    /* Camera profile lookups resolve standard paths through Allegro. */
    al_set_app_name(VELT_APP_NAME);
    if (!al_init()) {
        fprintf(stderr, "cannot start Allegro\n");
        return 1;
    }

    double t0 = now_ms();
    int code = -1;
    RAW_IMAGE *raw = raw_open(in, &code);
    if (!raw) {
        fprintf(stderr, "%s: %s\n", in, raw_open_strerror(code));
        return 1;
    }
    double t1 = now_ms();
    const long m1 = peak_mb();
    int status = -1;
    PIPE_IMAGE *base = develop_base(raw, PIPE_DEVELOP_FULL, demosaic, NULL, &status);
    double t2 = now_ms();
    const long m2 = peak_mb();
    /* as an export does: the base is not kept, so it is developed in place */
    PIPE_IMAGE *image = base ? pipe_develop_edit_owned(raw, &base, NULL, 0, &status) : NULL;
    double t3 = now_ms();
    const long m3 = peak_mb();
    int rc = 1;
    if (image && floats) {
        /* the linear pixels as they are, for comparing two builds */
        FILE *f = fopen(out, "wb");
        rc = f && fwrite(image->rgb, sizeof(float) * 3, (size_t)image->width * image->height, f) ==
                      (size_t)image->width * image->height
                 ? 0
                 : 4;
        if (f) fclose(f);
    } else if (image) {
        EXPORT_SETTINGS settings;
        export_settings_defaults(&settings);
        rc = write_jpeg(image, out, &settings, NULL, NULL);
        if (rc != 0) fprintf(stderr, "%s: %s\n", out, export_strerror(rc));
    } else {
        fprintf(stderr, "%s: the develop failed\n", in);
    }
    double t4 = now_ms();
    if (timing)
        fprintf(stderr,
                "open %.1f ms, base %.1f ms, edit %.1f ms, jpeg %.1f ms, total %.1f ms; "
                "peak memory after open %ld MB, base %ld MB, edit %ld MB, output %ld MB\n",
                t1 - t0, t2 - t1, t3 - t2, t4 - t3, t4 - t0, m1, m2, m3, peak_mb());
    pipe_image_free(&image);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return rc == 0 ? 0 : 1;
}
