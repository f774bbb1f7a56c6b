/* stack_int: what the stacker's files share among themselves and with
 * their tests, beyond the public header. */
#ifndef STACK_INT_H
#define STACK_INT_H

#include <cstdint>

#include "stack/stack.h"

/* The nine patches the average matches separately on a W x H frame, row
 * band outer and column band inner: sides of W / 8 and H / 8 (16 below
 * 128 pixels, at most the side), spread over the thirds of the frame. */
void stack_average_patches(uint32_t W, uint32_t H, STACK_RECT patches[9]);

/* Where output pixel (x, y) reads a frame through t, and whether that
 * position lies on a frame of fw x fh (within 1e-6 of its edges): what the
 * warps write into their coverage plane. */
static inline void stack_warp_position(const STACK_XFORM *t, double x, double y, double *u, double *v)
{
    *u = t->a * x + t->b * y + t->tx;
    *v = t->c * x + t->d * y + t->ty;
}
static inline int stack_warp_covered(double u, double v, uint32_t fw, uint32_t fh)
{
    return u >= -1e-6 && u <= fw - 1.0 + 1e-6 && v >= -1e-6 && v <= fh - 1.0 + 1e-6;
}

#endif
