/* accel: the acceleration dispatchers while no graphics device is active.
 * Each answers -1 ("not active, run it on the processor") without reading
 * or writing its arguments. See accel.h. */
#include "accel.h"

int accel_demosaic(const float *plane, uint32_t width, uint32_t height, const int32_t pattern[4],
                   PIPE_IMAGE *image)
{
    (void)plane;
    (void)width;
    (void)height;
    (void)pattern;
    (void)image;
    return -1;
}

// ---- detail stage (st_detail) ----

int accel_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    (void)image;
    (void)edit;
    return -1;
}

// ---- end of detail stage ----
