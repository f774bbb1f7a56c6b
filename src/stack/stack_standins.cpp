/* stack_standins: the least forms of what deep-sky stacking, SER files and
 * videos offer the stack runs until they are built. The work folder is
 * never set; the deep-sky stack and the two frame sources answer that this
 * build does not have them.
 *
 * Any thread; nothing here keeps state. */
#include <cstdio>

#include "q_common.h"
#include "stack/stack.h"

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
