/* raw_exif: the EXIF reader. Takes a photograph's descriptive facts (artist,
 * copyright, description, camera and lens, exposure, capture time, position,
 * a CR3 picture style, the XMP packet and the pixel size) from LibRaw's own
 * parse where LibRaw opens the file, then from the program's own walk of the
 * TIFF structures found in the first 256 KiB of the file (TIFF, JPEG APP1,
 * PNG eXIf, CR3 CMT boxes). The first source that has a value wins.
 *
 * Reads only: never unpacks sensor data and never writes the file. No shared
 * state; any thread may call. */
#ifndef RAW_EXIF_H
#define RAW_EXIF_H

#include <cstddef>
#include <cstdint>

#define EXIF_READ_BYTES 262144 /* bytes of a file's start that are walked */
#define EXIF_MAX_BLOCKS 16     /* blocks the reader walks per file */

/* Facts of one file; cleared by the reader. Owns only xmp. */
struct EXIF_INFO {
    char artist[128];       /* Artist */
    char copyright[256];    /* Copyright */
    char description[512];  /* ImageDescription, unless a camera's default text */
    int32_t has_gps;        /* 1 when the position below is valid */
    double latitude;        /* degrees, north positive, -90..90 */
    double longitude;       /* degrees, east positive, -180..180 */
    double altitude;        /* metres, negative below sea level; 0 when not recorded */
    int32_t picture_style;  /* CR3 maker-note picture style (129..136), 0 none */
    int32_t subsec_ms;      /* SubSecTimeOriginal in milliseconds 0..999, -1 unknown */
    char make[128];         /* Make */
    char model[128];        /* Model */
    char lens_model[128];   /* LensModel */
    char body_serial[128];  /* BodySerialNumber */
    float iso;              /* ISO speed, 0 unknown */
    float aperture;         /* FNumber, 0 unknown */
    float shutter;          /* ExposureTime in seconds, 0 unknown */
    float focal_length;     /* FocalLength in mm, 0 unknown */
    int32_t exposure_program; /* ExposureProgram code 1..255, 0 unknown */
    int32_t metering_mode;  /* MeteringMode code 1..255, 0 unknown */
    int64_t capture_time;   /* DateTimeOriginal (else DateTimeDigitized): the camera's clock,
                               seconds since 1970 of its fields as UTC (raw_exif_clock_time); 0
                               unknown */
    uint32_t pixel_width;   /* image width from the file's header, 0 unknown */
    uint32_t pixel_height;  /* image height, 0 unknown */
    char *xmp;              /* the XMP packet, NUL-terminated, owned; NULL when none */
    size_t xmp_length;      /* its length in bytes, 0 when none */
};

/* Kinds of metadata block found by raw_exif_find_blocks. */
#define EXIF_BLOCK_TIFF 0     /* a whole TIFF structure: the file itself, or a CR3 CMT1 box */
#define EXIF_BLOCK_EXIF 1     /* after a JPEG "Exif\0\0" marker, or a PNG eXIf chunk */
#define EXIF_BLOCK_CR3_EXIF 2 /* CR3 CMT2: the EXIF directory as its own TIFF structure */
#define EXIF_BLOCK_CR3_NOTE 3 /* CR3 CMT3: the maker note */
#define EXIF_BLOCK_CR3_GPS 4  /* CR3 CMT4: the GPS directory */

/* One block inside a caller's buffer; it is a TIFF structure that starts at
 * start and may run to the end of the buffer. */
struct EXIF_BLOCK {
    int32_t kind;      /* EXIF_BLOCK_* */
    const char *start; /* first byte of the block, inside the caller's buffer */
    size_t length;     /* bytes from start to the end of the buffer */
};

/* Fills info from the file at path (UTF-8). 0 when the file was read or the
 * RAW decoder opened it, even when nothing was found; -1 for a NULL argument,
 * a file that cannot be opened, or nothing read from a file the decoder
 * cannot open (info is then cleared with subsec_ms -1). Call raw_exif_free
 * afterwards whatever the result. */
int raw_exif_read(const char *path, EXIF_INFO *info);
/* Frees the XMP copy and clears xmp and xmp_length; NULL is ignored. */
void raw_exif_free(EXIF_INFO *info);
/* Writes at most max blocks found in data (the start of a file) and returns
 * how many; 0 for a NULL argument or max 0. */
size_t raw_exif_find_blocks(const char *data, size_t length, EXIF_BLOCK *blocks, size_t max);
/* 1 for a camera's default description ("OLYMPUS DIGITAL CAMERA" and the
 * like, compared after trimming spaces), an empty text or NULL. */
int raw_exif_is_default_description(const char *text);

/* Seconds since 1970 of a local civil time, daylight saving as the system
 * decides: 0 with *out set, or -1 when the date does not exist (a day past
 * its month's end), a field is out of range (a year before 1900, hour 24,
 * minute 60) or the system cannot convert it. A second of 60 is a leap
 * second and counts as the next minute's first; times before 1970 are
 * negative. For a true moment's local time only: a camera's clock is read
 * by raw_exif_clock_time. */
int raw_exif_local_time(int year, int month, int day, int hour, int minute, int second, int64_t *out);
/* A clock reading (a camera's clock, a time a user types): the seconds
 * since 1970 its fields would be in UTC, whatever the computer's time zone
 * (a reading in the hour a spring-forward skips is kept as it is). The
 * fields are checked as by raw_exif_local_time: 0 with *out set, or -1. EXIF
 * dates and the times a user types are read through it. */
int raw_exif_clock_time(int year, int month, int day, int hour, int minute, int second, int64_t *out);
/* The clock reading a moment (seconds since 1970 UTC) shows in the zone the
 * computer is in now; 0 stays 0, and a moment the local calendar cannot
 * give is returned as it is. For the times that are true moments: the UTC
 * times of astronomy files, a decoder's timestamp made through mktime. */
int64_t raw_exif_clock_of_moment(int64_t moment);
/* An EXIF date text "YYYY:MM:DD hh:mm:ss" (the first 19 bytes; fields may
 * be padded with spaces) as a clock reading; 0 when it does not read as a
 * real date. */
int64_t raw_exif_date_clock(const char *text);

#endif
