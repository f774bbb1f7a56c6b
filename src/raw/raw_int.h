/* raw_int: helpers shared by the RAW decoder's files (raw_open.cpp,
 * raw_read_info.cpp, raw_preview.cpp); not for other modules. Pure
 * functions of their arguments and the file system; any thread. */
#ifndef RAW_INT_H
#define RAW_INT_H

#include <cstdint>
#include <libraw.h>

/* libraw_open_file for a file that came from elsewhere: the path is first
 * opened by q_file_open_regular, so a named pipe, socket, folder or device
 * in its place never reaches the decoder, which would wait on a pipe for
 * ever. LibRaw's code: LIBRAW_SUCCESS, or LIBRAW_IO_ERROR for a file that
 * is missing or not a regular file (that kind logged by the check). */
int raw_libraw_open(libraw_data_t *raw, const char *path);

/* The result code of a failed libraw_open_file: RAW_ERR_UNSUPPORTED for
 * LibRaw's "unsupported file", RAW_ERR_DAMAGED for corrupt data,
 * RAW_ERR_READ for anything else (a missing file is an input/output error
 * there). */
int raw_code_of_open_error(int libraw_error);

/* 1 when a failure with this code should be retried through the DNG that
 * stands in for the RAW: codes 3, 4, 7 and 8 always, code 2 only when the file
 * exists and its first byte can be read (a missing file, or one that cannot
 * be read for its permissions or an I/O error, keeps code 2 and must not
 * start a conversion). 0 otherwise, and for a NULL path. */
int raw_fallback_worth_trying(const char *path, int code);

/* The capture time of the file at path that raw (opened from that path)
 * holds, counted as the program counts every capture time: the camera's
 * clock reading taken in this computer's time zone, as EXIF dates are read
 * (raw_exif_local_time). LibRaw reads the EXIF dates of most kinds that
 * way, but gives a Canon CRW's (CIFF) reading as if it were UTC: that one
 * is turned back into its reading and read again locally. 0 when there is
 * none or it cannot be turned. */
int64_t raw_decoder_capture_time(const libraw_data_t *raw, const char *path);

#endif
