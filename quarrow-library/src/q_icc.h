/* q_icc: finds the ICC colour profile embedded in a JPEG (APP2 chunks), PNG
 * (iCCP), WebP (ICCP chunk) or TIFF (tag 34675) image, in a file or in a
 * buffer, checks that it looks like a profile and hands out a copy. It does
 * not interpret the profile.
 *
 * Results of the extractors: 1 a profile was copied into a new buffer that
 * the caller frees with free(); 0 the image has none or is of a kind not
 * handled; -1 a profile was there but is broken, memory ran out, or (for a
 * file) it could not be opened. On every result but 1 the caller's pointer
 * is NULL and the length 0. No profile larger than 16 MiB is accepted, and
 * a file is read only as far as the container walk needs (17 MiB at most).
 * No shared state: any thread may call. */
#ifndef Q_ICC_H
#define Q_ICC_H

#include <cstddef>

#define Q_ICC_MAX_PROFILE 16777216 /* bytes: largest profile taken from any container */

/* 1 when buffer holds at least 132 bytes, its big-endian size field is at
 * least 132 and no larger than length, and bytes 36..39 are "acsp". */
int q_icc_is_valid(const void *buffer, size_t length);
/* The profile of the image file at path (opened with fopen "rb"). */
int q_icc_from_file(const char *path, unsigned char **icc, size_t *icc_len);
/* The profile of an image held in memory. */
int q_icc_from_buffer(const void *data, size_t length, unsigned char **icc, size_t *icc_len);

#endif
