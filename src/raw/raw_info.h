/* raw_info: RAW_INFO, what a photograph's header tells without decoding its
 * sensor data, and raw_read_info, which fills it for any photograph kind:
 * through the RAW decoder (LibRaw, one decoder record per call, never
 * unpacked) for camera RAW files, through the EXIF reader and the
 * orientation probe for other images.
 *
 * No shared state: any thread may call, on a record the caller owns. Used on
 * whole folders, so it reads headers only. */
#ifndef RAW_INFO_H
#define RAW_INFO_H

#include <cstdint>

#define RAW_INFO_TEXT_SIZE 128 /* text fields: at most 127 bytes and a NUL */

/* Header facts of one photograph; a plain record without owned memory. */
struct RAW_INFO {
    uint32_t width;                  /* visible width in pixels as the decoder or header reports it,
                                        not rounded; 0 unknown */
    uint32_t height;                 /* visible height; 0 unknown */
    char make[RAW_INFO_TEXT_SIZE];   /* camera maker */
    char model[RAW_INFO_TEXT_SIZE];  /* camera model */
    char lens[RAW_INFO_TEXT_SIZE];   /* lens name */
    float iso;                       /* ISO speed, 0 unknown */
    float aperture;                  /* f-number, 0 unknown */
    float shutter;                   /* exposure time in seconds, 0 unknown */
    float focal_length;              /* mm, 0 unknown */
    int64_t capture_time;            /* the camera's clock reading (raw_exif_clock_time), 0 unknown */
    int32_t flip;                    /* the decoder's flip code (0 none, 3 half turn, 5 and 6 quarter
                                        turns, 1, 2, 4 and 7 mirrored); for other images that of
                                        their own Orientation tag */
    int32_t camera_known;            /* 1 when the body is in the decoder's camera list; 0 for non-RAW
                                        images */
};

/* Fills info for the photograph at path (UTF-8). Returns 0 on success, else
 * a code: 1 a NULL argument, 2 the file could not be read, 3 the decoder does
 * not know the file, 6 out of memory. info is cleared first whenever it is
 * given. */
int raw_read_info(const char *path, RAW_INFO *info);

#endif
