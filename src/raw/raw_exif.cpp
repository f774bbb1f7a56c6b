/* raw_exif: the EXIF reader.
 *
 * Sections: texts and numbers, capture time, block finding, the TIFF walk,
 * pixel size, the XMP packet, reading a file.
 *
 * Every fact is filled only while its field is still empty (numbers while 0,
 * subsec_ms while -1), so the first source wins: LibRaw, then the blocks in
 * the order found. All offsets come from the file and are checked by the
 * TIFF reader or against the buffer before any byte is read; texts are cut
 * to their fields. */
#include "raw_exif.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <libraw.h>

#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_tiff.h"
#include "q_time.h"
#include "raw/raw_int.h"

#define TAG_IMAGE_WIDTH 256
#define TAG_IMAGE_LENGTH 257
#define TAG_DESCRIPTION 270
#define TAG_MAKE 271
#define TAG_MODEL 272
#define TAG_ARTIST 315
#define TAG_COPYRIGHT 33432
#define TAG_EXPOSURE_TIME 33434
#define TAG_FNUMBER 33437
#define TAG_EXIF_IFD 34665
#define TAG_EXPOSURE_PROGRAM 34850
#define TAG_GPS_IFD 34853
#define TAG_ISO 34855
#define TAG_DATE_ORIGINAL 36867
#define TAG_DATE_DIGITIZED 36868
#define TAG_METERING_MODE 37383
#define TAG_FOCAL_LENGTH 37386
#define TAG_SUBSEC_ORIGINAL 37521
#define TAG_BODY_SERIAL 42033
#define TAG_LENS_MODEL 42036
#define TAG_CR3_PICTURE 160 /* CR3 maker note: eleven values, the eleventh the picture style */

#define TEXT_SCRATCH 1024 /* bytes: longer than any text field */

// ---- texts and numbers ----

/* Fills an empty text field: leading spaces skipped, cut to the field, then
 * trailing line feeds, carriage returns and spaces dropped. */
static void set_text(char *field, size_t size, const char *src, size_t src_size)
{
    // An empty result leaves field[0] at NUL, so a text of spaces alone still lets a later source
    // fill the field.
    if (field[0] != '\0' || !src) return;
    size_t len = strnlen(src, src_size);
    size_t at = 0;
    while (at < len && src[at] == ' ') at++;
    size_t n = len - at;
    // The cut comes before the trimming of the end, so a space that the cut leaves last is dropped
    // as well. With size 8, "Ann Lee Roy" is cut to "Ann Lee".
    if (n > size - 1) n = size - 1;
    memcpy(field, src + at, n);
    while (n > 0 && (field[n - 1] == '\n' || field[n - 1] == '\r' || field[n - 1] == ' ')) n--;
    field[n] = '\0';
}

// The field is tested before the tag is read, so a fact already known costs no lookup. A missing
// tag, or one that is not text, leaves the field as it was.
static void set_text_tag(char *field, size_t size, const Q_TIFF *tiff, uint16_t tag)
{
    char text[TEXT_SCRATCH];
    if (field[0] != '\0' || q_tiff_get_ascii(tiff, tag, text, sizeof text) != 0) return;
    set_text(field, size, text, sizeof text);
}

/* 1 with the first value of a numeric tag. */
static int tag_number(const Q_TIFF *tiff, uint16_t tag, double *value)
{
    return q_tiff_get_doubles(tiff, tag, value, 1) == 1;
}

/* Fills a float fact while it is 0 from a value above 0 and at most 1e9. */
static void set_positive(float *field, const Q_TIFF *tiff, uint16_t tag)
{
    double v;
    // A NaN fails v > 0.0 and an infinity fails the upper bound, so neither reaches the field.
    if (*field == 0.0f && tag_number(tiff, tag, &v) && v > 0.0 && v <= 1e9) *field = (float)v;
}

/* Fills a code while it is 0 from a value of 1..255. */
static void set_code(int32_t *field, const Q_TIFF *tiff, uint16_t tag)
{
    double v;
    // The range is tested on the double, before the cast, because converting a NaN or an
    // out-of-range value to an integer is undefined.
    if (*field == 0 && tag_number(tiff, tag, &v) && v > 0.0 && v < 256.0) *field = (int32_t)v;
}

// Texts that cameras write by themselves. They are compared whole and with their case, after
// trimming: "SONY DSC  " matches, "Sony DSC at dusk" does not and is kept as a description.
static const char *const default_descriptions[] = {
    "OLYMPUS DIGITAL CAMERA", "SONY DSC", "DIGITAL CAMERA", "KONICA MINOLTA DIGITAL CAMERA",
    "MINOLTA DIGITAL CAMERA", "SAMSUNG DIGITAL CAMERA", "PENTAX Image", "Default",
};

// Returns 1 for NULL and for blank text too: callers take 1 to mean that there is nothing worth
// keeping and leave the description empty for the next source.
int raw_exif_is_default_description(const char *text)
{
    if (!text) return 1;
    while (*text && isspace((unsigned char)*text)) text++;
    size_t len = strlen(text);
    while (len > 0 && isspace((unsigned char)text[len - 1])) len--;
    if (len == 0) return 1;
    for (const char *name : default_descriptions)
        if (strlen(name) == len && memcmp(name, text, len) == 0) return 1;
    return 0;
}

/* SubSecTimeOriginal: leading spaces, digits, then only spaces; the first
 * three digits make the milliseconds ("5" 500, "52" 520, "5234" 523). */
static int subsec_to_ms(const char *text)
{
    while (*text == ' ') text++;
    int digits = 0, value = 0;
    while (isdigit((unsigned char)text[digits])) {
        // Digits past the third are counted but not added, so a long run cannot overflow value.
        if (digits < 3) value = value * 10 + (text[digits] - '0');
        digits++;
    }
    // -1 is also the empty mark of subsec_ms, so a text without digits, or with anything but
    // spaces after them, leaves the fact open for a later block.
    if (digits == 0) return -1;
    for (const char *p = text + digits; *p; p++)
        if (*p != ' ') return -1;
    if (digits == 1) return value * 100;
    if (digits == 2) return value * 10;
    return value;
}

// ---- capture time ----

/* One field of width characters: spaces, then at least one digit, then
 * digits up to the field's end. */
static int date_field(const char *text, int width, int *out)
{
    // Only leading spaces are accepted: " 5" gives 5, while "5 " and a blank field fail. The
    // widths in use are 2 and 4, so value cannot overflow, and *out is written on success alone.
    int i = 0, value = 0;
    while (i < width && text[i] == ' ') i++;
    if (i == width) return 0;
    for (; i < width; i++) {
        if (!isdigit((unsigned char)text[i])) return 0;
        value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return 1;
}

// The month must already be 1..12, as it indexes the table. Century years are leap only when
// divisible by 400: February has 29 days in 2000 and 28 in 1900.
static int month_days(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

/* The range raw_exif_local_time and raw_exif_clock_time take. */
static int civil_fields_valid(int year, int month, int day, int hour, int minute, int second)
{
    // The order matters: the month is checked before month_days uses it as an index. Second 60 is
    // let through for leap seconds.
    return year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= month_days(year, month) &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

// Reads the fields as local time in the zone of the process, through mktime. *out is written only
// on success.
int raw_exif_local_time(int year, int month, int day, int hour, int minute, int second, int64_t *out)
{
    if (!out || !civil_fields_valid(year, month, day, hour, minute, second)) return -1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out itself whether summer time applied on that date; 0
    // would shift summer pictures by an hour.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // mktime reports failure as -1, which is also the valid moment one second before the epoch;
    // that one second is refused along with real failures.
    if (t == (time_t)-1) return -1;
    *out = (int64_t)t;
    return 0;
}

// Converts the fields through civil_to_time and not mktime, so the summer time lookup of
// raw_exif_local_time plays no part here. *out is written only on success.
int raw_exif_clock_time(int year, int month, int day, int hour, int minute, int second, int64_t *out)
{
    if (!out || !civil_fields_valid(year, month, day, hour, minute, second)) return -1;
    int64_t t = 0;
    /* a leap second counts as the next minute's first */
    if (!civil_to_time(year, (uint32_t)month, (uint32_t)day, (uint32_t)hour, (uint32_t)minute,
                       (uint32_t)(second == 60 ? 59 : second), &t))
        return -1;
    *out = second == 60 ? t + 1 : t;
    return 0;
}

// Breaks the moment into local date and time fields and feeds these to civil_to_time, which puts
// it on the same scale as the results of raw_exif_date_clock. 0 stands for an unknown time and
// stays 0; a moment that cannot be converted comes back unchanged.
int64_t raw_exif_clock_of_moment(int64_t moment)
{
    if (moment == 0) return 0;
    struct tm tm;
    int64_t clock;
    /* the year in 64 bits: a moment near the end of time_t's range (a
     * hostile catalog's) has a tm_year that 1900 more would overflow */
    if (platform_localtime(&moment, &tm) != 0 ||
        !civil_to_time((int64_t)tm.tm_year + 1900, (uint32_t)tm.tm_mon + 1, (uint32_t)tm.tm_mday, (uint32_t)tm.tm_hour,
                       (uint32_t)tm.tm_min, (uint32_t)(tm.tm_sec > 59 ? 59 : tm.tm_sec), &clock))
        return moment;
    return clock;
}

// Parses "YYYY:MM:DD HH:MM:SS", such as "2021:06:05 14:03:09", and returns 0 when there is no
// usable date. Characters after the nineteenth are ignored.
int64_t raw_exif_date_clock(const char *text)
{
    // Nineteen characters before any NUL make every fixed index below valid.
    if (!text || strnlen(text, 19) < 19) return 0;
    if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return 0;
    int year, month, day, hour, minute, second;
    if (!date_field(text, 4, &year) || !date_field(text + 5, 2, &month) ||
        !date_field(text + 8, 2, &day) || !date_field(text + 11, 2, &hour) ||
        !date_field(text + 14, 2, &minute) || !date_field(text + 17, 2, &second))
        return 0;
    int64_t t = 0;
    // A camera whose clock was not set may write "0000:00:00 00:00:00"; its digits parse, but the
    // year fails the range check, so the result is 0.
    return raw_exif_clock_time(year, month, day, hour, minute, second, &t) == 0 ? t : 0;
}

// ---- block finding ----

static const char *find_bytes(const char *from, const char *end, const char *needle, size_t n)
{
    // Keeps the length below from wrapping when from has reached the end. A match lies wholly
    // before end, so callers may step over the needle without passing the buffer.
    if (from >= end) return NULL;
    return (const char *)memmem(from, (size_t)(end - from), needle, n);
}

// Tests the byte order mark alone and reads two bytes, which the caller must have. Whether a real
// TIFF structure follows is left to q_tiff_parse.
static int is_tiff_mark(const char *p)
{
    return (p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M');
}

// Blocks are pointers into data, not copies, so data must outlive them. Their order is the order
// of precedence when raw_exif_read walks them, because the first source to fill a field wins.
size_t raw_exif_find_blocks(const char *data, size_t length, EXIF_BLOCK *blocks, size_t max)
{
    if (!data || !blocks || max == 0) return 0;
    const char *end = data + length;
    size_t n = 0;
    // The true length of a block is not worked out, so each one runs to the end of the buffer.
    // Once max is reached, further blocks are dropped.
    auto add = [&](int32_t kind, const char *start) {
        if (n < max) blocks[n++] = EXIF_BLOCK{kind, start, (size_t)(end - start)};
    };

    if (length > 8 && is_tiff_mark(data)) add(EXIF_BLOCK_TIFF, data);

    static const struct {
        const char *box;
        int32_t kind;
    } cmt[4] = {{"CMT1", EXIF_BLOCK_TIFF}, {"CMT2", EXIF_BLOCK_CR3_EXIF},
                {"CMT3", EXIF_BLOCK_CR3_NOTE}, {"CMT4", EXIF_BLOCK_CR3_GPS}};
    for (const auto &c : cmt) {
        const char *at = find_bytes(data, end, c.box, 4);
        // The match itself is four bytes long, so the subtraction cannot wrap. At least nine bytes
        // must follow the name: more than the eight of a TIFF header.
        if (at && (size_t)(end - at) - 4 >= 9) add(c.kind, at + 4);
    }

    if (length > 7 && (unsigned char)data[0] == 0x89 && data[1] == 'P') {
        // The eXIf chunk of a PNG holds the TIFF structure directly, without the "Exif" prefix a
        // JPEG has, so the block starts right after the four-byte chunk name.
        const char *at = find_bytes(data, end, "eXIf", 4);
        if (at && end - at > 12 && is_tiff_mark(at + 4)) add(EXIF_BLOCK_EXIF, at + 4);
    }

    const char *from = data;
    // The marker can occur more than once, for instance in an embedded preview, or by chance.
    // Eight rounds bound the work on a file full of markers.
    for (int i = 0; i < 8; i++) {
        // The length is given as 6 because the marker contains two NUL bytes, at which strlen
        // would stop after four.
        const char *at = find_bytes(from, end, "Exif\0\0", 6);
        if (!at || end - at < 15) break;
        add(EXIF_BLOCK_EXIF, at + 6);
        from = at + 6;
    }
    return n;
}

// ---- the TIFF walk ----

/* Offset of a sub-directory named by a pointer tag, 0 when it is missing or
 * outside the structure. */
static uint64_t sub_ifd(const Q_TIFF *tiff, uint16_t tag, size_t length)
{
    double v;
    /* written as a positive test so that a NaN (a FLOAT pointer) fails it */
    if (!tag_number(tiff, tag, &v) || !(v >= 8.0 && v < (double)length)) return 0;
    return (uint64_t)v;
}

// Takes a directory that holds the EXIF tags and fills what is still empty. It has no return
// value: a missing or malformed tag simply leaves its field open.
static void walk_exif_ifd(const Q_TIFF *exif, EXIF_INFO *info)
{
    char text[TEXT_SCRATCH];
    if (info->subsec_ms < 0 && q_tiff_get_ascii(exif, TAG_SUBSEC_ORIGINAL, text, sizeof text) == 0)
        info->subsec_ms = subsec_to_ms(text);
    set_positive(&info->iso, exif, TAG_ISO);
    set_positive(&info->aperture, exif, TAG_FNUMBER);
    set_positive(&info->shutter, exif, TAG_EXPOSURE_TIME);
    set_positive(&info->focal_length, exif, TAG_FOCAL_LENGTH);
    set_code(&info->exposure_program, exif, TAG_EXPOSURE_PROGRAM);
    set_code(&info->metering_mode, exif, TAG_METERING_MODE);
    set_text_tag(info->lens_model, sizeof info->lens_model, exif, TAG_LENS_MODEL);
    set_text_tag(info->body_serial, sizeof info->body_serial, exif, TAG_BODY_SERIAL);
    if (info->capture_time == 0) {
        int64_t t = 0;
        if (q_tiff_get_ascii(exif, TAG_DATE_ORIGINAL, text, sizeof text) == 0)
            t = raw_exif_date_clock(text);
        // The digitized date is used only when the original one is missing or does not parse,
        // which raw_exif_date_clock reports as 0.
        if (t == 0 && q_tiff_get_ascii(exif, TAG_DATE_DIGITIZED, text, sizeof text) == 0)
            t = raw_exif_date_clock(text);
        info->capture_time = t;
    }
}

/* Degrees + minutes / 60 + seconds / 3600 of a three-value tag. */
static int gps_degrees(const Q_TIFF *gps, uint16_t tag, double *out)
{
    double v[3];
    // All three values are required. For example 48, 51, 30 gives 48 + 0.85 + 0.00833 = 48.85833
    // degrees.
    if (q_tiff_get_doubles(gps, tag, v, 3) != 3) return 0;
    *out = v[0] + v[1] / 60.0 + v[2] / 3600.0;
    return 1;
}

static int gps_ref_is(const Q_TIFF *gps, uint16_t tag, char letter)
{
    char ref[8];
    // A missing reference counts as no match, so the coordinate keeps its sign, meaning north or
    // east. Lower-case letters are accepted.
    return q_tiff_get_ascii(gps, tag, ref, sizeof ref) == 0 && toupper((unsigned char)ref[0]) == letter;
}

// Tags 1 to 6 are the latitude reference and latitude, the longitude reference and longitude, then
// the altitude reference and altitude. Nothing is written to info until both coordinates have
// passed, so a position is stored whole or not at all.
static void walk_gps_ifd(const Q_TIFF *gps, EXIF_INFO *info)
{
    double lat, lon;
    if (!gps_degrees(gps, 2, &lat) || !gps_degrees(gps, 4, &lon)) return;
    /* Written as positive tests on magnitudes, so that NaN and the negative
     * values of signed rationals fail as well. */
    int plausible = (lat == 0.0 && lon != 0.0) || (lat != 0.0 && std::fabs(lat) <= 90.0);
    // A position of exactly 0, 0 counts as none, while 0, 10 on the equator is kept.
    if (!plausible || !(std::fabs(lon) <= 180.0)) return;
    if (gps_ref_is(gps, 1, 'S')) lat = -lat;
    if (gps_ref_is(gps, 3, 'W')) lon = -lon;
    double alt = 0.0, ref = 0.0;
    // An unusable altitude does not cost the position; it becomes 0.
    if (!tag_number(gps, 6, &alt) || !std::isfinite(alt)) alt = 0.0;
    // Reference 1 means below sea level.
    if (tag_number(gps, 5, &ref) && ref == 1.0) alt = -alt;
    info->latitude = lat;
    info->longitude = lon;
    info->altitude = alt;
    info->has_gps = 1;
}

/* The full walk of one TIFF structure: IFD0, its EXIF and GPS directories. */
static void walk_tiff(const unsigned char *data, size_t length, EXIF_INFO *info)
{
    // Offsets inside a TIFF structure count from its byte order mark, so data must point at that
    // mark, and the sub-directories are parsed with the same base and length.
    Q_TIFF *ifd0 = q_tiff_parse(data, length);
    if (!ifd0) return;
    set_text_tag(info->artist, sizeof info->artist, ifd0, TAG_ARTIST);
    set_text_tag(info->copyright, sizeof info->copyright, ifd0, TAG_COPYRIGHT);
    if (info->description[0] == '\0') {
        char text[TEXT_SCRATCH];
        // A camera's default text is passed over here, so that a real description in a later block
        // can still fill the field.
        if (q_tiff_get_ascii(ifd0, TAG_DESCRIPTION, text, sizeof text) == 0 &&
            !raw_exif_is_default_description(text))
            set_text(info->description, sizeof info->description, text, sizeof text);
    }
    set_text_tag(info->make, sizeof info->make, ifd0, TAG_MAKE);
    set_text_tag(info->model, sizeof info->model, ifd0, TAG_MODEL);

    uint64_t at = sub_ifd(ifd0, TAG_EXIF_IFD, length);
    Q_TIFF *exif = at ? q_tiff_parse_ifd(data, length, at) : NULL;
    if (exif) walk_exif_ifd(exif, info);
    q_tiff_free(&exif);

    // A position already found, by LibRaw or in an earlier block, makes the offset 0, and the GPS
    // directory is then not parsed.
    at = info->has_gps ? 0 : sub_ifd(ifd0, TAG_GPS_IFD, length);
    Q_TIFF *gps = at ? q_tiff_parse_ifd(data, length, at) : NULL;
    if (gps) walk_gps_ifd(gps, info);
    q_tiff_free(&gps);
    q_tiff_free(&ifd0);
}

static void walk_block(const EXIF_BLOCK *block, EXIF_INFO *info)
{
    const unsigned char *data = (const unsigned char *)block->start;
    switch (block->kind) {
    case EXIF_BLOCK_TIFF: walk_tiff(data, block->length, info); break;
    case EXIF_BLOCK_EXIF:
        if (!(info->artist[0] && info->copyright[0] && info->subsec_ms >= 0))
            walk_tiff(data, block->length, info);
        break;
    case EXIF_BLOCK_CR3_EXIF: {
        // This box is a TIFF structure whose first directory holds the EXIF tags themselves, so
        // the tag is read without following a pointer. Only the sub-seconds are taken from it.
        Q_TIFF *tiff = q_tiff_parse(data, block->length);
        char text[TEXT_SCRATCH];
        if (tiff && info->subsec_ms < 0 &&
            q_tiff_get_ascii(tiff, TAG_SUBSEC_ORIGINAL, text, sizeof text) == 0)
            info->subsec_ms = subsec_to_ms(text);
        q_tiff_free(&tiff);
        break;
    }
    case EXIF_BLOCK_CR3_NOTE: {
        Q_TIFF *tiff = q_tiff_parse(data, block->length);
        double v[11];
        // The style is the last of the eleven values, so a shorter list is ignored. The bounds are
        // those of int32_t: they make the cast defined, and a NaN fails them.
        if (tiff && q_tiff_get_doubles(tiff, TAG_CR3_PICTURE, v, 11) == 11 && v[10] >= -2147483648.0 &&
            v[10] <= 2147483647.0)
            info->picture_style = (int32_t)v[10];
        q_tiff_free(&tiff);
        break;
    }
    default: break; /* the CR3 GPS box: LibRaw reads the position of a CR3 */
    }
}

// ---- pixel size ----

static uint32_t be32(const unsigned char *p)
{
    // The bytes are widened to uint32_t before shifting, as a top byte of 0x80 or more moved up by
    // 24 would overflow an int.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Tells PNG, TIFF and JPEG apart by their first bytes, not by the file's name. For anything else,
// or when the size lies past the bytes read, the fields keep the 0 that clear_info gave them.
static void read_pixel_size(const unsigned char *d, size_t length, EXIF_INFO *info)
{
    static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 24 bytes are the signature (8), the chunk length (4), the name IHDR (4), then width and
    // height (4 each), hence the offsets 16 and 20.
    if (length >= 24 && memcmp(d, png_sig, 8) == 0 && memcmp(d + 12, "IHDR", 4) == 0) {
        info->pixel_width = be32(d + 16);
        info->pixel_height = be32(d + 20);
        return;
    }
    if (length >= 8 && is_tiff_mark((const char *)d)) {
        Q_TIFF *tiff = q_tiff_parse(d, length);
        double w, h;
        // 42 is the magic number of a classic TIFF; RAW formats that use the TIFF layout with
        // another number get no size here. The limit of 4e9 lies below the largest uint32_t, so
        // the casts are defined.
        if (tiff && tiff->magic == 42 && tag_number(tiff, TAG_IMAGE_WIDTH, &w) &&
            tag_number(tiff, TAG_IMAGE_LENGTH, &h) && w >= 1 && w < 4e9 && h >= 1 && h < 4e9) {
            info->pixel_width = (uint32_t)w;
            info->pixel_height = (uint32_t)h;
        }
        q_tiff_free(&tiff);
        return;
    }
    if (length >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        // Walks the JPEG segments from the one after the start marker. pos stays at or below
        // length throughout, which keeps the unsigned length - pos from wrapping.
        size_t pos = 2;
        while (length - pos >= 4 && d[pos] == 0xFF) {
            unsigned marker = d[pos + 1];
            // Start of scan: compressed picture data follow, where the segment lengths no longer
            // lead from marker to marker.
            if (marker == 0xDA) break;
            // 0xC0 to 0xCF are the frame headers, except 0xC4 (Huffman tables), 0xC8 (reserved)
            // and 0xCC (arithmetic coding conditions), which carry no picture size.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC) {
                // Marker (2), length (2), precision (1), height (2) and width (2) make nine bytes.
                // Height comes first: bytes 0F A0 at pos + 5 give 15 * 256 + 160 = 4000 rows.
                if (length - pos < 9) break;
                info->pixel_height = ((uint32_t)d[pos + 5] << 8) | d[pos + 6];
                info->pixel_width = ((uint32_t)d[pos + 7] << 8) | d[pos + 8];
                break;
            }
            // The stored length counts its own two bytes but not the marker, so anything under 2
            // is invalid. With pos 2 and a length of 16, the next marker is at 2 + 2 + 16 = 20.
            size_t seglen = ((size_t)d[pos + 2] << 8) | d[pos + 3];
            if (seglen < 2) break;
            size_t next = pos + 2 + seglen;
            // next > length is tested first, so that the subtraction after it cannot wrap.
            if (next > length || length - next < 4) break;
            pos = next;
        }
    }
}

// ---- the XMP packet ----

static void keep_xmp(EXIF_INFO *info, const char *packet, size_t length)
{
    // The first packet wins. info gets a copy of its own, because the source is either LibRaw's
    // memory or the read buffer, and both are released before raw_exif_read returns. raw_exif_free
    // releases the copy.
    if (info->xmp || length == 0) return;
    char *copy = (char *)malloc(length + 1);
    // Running out of memory here costs the XMP packet alone; the other facts are kept and the read
    // goes on.
    if (!copy) {
        q_log(LOG_ERR, "exif: no memory for an XMP packet of %zu bytes", length);
        return;
    }
    memcpy(copy, packet, length);
    copy[length] = '\0';
    info->xmp = copy;
    info->xmp_length = length;
}

static void find_xmp(const char *data, size_t length, EXIF_INFO *info)
{
    static const char open_tag[] = "<x:xmpmeta", close_tag[] = "</x:xmpmeta>";
    const char *end = data + length;
    const char *start = find_bytes(data, end, open_tag, sizeof open_tag - 1);
    if (!start) return;
    // The closing tag is searched from the opening one on. A packet that runs past the bytes read
    // has no closing tag and is dropped, not stored cut short.
    const char *close = find_bytes(start, end, close_tag, sizeof close_tag - 1);
    if (!close) return;
    keep_xmp(info, start, (size_t)(close + sizeof close_tag - 1 - start));
}

// ---- reading a file ----

/* What LibRaw parses itself: artist, description, position and XMP packet.
 * 1 when LibRaw opened the file. */
static int read_decoder(const char *path, EXIF_INFO *info)
{
    libraw_data_t *raw = libraw_init(0);
    if (!raw) return 0;
    RAW_INPUT *input = NULL;
    if (raw_libraw_open(raw, path, &input) != LIBRAW_SUCCESS) {
        // The record and its input are closed together on this path too, since opening can fail
        // after either was set up.
        raw_libraw_close(raw, &input);
        return 0;
    }
    set_text(info->artist, sizeof info->artist, raw->other.artist, sizeof raw->other.artist);
    // One byte more than LibRaw's field, so that the text is terminated even when it fills that
    // field; raw_exif_is_default_description calls strlen on it.
    char desc[sizeof raw->other.desc + 1];
    memcpy(desc, raw->other.desc, sizeof raw->other.desc);
    desc[sizeof raw->other.desc] = '\0';
    if (!raw_exif_is_default_description(desc))
        set_text(info->description, sizeof info->description, desc, sizeof desc);

    const libraw_gps_info_t *g = &raw->other.parsed_gps;
    if (g->gpsparsed) {
        double lat = g->latitude[0] + g->latitude[1] / 60.0 + g->latitude[2] / 3600.0;
        double lon = g->longitude[0] + g->longitude[1] / 60.0 + g->longitude[2] / 3600.0;
        // Zero for both coordinates is taken as no position, which leaves has_gps at 0 and lets
        // walk_tiff look for one.
        if (lat != 0.0 || lon != 0.0) {
            if (toupper((unsigned char)g->latref) == 'S') lat = -lat;
            if (toupper((unsigned char)g->longref) == 'W') lon = -lon;
            info->latitude = lat;
            info->longitude = lon;
            info->altitude = g->altref == 1 ? -g->altitude : g->altitude;
            info->has_gps = 1;
        }
    }
    // Copied before the record is closed, as the packet belongs to LibRaw. strnlen ends it at the
    // first NUL, so padding after the text is not counted.
    if (raw->idata.xmpdata && raw->idata.xmplen > 0)
        keep_xmp(info, raw->idata.xmpdata, strnlen(raw->idata.xmpdata, raw->idata.xmplen));
    raw_libraw_close(raw, &input);
    return 1;
}

static void clear_info(EXIF_INFO *info)
{
    // Overwrites the xmp pointer without freeing it: an info that already holds a packet must go
    // through raw_exif_free first.
    memset(info, 0, sizeof *info);
    // 0 is a real sub-second value, so the empty mark has to be -1.
    info->subsec_ms = -1;
}

// Returns 0 once any bytes were read or LibRaw opened the file, even if no fact was found, else
// -1. After success the caller owns info->xmp and releases it with raw_exif_free.
int raw_exif_read(const char *path, EXIF_INFO *info)
{
    q_check(info, return -1);
    // Cleared before path is checked, so that a caller sees empty facts, not old ones, after any
    // failure from here on.
    clear_info(info);
    q_check(path, return -1);

    FILE *f = q_file_fopen_regular(path, NULL); /* never a pipe or a device */
    if (!f) return -1;
    unsigned char *data = NULL;
    q_calloc(data, unsigned char, EXIF_READ_BYTES);
    if (!data) {
        fclose(f);
        return -1;
    }
    // Only the first EXIF_READ_BYTES are searched; a shorter file is no error, and facts further
    // in can come from LibRaw alone.
    size_t length = fread(data, 1, EXIF_READ_BYTES, f);
    fclose(f);

    // LibRaw goes before the block walk because the first source to fill a field wins.
    int decoder_opened = read_decoder(path, info);
    if (length == 0) {
        free(data);
        if (decoder_opened) return 0;
        raw_exif_free(info);
        clear_info(info);
        return -1;
    }

    EXIF_BLOCK blocks[EXIF_MAX_BLOCKS];
    size_t count = raw_exif_find_blocks((const char *)data, length, blocks, EXIF_MAX_BLOCKS);
    for (size_t i = 0; i < count; i++) walk_block(&blocks[i], info);
    read_pixel_size(data, length, info);
    // A plain search of the bytes, for files LibRaw could not open or found no packet in. It must
    // come before data is freed.
    if (!info->xmp) find_xmp((const char *)data, length, info);
    free(data);
    return 0;
}

// Frees the packet alone and leaves the other facts in place. Clearing the pointer makes a second
// call harmless.
void raw_exif_free(EXIF_INFO *info)
{
    if (!info) return;
    free(info->xmp);
    info->xmp = NULL;
    info->xmp_length = 0;
}
