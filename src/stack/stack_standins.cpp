/* stack_standins: calibration lists, and the least forms of what deep-sky
 * stacking, calibration masters, SER files and videos offer the stack
 * runs until they are built. The calibration counts are whole (they tell
 * a saved master by its VLMASTER card); the work folder is never set; the
 * masters build nothing; the deep-sky stack and the two frame sources
 * answer that this build does not have them.
 *
 * Any thread; nothing here keeps state. */
#include <cstdio>

#include "q_common.h"
#include "raw/img_fits.h"
#include "raw/img_kind.h"
#include "stack/stack.h"

#define KIND_FLATS 2
#define KIND_DARK_FLATS 3

/* 1 when path is a calibration master this program saved: a one-plane
 * FITS file whose VLMASTER card names one of the four kinds. */
static int is_saved_master(const char *path)
{
    static const char *const words[STACK_CALIB_KINDS] = {"bias", "dark", "flat", "dark flat"};
    if (!path || img_kind_of_path(path) != IMG_KIND_FITS) return 0;
    FITS_PLANE plane;
    memset(&plane, 0, sizeof(plane));
    int found = 0;
    char value[81];
    if (open_plane(path, &plane) == 0 && img_fits_card_find(&plane, "VLMASTER", value, sizeof(value)))
        for (const char *word : words) found |= strcmp(value, word) == 0;
    img_fits_plane_free(&plane);
    return found;
}

/* 1 when list k is one file that is a saved master. */
static int list_is_master(const STACK_CALIB_LISTS *calib, int k)
{
    return calib->paths[k] && calib->count[k] == 1 && is_saved_master(calib->paths[k][0]);
}

void stack_calib_counts(const STACK_CALIB_LISTS *calib, size_t counts[STACK_CALIB_KINDS])
{
    if (!counts) return;
    for (int k = 0; k < STACK_CALIB_KINDS; k++) counts[k] = 0;
    if (!calib) return;
    for (int k = 0; k < STACK_CALIB_KINDS; k++)
        if (calib->paths[k] && !list_is_master(calib, k)) counts[k] = calib->count[k];
    if (list_is_master(calib, KIND_FLATS)) counts[KIND_DARK_FLATS] = 0;
}

size_t stack_calib_total(const STACK_CALIB_LISTS *calib)
{
    size_t counts[STACK_CALIB_KINDS];
    stack_calib_counts(calib, counts);
    return counts[0] + counts[1] + counts[2] + counts[3];
}

int stack_masters_build_span(const STACK_CALIB_LISTS *calib, unsigned demosaic, const char *base_name,
                             const char *work_folder, int *stop, const STACK_PROGRESS *progress,
                             STACK_MASTERS *out)
{
    (void)demosaic;
    (void)base_name;
    (void)work_folder;
    (void)stop;
    if (out) memset(out, 0, sizeof(*out));
    if (progress && progress->value) *progress->value = progress->base + progress->span;
    q_log(LOG_ERR, "stack: calibration masters from %zu frames cannot be built yet (progress %d to %d)",
          stack_calib_total(calib), progress ? progress->base : 0, progress ? progress->base + progress->span : 0);
    return STACK_ERR_ARGS;
}

void stack_masters_free(STACK_MASTERS *masters)
{
    if (masters) memset(masters, 0, sizeof(*masters));
}

const char *stack_work_folder(void)
{
    return "";
}

int stack_deepsky_span(STACK_SOURCE *src, const STACK_CALIB_USE *masters, const STACK_OPTIONS *opts,
                       const char *work_folder, int *stop, const STACK_PROGRESS *progress, STACK_FRAME *report,
                       size_t *frames_combined, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    (void)masters;
    (void)opts;
    (void)work_folder;
    (void)stop;
    (void)report;
    if (frames_combined) *frames_combined = 0;
    if (image_out) *image_out = NULL;
    if (raw_out) *raw_out = NULL;
    q_log(LOG_ERR, "stack: deep-sky stacking of %zu frames is not in this build (progress %d to %d)",
          stack_source_count(src), progress ? progress->base : 0, progress ? progress->base + progress->span : 0);
    return STACK_ERR_ARGS;
}

STACK_SOURCE *stack_source_ser(const char *path, unsigned demosaic, int *err)
{
    (void)demosaic;
    q_log(LOG_ERR, "stack: %s: SER files cannot be read yet", path ? path : "");
    if (err) *err = STACK_ERR_NOT_FRAMES;
    return NULL;
}

STACK_SOURCE *stack_source_video(const char *path, const char *ffmpeg, int *err)
{
    (void)ffmpeg;
    q_log(LOG_ERR, "stack: %s: frames of videos cannot be read yet", path ? path : "");
    if (err) *err = STACK_ERR_NOT_FRAMES;
    return NULL;
}
