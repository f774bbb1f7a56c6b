/* meta_dump: the metadata page of one photograph.
 *
 * Sections: tag tables, value texts, rows, the directories (add_exif),
 * building the page.
 *
 * The page is read from the file's first 256 KiB without decoding pixels
 * and changes nothing. Every directory is parsed by the foundation TIFF
 * reader, which keeps only entries whose values lie inside the buffer, so a
 * value text never reads outside it. Value texts are the file's own bytes
 * (tabs and line breaks made spaces): whoever shows them as Markdown passes
 * them through meta_markdown_escape first. */
#include "meta.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>


#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_tiff.h"
#include "raw/raw_exif.h"
#include "raw/raw_info.h"

// Only this much of the file is searched for directories. A directory or value stored further in
// gives no rows, and the page still succeeds with what was found.
#define DUMP_READ_BYTES 262144 /* bytes of the file's start that are listed */
// Equals the value field of META_DUMP_ROW, so a text formatted into a buffer of this size goes
// through add_row without being cut again.
#define DUMP_VALUE_SIZE 256    /* value text: at most 255 bytes */
// Also the limit above which one-byte types are summarised by their length instead of listed.
#define DUMP_GENERIC_VALUES 8  /* values written by the generic text */
// The two IFD0 entries whose value is the offset of another directory (0x8769 and 0x8825).
// ifd0_tags leaves them out because the IFD0 listing skips them and add_pointed follows them
// instead.
#define TAG_EXIF_IFD 34665
#define TAG_GPS_IFD 34853

// ---- tag tables ----

/* Format kinds of a value text. */
enum DUMP_KIND {
    // The tag tables write this kind as a plain 0, so it must keep that value.
    KIND_GENERIC = 0,
    KIND_EXPOSURE = 1,    /* "1/250 s", "2 s" */
    KIND_FNUMBER = 2,     /* "f/2.8" */
    KIND_FOCAL = 3,       /* "50 mm" */
    // This kind and KIND_COMMENT apply only to entries of type UNDEFINED; with a numeric type the
    // entry falls through to the generic text.
    KIND_VERSION = 4,     /* undefined bytes as text from the first */
    KIND_COMMENT = 5,     /* undefined bytes as text after an 8-byte character-code header */
    KIND_DMS = 6,         /* degrees, minutes, seconds */
    KIND_FLASH = 7,
    // From here to KIND_SCENE the order is tied to coded_names, which is indexed by kind -
    // KIND_ORIENTATION. A new coded kind needs its slot there at the same position, and the range
    // test in format_entry must cover it.
    KIND_ORIENTATION = 8,
    KIND_RES_UNIT = 9,
    KIND_PROGRAM = 10,
    KIND_METERING = 11,
    KIND_COLOR_SPACE = 12,
    KIND_EXPOSURE_MODE = 13,
    KIND_WHITE_BALANCE = 14,
    KIND_SCENE = 15,
};

// One known tag: the name shown in its row and the way its value is formatted. Lookups scan for
// the number, so the order of a table does not matter unless a number is repeated, when the first
// one wins.
struct DUMP_TAG {
    const char *name;
    // An int rather than the enum, because C++ does not convert the plain 0 of the tables to an
    // enum.
    int kind;     /* DUMP_KIND */
    uint16_t tag; /* tag number */
};

// Tag numbers mean something only within their own kind of directory, hence one table for each.
// Rows follow the order of the file's directory, not of this table.
static const DUMP_TAG ifd0_tags[] = {
    {"SubfileType", 0, 0x00FE}, {"ImageWidth", 0, 0x0100}, {"ImageHeight", 0, 0x0101},
    {"BitsPerSample", 0, 0x0102}, {"Compression", 0, 0x0103},
    {"PhotometricInterpretation", 0, 0x0106}, {"ImageDescription", 0, 0x010E},
    {"Make", 0, 0x010F}, {"Model", 0, 0x0110}, {"StripOffsets", 0, 0x0111},
    {"Orientation", KIND_ORIENTATION, 0x0112}, {"SamplesPerPixel", 0, 0x0115},
    {"RowsPerStrip", 0, 0x0116}, {"StripByteCounts", 0, 0x0117}, {"XResolution", 0, 0x011A},
    {"YResolution", 0, 0x011B}, {"PlanarConfiguration", 0, 0x011C},
    {"ResolutionUnit", KIND_RES_UNIT, 0x0128}, {"TransferFunction", 0, 0x012D},
    {"Software", 0, 0x0131}, {"ModifyDate", 0, 0x0132}, {"Artist", 0, 0x013B},
    {"HostComputer", 0, 0x013C}, {"Predictor", 0, 0x013D}, {"WhitePoint", 0, 0x013E},
    {"PrimaryChromaticities", 0, 0x013F}, {"SubIFDs", 0, 0x014A}, {"ExtraSamples", 0, 0x0152},
    {"SampleFormat", 0, 0x0153}, {"YCbCrCoefficients", 0, 0x0211},
    {"YCbCrSubSampling", 0, 0x0212}, {"YCbCrPositioning", 0, 0x0213},
    {"ReferenceBlackWhite", 0, 0x0214}, {"XMP", 0, 0x02BC}, {"Rating", 0, 0x4746},
    {"RatingPercent", 0, 0x4749}, {"Copyright", 0, 0x8298}, {"IPTC", 0, 0x83BB},
    {"PhotoshopSettings", 0, 0x8649}, {"ICCProfile", 0, 0x8773}, {"PrintIM", 0, 0xC4A5},
    {"DNGVersion", 0, 0xC612}, {"DNGBackwardVersion", 0, 0xC613},
    {"UniqueCameraModel", 0, 0xC614},
};

// Kinds are shared where the unit is the same: FocalLengthIn35mmFormat is also in mm,
// FocalPlaneResolutionUnit uses the resolution unit names. Tags of kind 0 show the stored number
// unconverted, so an ApertureValue of 3 reads "3" although that APEX value means about f/2.8.
static const DUMP_TAG exif_tags[] = {
    {"ExposureTime", KIND_EXPOSURE, 0x829A}, {"FNumber", KIND_FNUMBER, 0x829D},
    {"ExposureProgram", KIND_PROGRAM, 0x8822}, {"SpectralSensitivity", 0, 0x8824},
    {"ISO", 0, 0x8827}, {"SensitivityType", 0, 0x8830},
    {"StandardOutputSensitivity", 0, 0x8831}, {"RecommendedExposureIndex", 0, 0x8832},
    {"ExifVersion", KIND_VERSION, 0x9000}, {"DateTimeOriginal", 0, 0x9003},
    {"DateTimeDigitized", 0, 0x9004}, {"OffsetTime", 0, 0x9010},
    {"OffsetTimeOriginal", 0, 0x9011}, {"OffsetTimeDigitized", 0, 0x9012},
    {"ComponentsConfiguration", 0, 0x9101}, {"CompressedBitsPerPixel", 0, 0x9102},
    {"ShutterSpeedValue", 0, 0x9201}, {"ApertureValue", 0, 0x9202},
    {"BrightnessValue", 0, 0x9203}, {"ExposureCompensation", 0, 0x9204},
    {"MaxApertureValue", 0, 0x9205}, {"SubjectDistance", 0, 0x9206},
    {"MeteringMode", KIND_METERING, 0x9207}, {"LightSource", 0, 0x9208},
    {"Flash", KIND_FLASH, 0x9209}, {"FocalLength", KIND_FOCAL, 0x920A},
    {"SubjectArea", 0, 0x9214}, {"MakerNote", 0, 0x927C}, {"UserComment", KIND_COMMENT, 0x9286},
    {"SubSecTime", 0, 0x9290}, {"SubSecTimeOriginal", 0, 0x9291},
    {"SubSecTimeDigitized", 0, 0x9292}, {"FlashpixVersion", KIND_VERSION, 0xA000},
    {"ColorSpace", KIND_COLOR_SPACE, 0xA001}, {"PixelXDimension", 0, 0xA002},
    {"PixelYDimension", 0, 0xA003}, {"RelatedSoundFile", 0, 0xA004},
    {"InteroperabilityIFD", 0, 0xA005}, {"FocalPlaneXResolution", 0, 0xA20E},
    {"FocalPlaneYResolution", 0, 0xA20F}, {"FocalPlaneResolutionUnit", KIND_RES_UNIT, 0xA210},
    {"ExposureIndex", 0, 0xA215}, {"SensingMethod", 0, 0xA217}, {"FileSource", 0, 0xA300},
    {"SceneType", 0, 0xA301}, {"CFAPattern", 0, 0xA302}, {"CustomRendered", 0, 0xA401},
    {"ExposureMode", KIND_EXPOSURE_MODE, 0xA402}, {"WhiteBalance", KIND_WHITE_BALANCE, 0xA403},
    {"DigitalZoomRatio", 0, 0xA404}, {"FocalLengthIn35mmFormat", KIND_FOCAL, 0xA405},
    {"SceneCaptureType", KIND_SCENE, 0xA406}, {"GainControl", 0, 0xA407},
    {"Contrast", 0, 0xA408}, {"Saturation", 0, 0xA409}, {"Sharpness", 0, 0xA40A},
    {"SubjectDistanceRange", 0, 0xA40C}, {"ImageUniqueID", 0, 0xA420},
    {"CameraOwnerName", 0, 0xA430}, {"BodySerialNumber", 0, 0xA431},
    {"LensSpecification", 0, 0xA432}, {"LensMake", 0, 0xA433}, {"LensModel", 0, 0xA434},
    {"LensSerialNumber", 0, 0xA435}, {"CompositeImage", 0, 0xA460}, {"Gamma", 0, 0xA500},
};

// The hemisphere stays in its own Ref row: the KIND_DMS text of a latitude or longitude carries no
// N, S, E or W.
static const DUMP_TAG gps_tags[] = {
    {"GPSVersionID", 0, 0x00}, {"GPSLatitudeRef", 0, 0x01}, {"GPSLatitude", KIND_DMS, 0x02},
    {"GPSLongitudeRef", 0, 0x03}, {"GPSLongitude", KIND_DMS, 0x04},
    {"GPSAltitudeRef", 0, 0x05}, {"GPSAltitude", 0, 0x06}, {"GPSTimeStamp", 0, 0x07},
    {"GPSSatellites", 0, 0x08}, {"GPSStatus", 0, 0x09}, {"GPSMeasureMode", 0, 0x0A},
    {"GPSDOP", 0, 0x0B}, {"GPSSpeedRef", 0, 0x0C}, {"GPSSpeed", 0, 0x0D},
    {"GPSTrackRef", 0, 0x0E}, {"GPSTrack", 0, 0x0F}, {"GPSImgDirectionRef", 0, 0x10},
    {"GPSImgDirection", 0, 0x11}, {"GPSMapDatum", 0, 0x12}, {"GPSDestLatitudeRef", 0, 0x13},
    {"GPSDestLatitude", KIND_DMS, 0x14}, {"GPSDestLongitudeRef", 0, 0x15},
    {"GPSDestLongitude", KIND_DMS, 0x16}, {"GPSDestBearingRef", 0, 0x17},
    {"GPSDestBearing", 0, 0x18}, {"GPSDestDistanceRef", 0, 0x19},
    {"GPSDestDistance", 0, 0x1A}, {"GPSProcessingMethod", KIND_COMMENT, 0x1B},
    {"GPSAreaInformation", KIND_COMMENT, 0x1C}, {"GPSDateStamp", 0, 0x1D},
    {"GPSDifferential", 0, 0x1E}, {"GPSHPositioningError", 0, 0x1F},
};

// Keeps a tag table together with its length, which a bare pointer would lose; tag_name relies on
// the count to end its scan.
struct DUMP_TABLE {
    const DUMP_TAG *rows;
    size_t count;
};

static const DUMP_TABLE ifd0_table = {ifd0_tags, sizeof ifd0_tags / sizeof ifd0_tags[0]};
static const DUMP_TABLE exif_table = {exif_tags, sizeof exif_tags / sizeof exif_tags[0]};
static const DUMP_TABLE gps_table = {gps_tags, sizeof gps_tags / sizeof gps_tags[0]};

/* Name and kind of a tag; "0x%04X" and kind 0 when the table lacks it. */
static int tag_name(const DUMP_TABLE *table, uint16_t tag, char *name, size_t size)
{
    for (size_t i = 0; i < table->count; i++) {
        if (table->rows[i].tag == tag) {
            // Callers pass 64 bytes, the size of a row's tag field, so a longer name added to a
            // table would be cut to 63.
            snprintf(name, size, "%s", table->rows[i].name);
            return table->rows[i].kind;
        }
    }
    // An unknown tag is still listed, by number: 50000 becomes "0xC350".
    snprintf(name, size, "0x%04X", tag);
    return KIND_GENERIC;
}

// ---- value texts ----

/* Names of the coded values of kinds 8 to 15, by value. */
struct DUMP_NAMES {
    // Indexed by the stored value; a NULL element marks a value without a name.
    const char *const *names;
    size_t count;
};

// Orientation values start at 1, so slot 0 is NULL and the value 6 finds "quarter turn clockwise
// to right it".
static const char *const orientation_names[] = {
    NULL, "upright", "mirrored left to right", "half turn", "mirrored top to bottom",
    "mirrored, quarter turn clockwise to right it", "quarter turn clockwise to right it",
    "mirrored, quarter turn counter clockwise to right it",
    "quarter turn counter clockwise to right it",
};
static const char *const res_unit_names[] = {NULL, "none", "inches", "centimetres"};
static const char *const program_names[] = {
    "not defined", "manual", "program", "aperture priority", "shutter priority",
    "creative", "action", "portrait", "landscape",
};
static const char *const metering_names[] = {
    "unknown", "average", "centre weighted", "spot", "multi spot", "pattern", "partial",
};
static const char *const exposure_mode_names[] = {"auto", "manual", "auto bracket"};
static const char *const white_balance_names[] = {"auto", "manual"};
static const char *const scene_names[] = {"standard", "landscape", "portrait", "night"};

// The argument must be a true array: with a pointer the division of sizes would give a wrong
// count.
#define NAMES(a) {a, sizeof a / sizeof a[0]}
// Slot order must follow the enumerators from KIND_ORIENTATION on; the compiler does not check it.
// The empty slot for KIND_COLOR_SPACE (12 - 8 = 4) only keeps the later kinds at their places.
static const DUMP_NAMES coded_names[] = {
    NAMES(orientation_names),   /* KIND_ORIENTATION */
    NAMES(res_unit_names),      /* KIND_RES_UNIT */
    NAMES(program_names),       /* KIND_PROGRAM */
    NAMES(metering_names),      /* KIND_METERING */
    {NULL, 0},                  /* KIND_COLOR_SPACE: two sparse values, below */
    NAMES(exposure_mode_names), /* KIND_EXPOSURE_MODE */
    NAMES(white_balance_names), /* KIND_WHITE_BALANCE */
    NAMES(scene_names),         /* KIND_SCENE */
};
#undef NAMES

// Returns the static name of a coded value, or NULL when it has none, which makes format_entry
// print the bare number. The kind must lie in KIND_ORIENTATION..KIND_SCENE, since it becomes an
// array index unchecked; the caller tests this first.
static const char *coded_name(int kind, int value)
{
    // Handled before the table because its two values lie far apart: indexing by value would take
    // 65536 slots.
    if (kind == KIND_COLOR_SPACE) return value == 1 ? "sRGB" : value == 65535 ? "uncalibrated" : NULL;
    const DUMP_NAMES *names = &coded_names[kind - KIND_ORIENTATION];
    // The sign is tested before the cast, which would turn a negative value into a huge index.
    if (value < 0 || (size_t)value >= names->count) return NULL;
    return names->names[value];
}

/* A view of the directory holding only this entry, so that the lookups by
 * tag read this entry even when the directory repeats its tag. */
static Q_TIFF entry_view(const Q_TIFF *tiff, const Q_TIFF_ENTRY *entry)
{
    // A shallow copy: it shares the data of tiff and borrows the entry, so it must not outlive
    // them or be passed to q_tiff_free. The cast drops const only to fit the field; the view is
    // just read.
    Q_TIFF view = *tiff;
    view.entries = (Q_TIFF_ENTRY *)entry;
    view.count = 1;
    return view;
}

// Removes the blanks that pad fixed-width fields. Only spaces count, and a text of nothing but
// spaces becomes empty.
static void trim_trailing_spaces(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') n--;
    text[n] = '\0';
}

/* Undefined bytes from first as printable text; 0 when there is none or a
 * byte outside 0x20..0x7E turns up. */
static int undefined_text(const Q_TIFF *tiff, const Q_TIFF_ENTRY *entry, uint32_t first,
                          char *out, size_t size)
{
    // Also protects the unsigned subtraction below from wrapping. A comment of just its 8-byte
    // header ends here and is reported as "(8 bytes, not decoded)".
    if (entry->count <= first) return 0;
    const unsigned char *p = tiff->data + entry->value_offset + first;
    uint32_t n = entry->count - first;
    size_t len = 0;
    // Ends at the first NUL, at the end of the entry or when out is full. A UserComment of 13
    // bytes has n = 5 after its header, room for "Hello".
    while (len < n && len < size - 1 && p[len] != 0) {
        // out may then hold an unterminated beginning, so after a 0 the caller has to write its
        // own text over it, as format_entry does.
        if (p[len] < 0x20 || p[len] > 0x7E) return 0;
        out[len] = (char)p[len];
        len++;
    }
    out[len] = '\0';
    trim_trailing_spaces(out);
    // A text that was all spaces counts as none, so the caller shows the byte count instead.
    return out[0] != '\0';
}

// The fallback for numeric entries: up to eight values separated by spaces, then the total if
// there are more. An entry with 200 strip offsets shows the first eight and " ... (200 values)".
static void generic_text(const Q_TIFF *view, const Q_TIFF_ENTRY *entry, char *out, size_t size)
{
    // Long runs of single bytes are usually embedded blocks, whose first few numbers would tell a
    // reader nothing.
    if (q_tiff_type_size(entry->type) == 1 && entry->count > DUMP_GENERIC_VALUES) {
        snprintf(out, size, "(%u bytes, not decoded)", entry->count);
        return;
    }
    double values[DUMP_GENERIC_VALUES];
    size_t n = q_tiff_get_doubles(view, entry->tag, values, DUMP_GENERIC_VALUES);
    size_t used = 0;
    int overflow = 0;
    out[0] = '\0';
    for (size_t i = 0; i < n && !overflow; i++) {
        double v = values[i];
        // Whole numbers are printed in full, since %.6g would turn 6000000 into "6e+06". The 1e15
        // bound keeps them to 15 digits and within the range a double holds exactly; fractions,
        // NaN and infinities take %.6g.
        int whole = std::isfinite(v) && std::fabs(v) < 1e15 && v == std::floor(v);
        int w = snprintf(out + used, size - used, whole ? "%s%.0f" : "%s%.6g", i ? " " : "", v);
        // snprintf returns the length it wanted, so a result not below the remaining space means
        // the text was cut. With 256 bytes this is not reached: eight values of at most 16
        // characters and seven spaces make 135.
        if (w < 0 || (size_t)w >= size - used) overflow = 1;
        else used += (size_t)w;
    }
    if (!overflow && entry->count > DUMP_GENERIC_VALUES) {
        int w = snprintf(out + used, size - used, " ... (%u values)", entry->count);
        // Takes a total that did not fit away again, leaving the values as they were.
        if (w < 0 || (size_t)w >= size - used) out[used] = '\0';
    }
}

/* The value text of one entry, by its kind, into size bytes. */
static void format_entry(const Q_TIFF *tiff, const Q_TIFF_ENTRY *entry, int kind, char *out,
                         size_t size)
{
    // The q_tiff getters find entries by tag and need the view; undefined_text works from the
    // entry's own offset and takes the whole directory.
    Q_TIFF view = entry_view(tiff, entry);
    out[0] = '\0';
    // The stored type goes before the kind: an ASCII entry is shown as its text even when the
    // table names a numeric format for the tag.
    if (entry->type == Q_TIFF_ASCII) {
        q_tiff_get_ascii(&view, entry->tag, out, size);
        trim_trailing_spaces(out);
        return;
    }
    if (entry->type == Q_TIFF_UNDEFINED) {
        if ((kind == KIND_VERSION && undefined_text(tiff, entry, 0, out, size)) ||
            (kind == KIND_COMMENT && undefined_text(tiff, entry, 8, out, size)))
            return;
        // A single undefined byte is most often a small code, so its number is shown: a SceneType
        // byte of 1 reads "1".
        if (entry->count == 1)
            snprintf(out, size, "%u", tiff->data[entry->value_offset]);
        else
            snprintf(out, size, "(%u bytes, not decoded)", entry->count);
        return;
    }
    // Three is the most any kind below needs (degrees, minutes, seconds). generic_text reads the
    // entry again for its longer list.
    double v[3];
    size_t n = q_tiff_get_doubles(&view, entry->tag, v, 3);
    switch (kind) {
    case KIND_EXPOSURE:
        // In each case, a value that does not suit the format breaks out of the switch and gets
        // the generic text, so a zero exposure time reads "0" and is never divided by.
        if (n >= 1 && v[0] >= 1.0) {
            snprintf(out, size, "%.6g s", v[0]);
            return;
        }
        if (n >= 1 && v[0] > 0.0) {
            // The reciprocal is rounded to a whole number: 0.004 gives "1/250 s" and 0.3 gives
            // "1/3 s".
            snprintf(out, size, "1/%.0f s", 1.0 / v[0]);
            return;
        }
        break;
    case KIND_FNUMBER:
        if (n >= 1 && v[0] > 0.0) {
            snprintf(out, size, "f/%.6g", v[0]);
            return;
        }
        break;
    case KIND_FOCAL:
        if (n >= 1) {
            snprintf(out, size, "%.6g mm", v[0]);
            return;
        }
        break;
    case KIND_DMS:
        // The parts are printed as stored, without carrying fractions over: 51, 30 and 26.5 give
        // 51 deg 30' 26.5".
        if (n == 3) {
            snprintf(out, size, "%.6g deg %.6g' %.6g\"", v[0], v[1], v[2]);
            return;
        }
        break;
    case KIND_FLASH:
        // The range is tested before the cast to int, which is undefined for a double that does
        // not fit; a NaN fails the comparisons too.
        if (n >= 1 && v[0] >= 0.0 && v[0] <= 65535.0 && v[0] == std::floor(v[0])) {
            int code = (int)v[0];
            // Bit 0 alone tells whether the flash fired; the other bits stay visible in the
            // number. So 16 gives "did not fire (16)" and 25 gives "fired (25)".
            snprintf(out, size, "%s (%d)", (code & 1) ? "fired" : "did not fire", code);
            return;
        }
        break;
    default:
        // The kind test is what keeps the index inside coded_names, and it also sends the
        // remaining kinds on to the generic text.
        if (kind >= KIND_ORIENTATION && kind <= KIND_SCENE && n >= 1 && v[0] >= 0.0 &&
            v[0] <= 65535.0 && v[0] == std::floor(v[0])) {
            const char *name = coded_name(kind, (int)v[0]);
            // A value without a name, such as an orientation of 9, falls through and shows as the
            // number alone.
            if (name) {
                snprintf(out, size, "%s (%d)", name, (int)v[0]);
                return;
            }
        }
        break;
    }
    generic_text(&view, entry, out, size);
}

// ---- rows ----

/* Appends a row to a list of META_DUMP_MAX_ROWS rows (the page itself, or
 * one directory's list, which has the same shape), or marks it truncated. */
static void add_row(META_DUMP *list, const char *group, const char *tag, const char *value)
{
    // list->rows must have room for META_DUMP_MAX_ROWS rows. Once the list is full its first rows
    // are kept and later ones dropped.
    if (list->count >= META_DUMP_MAX_ROWS) {
        list->truncated = 1;
        return;
    }
    META_DUMP_ROW *row = &list->rows[list->count++];
    snprintf(row->group, sizeof row->group, "%s", group);
    snprintf(row->tag, sizeof row->tag, "%s", tag);
    snprintf(row->value, sizeof row->value, "%s", value);
    // Done after the copy, so the caller's text stays unchanged and only the bytes that were kept
    // are scanned.
    for (char *p = row->value; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
}

/* One row for every kept entry of a directory; with skip_pointers, not for
 * the pointers to the EXIF and GPS directories. */
static void add_directory(META_DUMP *list, const char *group, const DUMP_TABLE *table,
                          const Q_TIFF *tiff, int skip_pointers)
{
    // Rows come in the order of the directory, and a repeated tag gets a row for each entry.
    for (uint64_t i = 0; i < tiff->count; i++) {
        const Q_TIFF_ENTRY *entry = &tiff->entries[i];
        if (skip_pointers && (entry->tag == TAG_EXIF_IFD || entry->tag == TAG_GPS_IFD)) continue;
        char name[64], value[DUMP_VALUE_SIZE];
        int kind = tag_name(table, entry->tag, name, sizeof name);
        format_entry(tiff, entry, kind, value, sizeof value);
        add_row(list, group, name, value);
    }
}

/* Row function handed to meta_xmp_rows. */
static void xmp_row(const char *name, const char *value, void *user)
{
    // user must be the page handed to meta_xmp_rows along with this function. The texts are copied
    // into the row, so they need to last only for the call.
    add_row((META_DUMP *)user, "XMP", name ? name : "", value ? value : "");
}

// ---- the directories ----

/* Follows a pointer entry of a parsed IFD0 to its directory and adds its
 * rows. */
static void add_pointed(META_DUMP *list, const char *group, const DUMP_TABLE *table,
                        const Q_TIFF *ifd0, uint16_t tag, const EXIF_BLOCK *block)
{
    double at;
    /* a positive test, so that a NaN (a FLOAT pointer) fails it */
    if (q_tiff_get_doubles(ifd0, tag, &at, 1) != 1 || !(at >= 8.0 && at < (double)block->length))
        return;
    // Offsets count from the start of the block, not of the file. The first 8 bytes are the TIFF
    // header, so no directory can begin below 8; the range test also makes this cast well defined.
    Q_TIFF *sub = q_tiff_parse_ifd(block->start, block->length, (uint64_t)at);
    // The list then stays empty, which lets a later block of the file supply this directory.
    if (!sub) return;
    add_directory(list, group, table, sub, 0);
    q_tiff_free(&sub);
}

// Gathers the directories of all metadata blocks into three lists, then copies them to the page as
// IFD0, EXIF, GPS, whatever order the blocks had. Each list is filled from one block only. If the
// first block has no GPS rows and the second has some, IFD0 still comes from the first and GPS
// from the second.
static void add_exif(META_DUMP *dump, const unsigned char *data, size_t length)
{
    // The order of these enumerators is the order of the sections on the page.
    enum { PART_IFD0, PART_EXIF, PART_GPS, PARTS };
    // Zeroed so that the jump to done may free all the lists: those not yet allocated are NULL,
    // which free accepts.
    META_DUMP parts[PARTS] = {}; /* the IFD0, EXIF and GPS lists */
    for (int i = 0; i < PARTS; i++) {
        q_calloc(parts[i].rows, META_DUMP_ROW, META_DUMP_MAX_ROWS);
        if (!parts[i].rows) goto done;
    }
    {
        // The enclosing braces matter: C++ refuses a goto that jumps past an initialised variable
        // into its scope, so these locals must be out of scope at done.
        EXIF_BLOCK blocks[EXIF_MAX_BLOCKS];
        size_t found = raw_exif_find_blocks((const char *)data, length, blocks, EXIF_MAX_BLOCKS);
        int ifd0_filled = 0;
        for (size_t b = 0; b < found; b++) {
            const EXIF_BLOCK *block = &blocks[b];
            // A block of this kind has no list and no tag table here.
            if (block->kind == EXIF_BLOCK_CR3_NOTE) continue;
            // These blocks hold the EXIF or GPS directory itself, so they are listed directly,
            // with no IFD0 pointer to follow.
            if (block->kind == EXIF_BLOCK_CR3_EXIF || block->kind == EXIF_BLOCK_CR3_GPS) {
                int is_exif = block->kind == EXIF_BLOCK_CR3_EXIF;
                META_DUMP *list = &parts[is_exif ? PART_EXIF : PART_GPS];
                // Without this test a second block of the same kind would append its rows to the
                // first one's.
                if (list->count > 0) continue;
                Q_TIFF *tiff = q_tiff_parse(block->start, block->length);
                if (tiff)
                    add_directory(list, is_exif ? "EXIF" : "GPS",
                                  is_exif ? &exif_table : &gps_table, tiff, 0);
                q_tiff_free(&tiff);
                continue;
            }
            // Parsing is skipped only when all three lists are settled; while one is missing, this
            // block may still provide it.
            if (ifd0_filled && parts[PART_EXIF].count > 0 && parts[PART_GPS].count > 0) continue;
            Q_TIFF *ifd0 = q_tiff_parse(block->start, block->length);
            if (!ifd0) continue;
            if (parts[PART_EXIF].count == 0)
                add_pointed(&parts[PART_EXIF], "EXIF", &exif_table, ifd0, TAG_EXIF_IFD, block);
            if (parts[PART_GPS].count == 0)
                add_pointed(&parts[PART_GPS], "GPS", &gps_table, ifd0, TAG_GPS_IFD, block);
            // A flag, not a row count: the first IFD0 that parses is the one listed, even if it
            // holds nothing but the two pointers and so gives no rows.
            if (!ifd0_filled) {
                add_directory(&parts[PART_IFD0], "IFD0", &ifd0_table, ifd0, 1);
                ifd0_filled = 1;
            }
            q_tiff_free(&ifd0);
        }
        for (int i = 0; i < PARTS; i++) {
            // Rows dropped from a part list would otherwise go unnoticed, as the copy below sees
            // only those that were kept.
            if (parts[i].truncated) dump->truncated = 1;
            for (int r = 0; r < parts[i].count; r++) {
                const META_DUMP_ROW *row = &parts[i].rows[r];
                // The page can fill up here although no part did: after five file rows, an IFD0
                // list of 1024 rows leaves room for 1019, and add_row marks the page truncated.
                add_row(dump, row->group, row->tag, row->value);
            }
        }
    }
done:
    for (int i = 0; i < PARTS; i++) free(parts[i].rows);
}

// ---- building the page ----

static void add_file_rows(META_DUMP *dump, const char *path)
{
    char text[1024];
    const char *name = platform_basename(path);
    add_row(dump, "File", "Name", name ? name : path);
    // Offered only 256 of its bytes, the size of a row's value; when the call fails the row is
    // left out.
    if (platform_dirname(path, text, DUMP_VALUE_SIZE) == 0) add_row(dump, "File", "Folder", text);
    {
        /* a file that cannot be read shows 0 bytes and no time */
        struct stat st;
        const int known = stat(path, &st) == 0;
        // The cast fits the argument to %lld whatever width the platform gives st_size.
        snprintf(text, sizeof text, "%lld bytes", known ? (long long)st.st_size : 0ll);
        add_row(dump, "File", "Size", text);
        int64_t mtime = known ? (int64_t)st.st_mtime : 0;
        struct tm tm;
        // The time is shown in the computer's own zone. A time of 0 or before 1970 gives no row,
        // nor does one that cannot be converted; after strftime returns 0 the buffer's content is
        // undefined and must not be used.
        if (mtime > 0 && platform_localtime(&mtime, &tm) == 0 &&
            strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) > 0)
            add_row(dump, "File", "Modified", text);
    }
    RAW_INFO info;
    // The dimensions are looked at only after a successful read, so a file that is not recognised
    // merely lacks this row.
    if (raw_read_info(path, &info) == 0 && info.width > 0 && info.height > 0) {
        snprintf(text, sizeof text, "%u x %u", info.width, info.height);
        add_row(dump, "File", "Pixels", text);
    }
}

int meta_dump_read(const char *path, META_DUMP *dump)
{
    if (!dump) return -1;
    // Emptied before anything can fail, so meta_dump_free may follow any result. Old rows are not
    // freed here: a page that still owns some must go through meta_dump_free first, or they leak.
    dump->rows = NULL;
    dump->count = 0;
    dump->truncated = 0;
    if (!path || !path[0]) return -1;
    FILE *f = q_file_fopen_regular(path, NULL); /* never a pipe or a device */
    if (!f) return -1;
    unsigned char *data = NULL;
    q_calloc(data, unsigned char, DUMP_READ_BYTES);
    if (data) q_calloc(dump->rows, META_DUMP_ROW, META_DUMP_MAX_ROWS);
    // Either allocation may have failed, so both are released; meta_dump_free also leaves the page
    // empty for the caller.
    if (!data || !dump->rows) {
        fclose(f);
        free(data);
        meta_dump_free(dump);
        return -1;
    }
    // A shorter file just gives a smaller length. With 0 bytes the directories are skipped and the
    // page still has its file rows.
    size_t length = fread(data, 1, DUMP_READ_BYTES, f);
    fclose(f);

    // Comes before the directories, so the file rows keep their place when a large directory fills
    // the page.
    add_file_rows(dump, path);
    if (length > 0) add_exif(dump, data, length);
    // The rows hold copies of their texts, so nothing on the page points into this buffer.
    free(data);

    // The XMP packet is looked up through the path, separately from the buffer above.
    EXIF_INFO exif;
    if (raw_exif_read(path, &exif) == 0 && exif.xmp) {
        int code = meta_xmp_rows(exif.xmp, exif.xmp_length, xmp_row, dump);
        // A packet that cannot be listed is still reported. With code 2 and 3120 bytes the row
        // reads "(3120 bytes, not listed: built without libxml2)".
        if (code != 0) {
            char text[DUMP_VALUE_SIZE];
            snprintf(text, sizeof text, "(%zu bytes, not listed: %s)", exif.xmp_length,
                     meta_xmp_strerror(code));
            add_row(dump, "XMP", "Packet", text);
        }
    }
    raw_exif_free(&exif);
    return 0;
}

// Frees the rows but not the META_DUMP itself, which belongs to the caller. The pointer is reset,
// so a second call does nothing more and the page can be filled again.
META_DUMP *meta_dump_free(META_DUMP *dump)
{
    if (!dump) return NULL;
    free(dump->rows);
    dump->rows = NULL;
    dump->count = 0;
    dump->truncated = 0;
    return dump;
}
