/* stack_standins: the least forms of what SER files and videos offer the
 * stack runs until they are built: the two frame sources answer that this
 * build does not have them.
 *
 * Any thread; nothing here keeps state. */
#include <cstdio>

#include "q_common.h"
#include "stack/stack.h"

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
