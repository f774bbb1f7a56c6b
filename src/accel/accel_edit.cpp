/* accel_edit: the edit pass dispatcher while no graphics device is active.
 * It answers -1 ("not active, run it on the processor") without reading or
 * writing its arguments. See accel.h. */
#include "accel.h"

int accel_edit_pixels(PIPE_IMAGE *image, const PIPE_EDIT_PASS *pass)
{
    (void)image;
    (void)pass;
    return -1;
}
