/* pipe_int: helpers the files of the pipe module share and nobody else
 * calls. */
#ifndef PIPE_INT_H
#define PIPE_INT_H

#include <cstddef>
#include <cstdint>

/* The integer reduction factor of pipe_image_reduce and the output bitmap:
 * the smallest n of 1..64 with width / n <= max_width and height / n <=
 * max_height (a bound of 0 not tested), 1 when neither bound is given, 65
 * when 64 is not enough. The caller applies its own rule for short sides. */
uint32_t pipe_reduce_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);

struct PIPE_IMAGE;

/* Zeroed memory for count floats, for the image's pixels and the stages'
 * full-size planes: from 4 MiB up a mapping of its own, 2 MiB-aligned and
 * marked for huge pages (far fewer page faults on first touch), below that
 * the C heap. NULL when it cannot be had (not logged: the caller logs as
 * the allocation macro does). Freed only with pipe_plane_free. Any thread. */
float *pipe_plane_new(size_t count);
/* Frees a pipe_plane_new block; NULL does nothing. */
void pipe_plane_free(float *plane);
/* pipe_plane_new that logs a failure as the allocation macro does, with
 * the variable name given. */
float *pipe_plane_new_logged(size_t count, const char *name);

/* The highlight-levels switch of pipe_set_highlight_levels: 1 on, 0 off.
 * Any thread (a racing change reads either value). */
int pipe_highlight_levels_on(void);

/* Rows y0..y1-1 of src reduced by the factor n into out (ow pixels, 3
 * floats each, a row): every pixel the mean of its n x n block, blocks past
 * the last whole one dropped. Writes only those rows of out; any thread. */
void pipe_box_reduce_rows(const PIPE_IMAGE *src, uint32_t n, float *out, uint32_t ow, uint64_t y0, uint64_t y1);

#endif
