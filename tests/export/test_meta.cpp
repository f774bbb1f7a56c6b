/* EXIF and XMP blocks: their bytes, read back by exiftool from a written
 * JPEG and by the foundation library's TIFF parser, and the XMP packet
 * checked by xmllint. Local time is pinned to UTC. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "export_test_util.h"
#include "q_tiff.h"

namespace {

struct MetaFree {
    void operator()(EXPORT_META *p) const { free(p); }
};

// Each test gets a fresh EXPORT_META, folder, ramp image and default settings. A test fills in
// meta, then either builds the bare block with exif() or xmp() and looks at its bytes, or has
// jpeg_json() write a whole JPEG and read it with exiftool. So the same facts can be checked once
// by byte layout and once by an independent reader.
class ExportMeta : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests give the capture time as a UTC moment and expect the same clock reading back,
        // so the zone has to be fixed before anything is built. tzset() makes the C library take
        // up the changed variable.
        setenv("TZ", "UTC0", 1);
        tzset();
        meta = (EXPORT_META *)malloc(sizeof(EXPORT_META));
        ASSERT_TRUE(meta);
        // The memory is filled with a non-zero pattern first, so a field that export_meta_init()
        // fails to set shows up as garbage instead of passing as a lucky zero.
        memset(meta, 0x5A, sizeof *meta);
        export_meta_init(meta);
        dir = test_make_dir("meta");
        image = ramp_image(16, 8);
        ASSERT_TRUE(image);
        export_settings_defaults(&settings);
    }
    void TearDown() override
    {
        free(meta);
        pipe_image_free(&image);
    }

    /* The EXIF payload of meta as bytes. */
    std::string exif(int space = 0)
    {
        unsigned char out[EXPORT_EXIF_CAPACITY];
        size_t length = 0;
        // A refused build comes back as an empty string. ParsedExif cannot take that, since it
        // cuts six bytes off the front and substr() throws on a shorter string.
        if (export_exif_build(meta, space, out, sizeof out, &length) != 0) return "";
        return std::string((const char *)out, length);
    }

    std::string xmp(size_t capacity = EXPORT_XMP_CAPACITY)
    {
        std::string out(capacity, '\0');
        size_t length = 0;
        if (export_xmp_build(meta, &out[0], capacity, &length) != 0) return "<none>";
        // The reported length must be where the terminating zero stands, so it neither counts the
        // zero nor hides one inside the packet.
        EXPECT_EQ(strlen(out.c_str()), length);
        return out.substr(0, length);
    }

    /* A JPEG of the ramp with meta, as exiftool reads it. */
    cJSON *jpeg_json(const char *name, int space = 0)
    {
        std::string path = dir + "/" + name;
        EXPORT_ENCODING encoding = {};
        // The other members of the encoding stay zero, so the colour space is the one thing that
        // varies between the JPEGs of these tests. The caller owns the returned JSON and deletes
        // it.
        encoding.space = space;
        EXPECT_EQ(write_jpeg(image, path.c_str(), &settings, meta, &encoding), 0);
        return exiftool_json(path);
    }

    EXPORT_META *meta = nullptr;
    std::string dir;
    PIPE_IMAGE *image = nullptr;
    EXPORT_SETTINGS settings;
};

/* The IFDs of a payload, parsed by the foundation library. */
struct ParsedExif {
    // The TIFF block is kept because rational() reads values straight out of it by their offsets.
    std::string bytes;
    Q_TIFF *ifd0 = nullptr, *exif = nullptr, *gps = nullptr;
    // The six bytes "Exif\0\0" are cut off because TIFF offsets count from the byte order mark
    // behind them. With them left on, every offset would point six bytes too early.
    explicit ParsedExif(const std::string &payload) : bytes(payload.substr(6))
    {
        ifd0 = q_tiff_parse(bytes.data(), bytes.size());
        if (!ifd0) return;
        double v = 0;
        // Tags 34665 and 34853 hold the offsets of the Exif and GPS IFDs. When one is absent its
        // pointer stays null, which tags() answers with an empty list and rational() with {0, 0}.
        if (q_tiff_get_doubles(ifd0, 34665, &v, 1) == 1) exif = q_tiff_parse_ifd(bytes.data(), bytes.size(), (uint64_t)v);
        if (q_tiff_get_doubles(ifd0, 34853, &v, 1) == 1) gps = q_tiff_parse_ifd(bytes.data(), bytes.size(), (uint64_t)v);
    }
    ~ParsedExif()
    {
        q_tiff_free(&ifd0);
        q_tiff_free(&exif);
        q_tiff_free(&gps);
    }
    // The tags come in the order they are stored, so comparing the list with an ascending one
    // checks the sorting TIFF demands as well as which entries exist.
    static std::vector<uint16_t> tags(const Q_TIFF *t)
    {
        std::vector<uint16_t> out;
        for (uint64_t i = 0; t && i < t->count; i++) out.push_back(t->entries[i].tag);
        return out;
    }
    /* The i-th rational of a tag as numerator and denominator. */
    std::pair<uint32_t, uint32_t> rational(const Q_TIFF *t, uint16_t tag, int i = 0) const
    {
        const Q_TIFF_ENTRY *e = t ? q_tiff_find(t, tag) : NULL;
        // Type 5 is TIFF's unsigned rational. A missing tag or another type gives {0, 0}, which
        // the tables below use as the mark of an entry left out.
        if (!e || e->type != 5) return {0, 0};
        // A rational is two 32-bit numbers, numerator first, so the seconds of a GPS coordinate (i
        // = 2) start 16 bytes after its degrees. The index is not checked against the entry's
        // count.
        size_t at = (size_t)e->value_offset + 8 * (size_t)i;
        return {le32(bytes, at), le32(bytes, at + 4)};
    }
};

TEST_F(ExportMeta, EmptyMetadataHasOnlyTheFixedEntries)
{
    std::string payload = exif();
    ASSERT_FALSE(payload.empty());
    // After "Exif\0\0" come "II" for little-endian, the number 42 and the offset 8 of IFD0. The
    // length 14 has to be given because the literal contains zeros, at which a plain C string
    // would end.
    EXPECT_EQ(payload.substr(0, 14), std::string("Exif\0\0II\x2A\0\x08\0\0\0", 14));
    ParsedExif p(payload);
    ASSERT_TRUE(p.ifd0);
    ASSERT_TRUE(p.exif);
    // Orientation, Software and the pointer to the Exif IFD are in IFD0, and ExifVersion and
    // ColorSpace in the Exif IFD, even when nothing is known of the photograph.
    EXPECT_EQ(ParsedExif::tags(p.ifd0), (std::vector<uint16_t>{274, 305, 34665}));
    EXPECT_EQ(ParsedExif::tags(p.exif), (std::vector<uint16_t>{36864, 40961}));
    EXPECT_EQ(p.gps, nullptr);
    char text[64];
    ASSERT_EQ(q_tiff_get_ascii(p.ifd0, 305, text, sizeof text), 0);
    EXPECT_STREQ(text, "Veltrano 0.23.9");
    /* values out of line sit at even offsets right after their IFD */
    const Q_TIFF_ENTRY *sw = q_tiff_find(p.ifd0, 305);
    // The sum is 8 for the TIFF header, 2 for the entry count, 36 for three entries and 4 for the
    // next-IFD offset, so the text starts at 50. It is too long for the four-byte value field.
    EXPECT_EQ(sw->value_offset, 8u + 2 + 3 * 12 + 4);

    cJSON *j = jpeg_json("empty.jpg");
    ASSERT_TRUE(j);
    // exiftool follows the pointer 34665 instead of listing it, so two names appear here for the
    // three entries counted above.
    EXPECT_EQ(json_keys(j, "IFD0:"), (std::vector<std::string>{"IFD0:Orientation", "IFD0:Software"}));
    EXPECT_EQ(json_text(j, "IFD0:Software"), "Veltrano 0.23.9");
    EXPECT_EQ(json_text(j, "IFD0:Orientation"), "1");
    EXPECT_EQ(json_keys(j, "ExifIFD:"), (std::vector<std::string>{"ExifIFD:ExifVersion", "ExifIFD:ColorSpace"}));
    EXPECT_EQ(json_text(j, "ExifIFD:ColorSpace"), "1");
    EXPECT_TRUE(json_keys(j, "GPS:").empty());
    cJSON_Delete(j);
}

TEST_F(ExportMeta, ExposureApertureIsoAndFocalRationals)
{
    const struct {
        double shutter, aperture, iso, focal;
        // A numerator of 0 means that the entry must be missing, and the loop then expects a
        // denominator of 0 too.
        uint32_t exposure_num, fnumber_num, focal_num;
        int iso_value; /* -1: left out */
    } rows[] = {
        {1.0 / 8000, 2.8, 100.7, 50, 13, 280, 5000, 100},
        {30, 1.4, 64, 24.5, 3000000, 140, 2450, 64},
        {1e-9, 0.001, 65535, 0.0001, 1, 1, 1, -1},
        {1e5, 0, 70000, 0, 0, 0, 0, -1},
        {0, 45000000, 65534.9, 1, 0, 0, 100, 65534},
    };
    for (const auto &r : rows) {
        // Starting over for each row keeps a value of the row before from standing in for one that
        // should be left out.
        export_meta_init(meta);
        meta->shutter = r.shutter, meta->aperture = r.aperture, meta->iso = r.iso, meta->focal = r.focal;
        ParsedExif p(exif());
        ASSERT_TRUE(p.exif);
        auto exposure = p.rational(p.exif, 33434), fnumber = p.rational(p.exif, 33437),
             focal = p.rational(p.exif, 37386);
        EXPECT_EQ(exposure.first, r.exposure_num) << r.shutter;
        EXPECT_EQ(exposure.second, r.exposure_num ? 100000u : 0u) << r.shutter;
        EXPECT_EQ(fnumber.first, r.fnumber_num) << r.aperture;
        EXPECT_EQ(fnumber.second, r.fnumber_num ? 100u : 0u) << r.aperture;
        EXPECT_EQ(focal.first, r.focal_num) << r.focal;
        double iso = -1;
        if (q_tiff_get_doubles(p.exif, 34855, &iso, 1) != 1) iso = -1;
        EXPECT_EQ((int)iso, r.iso_value) << r.iso;
    }
    export_meta_init(meta);
    meta->shutter = 1.0 / 8000, meta->iso = 200, meta->aperture = 5.6, meta->focal = 85;
    cJSON *j = jpeg_json("facts.jpg");
    ASSERT_TRUE(j);
    // The stored 13/100000 is what a reader sees, not the 0.000125 s that went in.
    EXPECT_EQ(json_text(j, "ExifIFD:ExposureTime"), "0.00013");
    EXPECT_EQ(json_text(j, "ExifIFD:ISO"), "200");
    EXPECT_EQ(json_text(j, "ExifIFD:FNumber"), "5.6");
    EXPECT_EQ(json_text(j, "ExifIFD:FocalLength"), "85");
    cJSON_Delete(j);
}

TEST_F(ExportMeta, TextsAndDatesReadBackByExiftool)
{
    snprintf(meta->meta.title, sizeof meta->meta.title, "The title");
    snprintf(meta->meta.artist, sizeof meta->meta.artist, "Ana Lima");
    snprintf(meta->meta.copyright, sizeof meta->meta.copyright, "(c) 2026 Ana Lima");
    snprintf(meta->make, sizeof meta->make, "Canon");
    snprintf(meta->model, sizeof meta->model, "EOS R5");
    snprintf(meta->lens, sizeof meta->lens, "RF50mm F1.8 STM");
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so 126 and 8 are September 2026.
    // timegm() takes the fields as UTC, which matches the zone pinned in SetUp().
    tm.tm_year = 126, tm.tm_mon = 8, tm.tm_mday = 19, tm.tm_hour = 14, tm.tm_min = 5, tm.tm_sec = 32;
    meta->captured = (int64_t)timegm(&tm);
    cJSON *j = jpeg_json("texts.jpg");
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "IFD0:ImageDescription"), "The title"); /* the title stands in for no caption */
    EXPECT_EQ(json_text(j, "IFD0:Make"), "Canon");
    EXPECT_EQ(json_text(j, "IFD0:Model"), "EOS R5");
    EXPECT_EQ(json_text(j, "IFD0:Artist"), "Ana Lima");
    EXPECT_EQ(json_text(j, "IFD0:Copyright"), "(c) 2026 Ana Lima");
    // The one capture time fills both ModifyDate in IFD0 and DateTimeOriginal in the Exif IFD.
    EXPECT_EQ(json_text(j, "IFD0:ModifyDate"), "2026:09:19 14:05:32");
    EXPECT_EQ(json_text(j, "ExifIFD:DateTimeOriginal"), "2026:09:19 14:05:32");
    EXPECT_EQ(json_text(j, "ExifIFD:LensModel"), "RF50mm F1.8 STM");
    cJSON_Delete(j);

    // The title is still set here, so this shows that a caption takes its place in
    // ImageDescription (270).
    snprintf(meta->meta.caption, sizeof meta->meta.caption, "The caption");
    ParsedExif p(exif());
    char text[64];
    ASSERT_EQ(q_tiff_get_ascii(p.ifd0, 270, text, sizeof text), 0);
    EXPECT_STREQ(text, "The caption");
    EXPECT_EQ(ParsedExif::tags(p.ifd0),
              (std::vector<uint16_t>{270, 271, 272, 274, 305, 306, 315, 33432, 34665}));
}

TEST_F(ExportMeta, ColorSpaceIsUncalibratedOutsideSrgb)
{
    for (int space = 0; space < 4; space++) {
        ParsedExif p(exif(space));
        double v = 0;
        ASSERT_EQ(q_tiff_get_doubles(p.exif, 40961, &v, 1), 1u);
        // EXIF has 1 for sRGB and 65535 for uncalibrated, so the spaces 1 to 3 share one value and
        // must be told apart by other means than this tag.
        EXPECT_EQ((int)v, space == 0 ? 1 : 0xFFFF) << space;
    }
    cJSON *j = jpeg_json("adobe.jpg", 1);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "ExifIFD:ColorSpace"), "65535");
    cJSON_Delete(j);
}

// Coordinates are split into whole degrees, whole minutes and thousandths of a second, with the
// sign moved to the reference letter: 151.2093 is 151 degrees, 12 minutes and 33.480 seconds. The
// last two rows and the one before them test the carry: 10.99999999 is 59.99999 seconds past 10
// degrees 59 minutes, which rounds to 60.000 and must become 11, 0, 0, never 60 seconds.
TEST_F(ExportMeta, GpsDegreesMinutesSecondsWithCarries)
{
    const struct {
        double latitude, longitude, altitude;
        const char *lat_ref, *lon_ref;
        uint32_t lat[3], lon[3], alt, alt_ref;
    } rows[] = {
        {-33.5, 151.2093, 58.0, "S", "E", {33, 30, 0}, {151, 12, 33480}, 5800, 0},
        {48.8584, -2.2945, -12.5, "N", "W", {48, 51, 30240}, {2, 17, 40200}, 1250, 1},
        {10.99999999, -0.9999999999, 0.0, "N", "W", {11, 0, 0}, {1, 0, 0}, 0, 0},
        {45.0166666666, 0, 0, "N", "E", {45, 1, 0}, {0, 0, 0}, 0, 0},
    };
    for (const auto &r : rows) {
        export_meta_init(meta);
        meta->has_gps = 1;
        meta->latitude = r.latitude, meta->longitude = r.longitude, meta->altitude = r.altitude;
        ParsedExif p(exif());
        ASSERT_TRUE(p.gps) << r.latitude;
        EXPECT_EQ(ParsedExif::tags(p.gps), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
        char ref[4];
        ASSERT_EQ(q_tiff_get_ascii(p.gps, 1, ref, sizeof ref), 0);
        EXPECT_STREQ(ref, r.lat_ref);
        ASSERT_EQ(q_tiff_get_ascii(p.gps, 3, ref, sizeof ref), 0);
        EXPECT_STREQ(ref, r.lon_ref);
        const uint32_t den[3] = {1, 1, 1000};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(p.rational(p.gps, 2, i), std::make_pair(r.lat[i], den[i])) << r.latitude << " " << i;
            EXPECT_EQ(p.rational(p.gps, 4, i), std::make_pair(r.lon[i], den[i])) << r.longitude << " " << i;
        }
        // The altitude is stored in hundredths of a metre without a sign; below sea level is told
        // by reference 1, so -12.5 is 1250/100 with 1. An altitude of zero is still written.
        EXPECT_EQ(p.rational(p.gps, 6), std::make_pair(r.alt, 100u));
        double alt_ref = -1;
        q_tiff_get_doubles(p.gps, 5, &alt_ref, 1);
        EXPECT_EQ(alt_ref, r.alt_ref);
    }
    export_meta_init(meta);
    meta->has_gps = 1, meta->latitude = -33.5, meta->longitude = 151.25, meta->altitude = -3;
    cJSON *j = jpeg_json("gps.jpg");
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "GPS:GPSVersionID"), "2 3 0 0");
    EXPECT_EQ(json_text(j, "GPS:GPSLatitudeRef"), "S");
    EXPECT_EQ(json_text(j, "GPS:GPSLatitude"), "33.5");
    EXPECT_EQ(json_text(j, "GPS:GPSLongitude"), "151.25");
    EXPECT_EQ(json_text(j, "GPS:GPSAltitudeRef"), "1");
    EXPECT_EQ(json_text(j, "GPS:GPSAltitude"), "3");
    // The EXIF value above is unsigned with its "S" in a tag of its own, while the XMP value
    // carries the letter within itself and so reads back with a sign.
    EXPECT_EQ(json_text(j, "XMP-exif:GPSLatitude"), "-33.5");
    EXPECT_EQ(json_text(j, "XMP-exif:GPSLongitude"), "151.25");
    cJSON_Delete(j);
}

TEST_F(ExportMeta, ExifRefusesABufferItDoesNotFit)
{
    snprintf(meta->meta.caption, sizeof meta->meta.caption, "%s", std::string(1000, 'c').c_str());
    unsigned char out[512];
    // The length starts at 99 so that the zero checked below must have been written by the
    // refusing call.
    size_t length = 99;
    EXPECT_EQ(export_exif_build(meta, 0, out, sizeof out, &length), -1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(export_exif_build(NULL, 0, out, sizeof out, &length), -1);
    EXPECT_EQ(export_exif_build(meta, 0, NULL, sizeof out, &length), -1);
    meta->meta.caption[0] = '\0';
    // A block that fits exactly must be accepted and one byte less refused, which pins the size
    // check from both sides.
    size_t need = exif().size();
    std::vector<unsigned char> exact(need);
    EXPECT_EQ(export_exif_build(meta, 0, exact.data(), need, &length), 0);
    EXPECT_EQ(length, need);
    EXPECT_EQ(export_exif_build(meta, 0, exact.data(), need - 1, &length), -1);
}

TEST_F(ExportMeta, IfdSerialiserPlacesThePointerAndPadsValues)
{
    const char odd[] = "abcd";  /* 5 bytes with its zero: out of line, padded */
    const uint16_t shorts[3] = {8, 16, 32};
    const char inl[] = "ab";    /* 3 bytes: in the value field */
    const EXPORT_EXIF_ENTRY entries[] = {
        {100, 2, sizeof odd, odd}, {200, 3, 3, shorts}, {40000, 2, sizeof inl, inl}};
    unsigned char buffer[256];
    // The filling makes padding and unused value bytes visible if the serialiser leaves them
    // unwritten, since the zeros expected below cannot be there by chance.
    memset(buffer, 0xEE, sizeof buffer);
    size_t end = export_exif_ifd_write(entries, 3, buffer, sizeof buffer, 8, 34665, 0x01020304);
    std::string b((const char *)buffer, sizeof buffer);
    // The IFD starts at 8 and holds the three entries plus the pointer, so its values begin at 8 +
    // 2 + 48 + 4 = 62. The five bytes of "abcd" are padded to six and the shorts take six more,
    // which ends the block at 74.
    ASSERT_EQ(end, 8u + 2 + 4 * 12 + 4 + 6 + 6);
    EXPECT_EQ(le16(b, 8), 4);
    // The pointer entry is not in the caller's list; the serialiser has to slot it in by tag, here
    // between 200 and 40000.
    const uint16_t tags[4] = {100, 200, 34665, 40000};
    for (int i = 0; i < 4; i++) EXPECT_EQ(le16(b, 10 + 12 * i), tags[i]);
    // An entry is 12 bytes: tag, type, count and, from byte 8, the value or its offset. The
    // pointer's own number is therefore read at 8 into the third entry.
    EXPECT_EQ(le32(b, 10 + 12 * 2 + 8), 0x01020304u);
    EXPECT_EQ(le32(b, 10 + 12 * 0 + 8), 62u);                          /* "abcd" after the IFD */
    EXPECT_EQ(b.substr(62, 6), std::string("abcd\0\0", 6));            /* padded to even */
    EXPECT_EQ(le32(b, 10 + 12 * 1 + 8), 68u);
    EXPECT_EQ(le16(b, 68), 8);
    EXPECT_EQ(le16(b, 70), 16);
    EXPECT_EQ(le16(b, 72), 32);
    EXPECT_EQ(b.substr(10 + 12 * 3 + 8, 4), std::string("ab\0\0", 4)); /* left-aligned, zero filled */
    EXPECT_EQ(le32(b, 10 + 12 * 4), 0u);                               /* next IFD */
    EXPECT_EQ(export_exif_ifd_write(entries, 3, buffer, end - 1, 8, 34665, 1), 0u);
}

// Besides the five XML entities, the rows check that tab, carriage return and other control
// characters vanish while a line feed stays. In the rows cut short the text ends with at least
// eight bytes of the size left: 12 bytes hold "abcd", and 14 hold one "&amp;", as a second would
// bring the text to 10.
TEST_F(ExportMeta, XmlEscaping)
{
    const struct {
        const char *text;
        size_t size;
        const char *expect;
    } rows[] = {
        {"a&b<c>d\"e'f", 100, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"tab\there\r\nnext\x01", 100, "tabhere\nnext"},
        {"caf\xC3\xA9", 100, "caf\xC3\xA9"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 13, "\xC3\xA9\xC3\xA9"},      /* never half a character */
        {"\xE2\x82\xAC\xE2\x82\xAC", 12, "\xE2\x82\xAC"},
        {"\xF0\x9F\x93\xB7!", 12, "\xF0\x9F\x93\xB7"},
        {"abcdefghij", 12, "abcd"},
        {"&&&", 14, "&amp;"},
        {"", 10, ""},
    };
    for (const auto &r : rows) {
        // Sixteen marker bytes behind the allowed size catch a write past it.
        std::string out(r.size + 16, '#');
        export_xml_escape(&out[0], r.size, r.text);
        EXPECT_STREQ(out.c_str(), r.expect) << r.text;
        EXPECT_EQ(out.substr(r.size), std::string(16, '#')) << "wrote past the buffer for " << r.text;
    }
    char out[4] = "xyz";
    export_xml_escape(out, sizeof out, NULL);
    EXPECT_STREQ(out, "");
}

TEST_F(ExportMeta, XmpPacketIsWellFormedAndReadBack)
{
    PHOTO_META &m = meta->meta;
    snprintf(m.title, sizeof m.title, "Quai & pont");
    snprintf(m.caption, sizeof m.caption, "a <b> c\td\nline two");
    snprintf(m.artist, sizeof m.artist, "Ana Lima");
    snprintf(m.copyright, sizeof m.copyright, "(c) Ana");
    snprintf(m.location, sizeof m.location, "Pont Neuf");
    snprintf(m.city, sizeof m.city, "Paris");
    snprintf(m.state, sizeof m.state, "\xC3\x8Ele-de-France");
    snprintf(m.country, sizeof m.country, "France");
    // The flat subject list splits this path into its three parts and leaves out the later
    // "paris", which differs from "Paris" by case alone. The hierarchical list keeps both keywords
    // whole, as they were added.
    ASSERT_EQ(meta_keyword_add(&m, "Places|France|Paris"), 1);
    ASSERT_EQ(meta_keyword_add(&m, "paris"), 1);
    meta->has_gps = 1, meta->latitude = 48.8584, meta->longitude = -2.2945;
    std::string packet = xmp();
    ASSERT_NE(packet, "<none>");
    EXPECT_EQ(packet.find('\n'), packet.rfind('\n')); /* only the caption's own line feed */
    EXPECT_NE(packet.find("a &lt;b&gt; cd\nline two"), std::string::npos);
    // Searching backwards from position 0 can match at the very start only, so this is a test of
    // the packet's first bytes.
    EXPECT_EQ(packet.rfind("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0), 0u);
    EXPECT_EQ(packet.substr(packet.size() - 59),
              "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
    // XMP keeps degrees and decimal minutes, not seconds: 0.8584 of a degree is 51.5040 minutes.
    EXPECT_NE(packet.find("<exif:GPSLatitude>48,51.5040N</exif:GPSLatitude>"), std::string::npos);
    EXPECT_NE(packet.find("<exif:GPSLongitude>2,17.6700W</exif:GPSLongitude>"), std::string::npos);
    EXPECT_NE(packet.find("<dc:subject><rdf:Bag><rdf:li>Places</rdf:li><rdf:li>France</rdf:li>"
                          "<rdf:li>Paris</rdf:li></rdf:Bag></dc:subject>"),
              std::string::npos);
    EXPECT_NE(packet.find("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|France|Paris</rdf:li>"
                          "<rdf:li>paris</rdf:li></rdf:Bag></lr:hierarchicalSubject>"),
              std::string::npos);
    EXPECT_NE(packet.find("<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Ana</rdf:li></rdf:Alt></dc:rights>"
                          "<xmpRights:Marked>True</xmpRights:Marked>"),
              std::string::npos);

    std::string file = dir + "/packet.xmp";
    ASSERT_TRUE(test_write_file(file, packet));
    TOOL_RUN lint = run_tool({"xmllint", "--noout", file}, true);
    EXPECT_EQ(lint.status, 0) << lint.out;

    cJSON *j = jpeg_json("xmp.jpg");
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "XMP-dc:Title"), "Quai & pont");
    EXPECT_EQ(json_text(j, "XMP-dc:Description"), "a <b> cd\nline two");
    EXPECT_EQ(json_text(j, "XMP-dc:Creator"), "Ana Lima");
    EXPECT_EQ(json_text(j, "XMP-dc:Rights"), "(c) Ana");
    EXPECT_EQ(json_text(j, "XMP-xmpRights:Marked"), "true");
    EXPECT_EQ(json_text(j, "XMP-iptcCore:Location"), "Pont Neuf");
    EXPECT_EQ(json_text(j, "XMP-photoshop:City"), "Paris");
    EXPECT_EQ(json_text(j, "XMP-photoshop:State"), "\xC3\x8Ele-de-France");
    EXPECT_EQ(json_text(j, "XMP-photoshop:Country"), "France");
    // Printing the arrays as text compares their items and order at once. The strings are
    // allocated by cJSON and have to be freed apart from the tree.
    char *subjects = cJSON_PrintUnformatted(cJSON_GetObjectItem(j, "XMP-dc:Subject"));
    char *hierarchy = cJSON_PrintUnformatted(cJSON_GetObjectItem(j, "XMP-lr:HierarchicalSubject"));
    EXPECT_STREQ(subjects, "[\"Places\",\"France\",\"Paris\"]");
    EXPECT_STREQ(hierarchy, "[\"Places|France|Paris\",\"paris\"]");
    free(subjects);
    free(hierarchy);
    cJSON_Delete(j);
}

TEST_F(ExportMeta, FlatKeywordsGiveNoHierarchicalBag)
{
    ASSERT_EQ(meta_keyword_add(&meta->meta, "sea"), 1);
    ASSERT_EQ(meta_keyword_add(&meta->meta, "boats"), 1);
    std::string packet = xmp();
    EXPECT_NE(packet.find("<dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>boats</rdf:li></rdf:Bag></dc:subject>"),
              std::string::npos);
    // A keyword without a "|" has no hierarchy to record, so with flat ones alone the whole
    // element is missing, not merely empty.
    EXPECT_EQ(packet.find("hierarchicalSubject>"), std::string::npos);
}

TEST_F(ExportMeta, AnOversizedPacketIsDroppedWhileTheExifStays)
{
    PHOTO_META &m = meta->meta;
    // Each quote grows to the six bytes of "&quot;" in the packet, so full fields overrun it
    // soonest. The size is passed in because sizeof on the pointer would not give the field's.
    auto fill = [](char *field, size_t size) { memset(field, '"', size - 1), field[size - 1] = '\0'; };
    fill(m.caption, sizeof m.caption);
    fill(m.title, sizeof m.title);
    fill(m.artist, sizeof m.artist);
    fill(m.copyright, sizeof m.copyright);
    fill(m.location, sizeof m.location);
    fill(m.city, sizeof m.city);
    fill(m.state, sizeof m.state);
    fill(m.country, sizeof m.country);
    for (int i = 0; i < META_MAX_KEYWORDS; i++) {
        // The number in front makes each keyword different, so that none is taken for a repeat and
        // every call returns 1.
        std::string k = std::to_string(i) + "|" + std::string(50, '"');
        ASSERT_EQ(meta_keyword_add(&m, k.c_str()), 1) << i;
    }
    // The packet is first built in a larger buffer, which proves that its size is the one reason
    // for the refusal in the normal capacity.
    size_t whole = xmp(65536).size();
    ASSERT_GT(whole, (size_t)EXPORT_XMP_CAPACITY);
    EXPECT_EQ(xmp(), "<none>");

    cJSON *j = jpeg_json("big.jpg");
    ASSERT_TRUE(j);
    EXPECT_TRUE(json_keys(j, "XMP").empty());
    // EXIF stores the quotes unescaped, so the full 255 characters survive in the file whose XMP
    // was dropped.
    EXPECT_EQ(json_text(j, "IFD0:Artist"), std::string(255, '"'));
    cJSON_Delete(j);
}

} // namespace
