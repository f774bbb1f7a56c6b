/* raw_int: helpers shared by the RAW decoder's files (raw_open.cpp,
 * raw_read_info.cpp, raw_preview.cpp); not for other modules. Pure
 * functions of their arguments and the file system; any thread. */
#ifndef RAW_INT_H
#define RAW_INT_H

#include <cstdint>
#include <libraw.h>

/* A photograph's file open for the decoder (raw_open.cpp). */
class RAW_INPUT;

/* Opens the file at path for a decoder record made by libraw_init: the
 * path is opened by q_file_open_regular, so a named pipe, socket, folder
 * or device in its place never reaches the decoder, which would wait on a
 * pipe for ever, and the decoder reads the descriptor that was checked,
 * never the name: a file put in its place meanwhile is not read. LibRaw's
 * code: LIBRAW_SUCCESS, LIBRAW_IO_ERROR for a file that is missing or not
 * a regular file (that kind logged by the check), or the decoder's own.
 * *input holds the file until raw_libraw_close, whatever the code. */
int raw_libraw_open(libraw_data_t *raw, const char *path, RAW_INPUT **input);
/* libraw_close of the record, then the file it read; either may be NULL.
 * Every record raw_libraw_open was given is closed here. */
void raw_libraw_close(libraw_data_t *raw, RAW_INPUT **input);
/* Test hook: fn(path, user) runs once the file is checked and open, before
 * the decoder reads it (NULL: none). Set and cleared by a test around its
 * own opens. */
void _raw_libraw_set_open_hook(void (*fn)(const char *path, void *user), void *user);

/* The result code of a failed raw_libraw_open: RAW_ERR_UNSUPPORTED for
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

/* The capture time of the file at path that raw (opened from that path by
 * raw_libraw_open with input, and not yet closed) holds, as the program counts every
 * capture time: the camera's clock reading (raw_exif_clock_time). The EXIF
 * DateTimeOriginal (else DateTimeDigitized, else the TIFF DateTime) text
 * LibRaw met is read as it stands. Failing those, LibRaw's own timestamp: a
 * Canon CRW's (CIFF) is the reading counted as UTC, the clock itself; any
 * other kind's is the reading taken as local time (mktime), turned back
 * into the reading. 0 when there is none. */
int64_t raw_decoder_capture_time(const libraw_data_t *raw, const RAW_INPUT *input, const char *path);

#endif
