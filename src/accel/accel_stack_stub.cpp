/* accel_stack_stub: the stacking dispatchers while no device code for them
 * is built: each answers "not active" at once, so the stacker always runs
 * its own processor path. No state, no lock; any thread. */
#include "accel/accel.h"

int accel_stack_ncc(const float *, const float *, uint32_t, uint32_t, uint32_t, double *)
{
    return -1;
}
