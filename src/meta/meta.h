/* meta: PHOTO_META, the descriptive metadata the user gives a photograph
 * (title, caption, artist, copyright, place, corrected capture time,
 * hierarchical keywords), with its operations, and META_DUMP, the metadata
 * page that lists every file fact and EXIF, GPS and XMP tag of a photograph
 * as text rows.
 *
 * Metadata texts come from outside (the photograph's own file, sidecars,
 * typing): they are cut to their fields here, and meta_markdown_escape makes
 * one inert before it is placed in Markdown, so that a caption cannot become
 * a live link or change the page's layout.
 *
 * This build has no XML library: the XMP operations exist and answer code 2,
 * "built without libxml2". Nothing here keeps state or locks; every
 * operation works on the record it is given, on any thread. The record
 * operations never log; meta_dump_read logs only allocation failures. */
#ifndef META_H
#define META_H

#include <cstddef>
#include <cstdint>
#include <ctime>

// ---- the record ----

#define META_MAX_KEYWORDS 32 /* keywords of one photograph */
#define META_KEYWORD_SIZE 64 /* one keyword: at most 63 bytes */

/* A plain record copied by value; all zero is the empty record. */
struct PHOTO_META {
    char title[256];      /* NUL-terminated UTF-8 */
    char caption[1024];   /* description */
    char artist[256];     /* creator */
    char copyright[256];  /* copyright notice */
    char location[256];   /* place name (sub-location) */
    char city[256];
    char state[256];      /* state or province */
    char country[256];
    int32_t keyword_count;                               /* keywords in use, 0..32 */
    char keywords[META_MAX_KEYWORDS][META_KEYWORD_SIZE]; /* cleaned, non-empty, unique without
                                                            regard to case; levels joined by "|" */
    int64_t captured;        /* capture time set by the user, a clock reading (below); 0 none */
    int64_t captured_camera; /* the camera's time that captured replaced, a clock reading; 0 none,
                                and 0 whenever captured is 0 */
};

/* XMP result codes; meta_xmp_strerror gives their texts. */
#define META_XMP_OK 0            /* "ok" */
#define META_XMP_BAD_ARGUMENT 1  /* "bad argument" */
#define META_XMP_UNAVAILABLE 2   /* "built without libxml2" */
#define META_XMP_NOT_XMP 3       /* "the file there is not XMP, left alone" */
#define META_XMP_WRITE_FAILED 4  /* "the file could not be written" */
#define META_XMP_NO_MEMORY 5     /* "out of memory" */

void meta_clear(PHOTO_META *meta);
/* 1 when the eight texts are empty, captured is 0 and there are no keywords
 * (also for NULL); captured_camera is not looked at. */
int meta_is_empty(const PHOTO_META *meta);
/* 1 when both are given and equal field by field (keywords in order). */
int meta_equal(const PHOTO_META *a, const PHOTO_META *b);

// ---- keywords ----

/* Cleans length bytes of text into out (64 bytes): trimmed, at most 63
 * bytes, hierarchy levels trimmed and empty levels dropped. 1 when a keyword
 * resulted, 0 when nothing is left. */
int meta_keyword_clean(const char *text, size_t length, char *out);
/* Index of the keyword equal to the cleaned text ignoring ASCII case, -1. */
int meta_keyword_find(const PHOTO_META *meta, const char *text);
/* 1 when the cleaned text was appended; 0 when missing, full, empty or a
 * duplicate. */
int meta_keyword_add(PHOTO_META *meta, const char *text);
/* Removes keyword index, moving the later ones up; 1, or 0 for a bad index. */
int meta_keyword_remove(PHOTO_META *meta, int index);
/* Replaces every keyword from a text separated by commas or semicolons;
 * returns the number stored. */
int meta_keywords_set_text(PHOTO_META *meta, const char *text);
/* The keywords joined by ", ", cut before a keyword that does not fit;
 * returns buffer. */
char *meta_keywords_text(const PHOTO_META *meta, char *buffer, size_t size);
/* Every distinct level (ASCII case ignored) of every keyword, in order, into
 * at most max slots of 64 bytes; returns how many. */
int meta_keywords_flatten(const PHOTO_META *meta, char (*out)[META_KEYWORD_SIZE], int max);
/* 1 when any keyword contains "|". */
int meta_keywords_have_hierarchy(const PHOTO_META *meta);

// ---- capture time ----

/* Capture times are clock readings: what the camera's clock showed, a
 * wall-clock time of no zone, kept as the seconds since 1970 its calendar
 * fields would be in UTC (2024-03-31 02:30:00 is 1711852200 in any time
 * zone, even one whose clocks skip that hour). They are shown, written into
 * names and EXIF, compared and stored as they are: the computer's time zone
 * never moves them. Only a true moment (a file's modification time, a UTC
 * time of a FITS or SER header, a time an earlier version stored) becomes a
 * clock, through the zone the computer is in now (meta_time_to_clock). */

/* captured when set, else fallback (also for NULL). */
int64_t meta_capture_time(const PHOTO_META *meta, int64_t fallback);
/* Records new_time as the corrected capture time of a photograph whose
 * camera says camera_time; a new time of 0 or equal to the camera's clears
 * the correction. */
void meta_set_capture_time(PHOTO_META *meta, int64_t camera_time, int64_t new_time);

/* The clock reading a moment (seconds since 1970 UTC) shows in the zone
 * the computer is in now: its local calendar time counted as though it
 * were UTC. 0 stays 0; a moment the local calendar cannot give is returned
 * as it is. */
int64_t meta_time_to_clock(int64_t seconds);
/* The inverse: the moment at which the clocks of the zone now show the
 * reading given (a reading the zone skips or repeats gets the one the
 * system picks). 0 stays 0; a reading before the year 1900 or that the
 * local calendar cannot place is returned as it is. */
int64_t meta_time_from_clock(int64_t clock);
/* The calendar fields of a clock reading into out (tm_isdst 0, tm_gmtoff
 * 0): 0, or -1 when out is NULL or the year is out of range. */
int meta_clock_fields(int64_t clock, struct tm *out);

// ---- time texts ----

/* "YYYY-MM-DDThh:mm:ssZ" of seconds (years 1..9999); 0, or -1 when the
 * buffer is missing, size is 20 or less, or the year is out of range. */
int meta_time_format_utc(int64_t seconds, char *buffer, size_t size);
/* Reads the form above exactly; impossible dates (the 29th of February of a
 * common year, the 31st of April, second 60) are refused. 0, or -1. */
int meta_time_parse_utc(const char *text, int64_t *out_seconds);
/* "YYYY-MM-DDThh:mm:ss" of a clock reading: the UTC form without its "Z",
 * a time of no zone; 0, or -1 when the buffer is missing, size is 19 or
 * less, or the year is out of range. */
int meta_time_format_clock(int64_t clock, char *buffer, size_t size);
/* Reads the form above exactly (impossible dates refused as above); 0, or
 * -1. */
int meta_time_parse_clock(const char *text, int64_t *out_clock);
/* Reads a typed "YYYY-MM-DD hh:mm[:ss]" as a clock reading, by the rule of
 * the capture times of EXIF (raw_exif_clock_time); 0, or -1. */
int meta_time_parse_local(const char *text, int64_t *out_seconds);
/* Reads a shift "[+|-]h[:mm[:ss]]" (hours of 1..6 digits) into seconds;
 * 0, or -1 for any other text and for a shift of zero (out then 0). */
int meta_parse_time_shift(const char *text, int64_t *out_seconds);
/* "YYYY-MM-DDThh:mm:ss+hh:mm" in local time; 0, or -1 when the buffer is
 * missing, size is 25 or less, or the local time cannot be had. */
int meta_time_format_local(int64_t seconds, char *buffer, size_t size);

// ---- filling and reading ----

/* Copies into dst each text it lacks and, when it has none, src's keywords;
 * times are never copied. Returns the number of fields filled. */
int meta_fill_missing(PHOTO_META *dst, const PHOTO_META *src);
/* Clears meta and fills it from the photograph's own metadata: its artist,
 * copyright and image description (as the caption). rating (-1 in this
 * build), label (0) and subsec_ms (-1 when the file has none) are set when
 * given. 0, or -1 for a missing record or an unreadable file. */
int meta_from_file(const char *path, PHOTO_META *meta, int *rating, int *label, int *subsec_ms);

/* Writes text into out (size bytes, always terminated) with every ASCII
 * punctuation character preceded by a backslash and every control character
 * (line breaks and tabs included) turned into a space, so that the Markdown
 * parser, given its escapes option, shows it literally as one paragraph: no
 * link, autolink, image, emphasis, code or block syntax survives. A
 * character whose escape does not fit is left out, as is everything after
 * it. Returns out (NULL text gives ""). */
char *meta_markdown_escape(const char *text, char *out, size_t size);

// ---- XMP (this build: without an XML library) ----

/* Row function of meta_xmp_rows: one property's name and value text. */
typedef void (*META_XMP_ROW_FN)(const char *name, const char *value, void *user);

/* 0: this build has no XMP support. */
int meta_xmp_available(void);
/* The photograph's path with ".xmp" appended; 0, or -1 when an argument is
 * missing or the path does not fit. */
int meta_xmp_path(const char *photo, char *out, size_t size);
const char *meta_xmp_strerror(int code);
/* Writes a photograph's XMP sidecar from data (assembled by the caller);
 * this build returns 2 at once. */
int meta_xmp_write(const char *photo, const void *data);
/* Reads rating, label and metadata from a packet; this build sets the
 * rating to -1 and the label to 0 and returns 2. */
int meta_xmp_read_packet(const char *packet, size_t length, PHOTO_META *meta, int *rating,
                         int *label);
/* Calls row_fn for every property of a packet; this build returns 2 without
 * calling it. */
int meta_xmp_rows(const char *packet, size_t length, META_XMP_ROW_FN row_fn, void *user);
/* Reads an XMP sidecar file's metadata and its modification stamp; this
 * build sets *stamp to 0 and returns 2. */
int meta_xmp_read_file(const char *path, PHOTO_META *meta, int *rating, int64_t *stamp);

// ---- the metadata page ----

#define META_DUMP_MAX_ROWS 1024 /* rows of a page and of each directory list */

/* One row: group, tag name, value text. */
struct META_DUMP_ROW {
    char group[16];  /* "File", "IFD0", "EXIF", "GPS" or "XMP" */
    char tag[64];    /* the tag's name, or "0x%04X" of its number */
    char value[256]; /* at most 255 bytes; tabs, line feeds and carriage returns become spaces */
};

/* The page of one photograph, owned by the caller until meta_dump_free. */
struct META_DUMP {
    META_DUMP_ROW *rows; /* META_DUMP_MAX_ROWS rows, owned; NULL when empty */
    int count;           /* rows used, 0..1024 */
    int truncated;       /* 1 when a row was dropped because a list was full */
};

/* Fills dump for the file at path (UTF-8): file rows, the IFD0, EXIF and GPS
 * rows of its metadata, and a row about its XMP packet. 0, or -1 for a NULL
 * page, a missing or empty path, a file that cannot be opened or memory
 * running out (the page is then empty). */
int meta_dump_read(const char *path, META_DUMP *dump);
/* Frees the rows and empties the page; returns dump. */
META_DUMP *meta_dump_free(META_DUMP *dump);

#endif
