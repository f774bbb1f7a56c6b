/* pipe_int: helpers the files of the pipe module share and nobody else
 * calls. */
#ifndef PIPE_INT_H
#define PIPE_INT_H

#include <cstdint>

/* The integer reduction factor of pipe_image_reduce and the output bitmap:
 * the smallest n of 1..64 with width / n <= max_width and height / n <=
 * max_height (a bound of 0 not tested), 1 when neither bound is given, 65
 * when 64 is not enough. The caller applies its own rule for short sides. */
uint32_t pipe_reduce_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);

#endif
