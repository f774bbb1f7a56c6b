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

#endif
