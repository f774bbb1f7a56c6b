/*
 * Builds small image files in memory, writes them under the test home, and checks what
 * raw_exif_read and its helpers make of them. A test fills a TiffBuilder with tags and wraps the
 * result as JPEG, PNG, DNG or CR3 bytes. In most tests read_bytes then writes the file, reads it,
 * copies the XMP text out and frees it, and the test compares the returned fields. The block
 * finder and the time helpers are also called directly, without a file. TZ is shared by the whole
 * process, so a test that walks through other zones must put UTC back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <string>
#include <vector>

#include "image_builder.h"
#include "meta/meta.h"
#include "raw/raw_exif.h"
#include "test_support.h"

using namespace imgb;

namespace {

/* Capture times are clock readings, which no zone moves; the tests pin
 * the zone all the same, and read the clocks under others too. */
void pin_utc()
{
    // The last argument makes setenv replace a zone that is already set, and tzset makes the C
    // library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
}

/* UTC, Japan, Central Europe and New York (the last two change to summer
 * time on 2024-03-31 and 2024-03-10, at 02:00 of their clocks). */
const char *const CLOCK_ZONES[] = {"UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"};

// The sign in these zone texts is the reverse of the usual one: JST-9 means nine hours ahead of
// UTC, EST5EDT five hours behind. The setting outlives the call, so callers finish with pin_utc.
void pin_zone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

// A repeated name replaces the earlier fixture, which lets loops use one name for all their cases
// as long as each file is read before the next is written. A failed write is reported, but the
// path is returned all the same.
std::string write_fixture(const std::string &name, const std::string &bytes)
{
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

// The result of one read: the return code and the facts. The info is handed back after
// raw_exif_free has run, so its xmp is NULL here; the XMP text is reached only through the third
// argument of read_bytes.
struct Read {
    int rc;
    EXIF_INFO info;
};

/* Reads a fixture written under name; the XMP copy is kept as text. */
Read read_bytes(const std::string &name, const std::string &bytes, std::string *xmp = nullptr)
{
    // The info starts uninitialised, so the checks depend on raw_exif_read setting each field they
    // look at, whether or not it finds anything.
    Read r;
    r.rc = raw_exif_read(write_fixture(name, bytes).c_str(), &r.info);
    // The copy has to be made before raw_exif_free below. A missing packet becomes an empty
    // string, so tests compare with "" and not with NULL.
    if (xmp) *xmp = r.info.xmp ? std::string(r.info.xmp, r.info.xmp_length) : "";
    if (r.info.xmp) {
        // The length does not count the terminator, yet one must follow it, so that the packet
        // also works as a C string.
        EXPECT_EQ(r.info.xmp[r.info.xmp_length], '\0');
    }
    // The free must also clear the pointer and the length, otherwise the struct returned here
    // would carry a dangling pointer.
    raw_exif_free(&r.info);
    EXPECT_EQ(r.info.xmp, nullptr);
    EXPECT_EQ(r.info.xmp_length, 0u);
    return r;
}

/* IFD0 with texts, an EXIF directory and a GPS directory. */
TiffBuilder camera_tiff(bool big = false)
{
    // Directory 0 is there from the start; add_ifd returns the index under which later entries go
    // into a further directory. The two new ones are reached only through the pointers put into
    // directory 0 below.
    TiffBuilder b(big);
    int exif = b.add_ifd();
    int gps = b.add_ifd();
    // The blanks and the line end around the text are there to be trimmed: the tests expect
    // "Harbour at dawn", and likewise "Body One" without its last blank.
    b.ascii(0, 270, "  Harbour at dawn\r\n");
    b.ascii(0, 271, "Maker");
    b.ascii(0, 272, "Body One ");
    b.ascii(0, 315, "Ada Example");
    b.ascii(0, 33432, "(c) 2024 Ada Example");
    b.pointer(0, 34665, exif);
    b.pointer(0, 34853, gps);
    b.rationals(exif, 33434, {{1, 250}});
    b.rationals(exif, 33437, {{28, 10}});
    b.shorts(exif, 34850, {3});
    b.shorts(exif, 34855, {800});
    b.ascii(exif, 36867, "2024:05:17 14:30:05");
    // A second, older date next to the one above. The capture time must come from the 2024 entry,
    // so reading this one instead would show up as a time four years off.
    b.ascii(exif, 36868, "2020:01:01 00:00:00");
    b.shorts(exif, 37383, {5});
    b.rationals(exif, 37386, {{50, 1}});
    // The text holds the digits after the decimal point of the second: "52" is 0.52 s, so 520 ms
    // and not 52.
    b.ascii(exif, 37521, "52");
    b.ascii(exif, 42033, "SN-42");
    b.ascii(exif, 42036, "Lens 50mm F1.8");
    b.ascii(gps, 1, "S");
    // Degrees, minutes and seconds as fractions; 295/10 is 29.5 seconds, giving 48 + 51/60 +
    // 29.5/3600, about 48.8582. The "S" before it makes that negative, and the lower-case "w" does
    // the same for the longitude.
    b.rationals(gps, 2, {{48, 1}, {51, 1}, {295, 10}});
    b.ascii(gps, 3, "w");
    b.rationals(gps, 4, {{2, 1}, {17, 1}, {40, 1}});
    // This one byte with the value 1 turns the altitude that follows, 125/10 = 12.5, into -12.5.
    b.bytes(gps, 5, 1, std::string(1, '\1'));
    b.rationals(gps, 6, {{125, 10}});
    return b;
}

/* A JPEG whose EXIF holds only the given EXIF-directory entries. */
std::string jpeg_with_exif(const std::function<void(TiffBuilder &, int)> &fill)
{
    // The pointer is placed before fill runs, so fill only has to add entries to the directory
    // whose index it gets. The bytes are built last, once all entries are known.
    TiffBuilder b;
    int exif = b.add_ifd();
    b.pointer(0, 34665, exif);
    fill(b, exif);
    return jpeg_file(jpeg_app1_exif(b.build()));
}

} // namespace

// ---- JPEG, TIFF and PNG facts ----

TEST(ExifRead, JpegFacts)
{
    pin_utc();
    std::string xmp_packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    // The length 29 is given outright because the identifier's 28 characters are followed by a NUL
    // that belongs to it; a plain C string would end before that byte.
    std::string app1_xmp =
        jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp_packet);
    std::string xmp;
    Read r = read_bytes("facts.jpg", jpeg_file(jpeg_app1_exif(camera_tiff().build()) + app1_xmp, 640, 480),
                        &xmp);
    const EXIF_INFO &i = r.info;
    // A failed read ends the test here, as the field checks below would mean nothing.
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(i.artist, "Ada Example");
    EXPECT_STREQ(i.copyright, "(c) 2024 Ada Example");
    EXPECT_STREQ(i.description, "Harbour at dawn");
    EXPECT_STREQ(i.make, "Maker");
    EXPECT_STREQ(i.model, "Body One");
    EXPECT_STREQ(i.lens_model, "Lens 50mm F1.8");
    EXPECT_STREQ(i.body_serial, "SN-42");
    EXPECT_FLOAT_EQ(i.shutter, 0.004f);
    EXPECT_FLOAT_EQ(i.aperture, 2.8f);
    EXPECT_FLOAT_EQ(i.iso, 800.0f);
    EXPECT_FLOAT_EQ(i.focal_length, 50.0f);
    EXPECT_EQ(i.exposure_program, 3);
    EXPECT_EQ(i.metering_mode, 5);
    EXPECT_EQ(i.subsec_ms, 520);
    EXPECT_EQ(i.capture_time, 1715956205); /* 2024-05-17 14:30:05 UTC */
    ASSERT_EQ(i.has_gps, 1);
    EXPECT_NEAR(i.latitude, -(48 + 51 / 60.0 + 29.5 / 3600.0), 1e-9);
    EXPECT_NEAR(i.longitude, -(2 + 17 / 60.0 + 40 / 3600.0), 1e-9);
    EXPECT_DOUBLE_EQ(i.altitude, -12.5);
    // The camera tags hold no size, so 640 and 480 can come only from the JPEG itself.
    EXPECT_EQ(i.pixel_width, 640u);
    EXPECT_EQ(i.pixel_height, 480u);
    EXPECT_EQ(i.picture_style, 0);
    EXPECT_EQ(xmp, xmp_packet);
}

TEST(ExifRead, TiffInBothByteOrders)
{
    pin_utc();
    for (bool big : {false, true}) {
        TiffBuilder b = camera_tiff(big);
        // The width is stored as a 32-bit and the height as a 16-bit number, so both types must be
        // accepted for a size, in either byte order.
        b.longs(0, 256, {4000});
        b.shorts(0, 257, {3000});
        Read r = read_bytes(big ? "mm.tif" : "ii.tif", b.build());
        ASSERT_EQ(r.rc, 0);
        EXPECT_STREQ(r.info.artist, "Ada Example");
        EXPECT_EQ(r.info.subsec_ms, 520);
        EXPECT_EQ(r.info.has_gps, 1);
        EXPECT_EQ(r.info.pixel_width, 4000u);
        EXPECT_EQ(r.info.pixel_height, 3000u);
    }
    /* a DNG camera profile's magic gives no pixel size */
    TiffBuilder p(false, 0x4352);
    // Both size tags are present and valid, so the width of 0 below is due to the magic alone.
    p.longs(0, 256, {10});
    p.longs(0, 257, {10});
    EXPECT_EQ(read_bytes("profile.dcp", p.build()).info.pixel_width, 0u);
}

TEST(ExifRead, PngExifChunk)
{
    TiffBuilder b;
    b.ascii(0, 315, "Png Artist");
    b.ascii(0, 33432, "Png Copyright");
    // The 3 and 2 are the size of the PNG; the tag block holds none, so the size facts below come
    // from the PNG's own header.
    std::string png = png_file(png_chunk("eXIf", b.build()), 3, 2);
    Read r = read_bytes("exif.png", png);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(r.info.artist, "Png Artist");
    EXPECT_STREQ(r.info.copyright, "Png Copyright");
    EXPECT_EQ(r.info.pixel_width, 3u);
    EXPECT_EQ(r.info.pixel_height, 2u);
    // -1 means that no fraction was stored. It cannot be 0, since a stored "000" is a real reading
    // of 0 ms.
    EXPECT_EQ(r.info.subsec_ms, -1);
}

TEST(ExifRead, CameraDefaultDescriptionsAreDropped)
{
    for (const char *text : {"OLYMPUS DIGITAL CAMERA   ", "SONY DSC", "  DIGITAL CAMERA",
                             "KONICA MINOLTA DIGITAL CAMERA", "MINOLTA DIGITAL CAMERA",
                             "SAMSUNG DIGITAL CAMERA", "PENTAX Image", "Default", "   "}) {
        TiffBuilder b;
        b.ascii(0, 270, text);
        // The text is tested twice, once through a file and once by a direct call, so the reader
        // and the public helper must agree, blanks around the text included.
        EXPECT_STREQ(read_bytes("d.jpg", jpeg_file(jpeg_app1_exif(b.build()))).info.description, "")
            << text;
        EXPECT_EQ(raw_exif_is_default_description(text), 1) << text;
    }
    EXPECT_EQ(raw_exif_is_default_description(nullptr), 1);
    // Only the whole text counts as a default: a longer one that merely begins with "SONY DSC" is
    // kept. The next check shows that letter case matters too.
    EXPECT_EQ(raw_exif_is_default_description("SONY DSC-RX100"), 0);
    EXPECT_EQ(raw_exif_is_default_description("olympus digital camera"), 0);
}

TEST(ExifRead, FirstBlockWins)
{
    TiffBuilder first, second;
    first.ascii(0, 315, "Main");
    second.ascii(0, 315, "Thumbnail");
    second.ascii(0, 33432, "Only in the second");
    std::string jpeg = jpeg_file(jpeg_app1_exif(first.build()) + jpeg_app1_exif(second.build()));
    Read r = read_bytes("two.jpg", jpeg);
    EXPECT_STREQ(r.info.artist, "Main");
    EXPECT_STREQ(r.info.copyright, "Only in the second");
}

TEST(ExifRead, SubSecondMilliseconds)
{
    // The text is read as a decimal fraction and kept to three digits: "07" is 0.07 s or 70 ms,
    // "5234" gives 523. Blanks around the digits are dropped, but a blank between them, a sign, a
    // letter or an empty text gives -1.
    struct Case {
        const char *text;
        int ms;
    } cases[] = {{"5", 500},    {"52", 520}, {"5234", 523}, {"07", 70},  {"  12  ", 120},
                 {"000", 0},    {"1a", -1},  {"", -1},      {"-5", -1},  {"9 9", -1}};
    for (const Case &c : cases) {
        std::string jpeg = jpeg_with_exif([&](TiffBuilder &b, int exif) { b.ascii(exif, 37521, c.text); });
        EXPECT_EQ(read_bytes("s.jpg", jpeg).info.subsec_ms, c.ms) << "'" << c.text << "'";
    }
}

TEST(ExifRead, GpsIsTakenOnlyWhenPlausible)
{
    // The limits themselves are valid, so 90 and 180 pass while 91 and 181 fail. A zero is refused
    // only if both values are zero: 0 N 5 E stays a position.
    struct Case {
        uint32_t lat, lon;
        const char *lat_ref, *lon_ref;
        int has;
        double want_lat, want_lon;
    } cases[] = {
        {0, 0, "N", "E", 0, 0, 0},      /* 0 N 0 E is no position */
        {91, 10, "N", "E", 0, 0, 0},    /* latitude 91 */
        {10, 181, "N", "E", 0, 0, 0},   /* longitude 181 */
        {0, 5, "N", "E", 1, 0, 5},      /* on the equator */
        {45, 0, "s", "W", 1, -45, -0.0},
        {90, 180, "N", "W", 1, 90, -180},
    };
    for (const Case &c : cases) {
        TiffBuilder b;
        int gps = b.add_ifd();
        b.pointer(0, 34853, gps);
        b.ascii(gps, 1, c.lat_ref);
        b.rationals(gps, 2, {{c.lat, 1}, {0, 1}, {0, 1}});
        b.ascii(gps, 3, c.lon_ref);
        b.rationals(gps, 4, {{c.lon, 1}, {0, 1}, {0, 1}});
        Read r = read_bytes("g.jpg", jpeg_file(jpeg_app1_exif(b.build())));
        EXPECT_EQ(r.info.has_gps, c.has) << c.lat << " " << c.lon;
        // The position is compared only where one is expected. The expected -0.0 equals 0.0 in
        // this check, so the sign of a zero longitude does not matter. No altitude tag is written,
        // hence the 0.0.
        if (c.has) {
            EXPECT_DOUBLE_EQ(r.info.latitude, c.want_lat);
            EXPECT_DOUBLE_EQ(r.info.longitude, c.want_lon);
            EXPECT_DOUBLE_EQ(r.info.altitude, 0.0);
        }
    }
    /* signed and floating values: magnitudes are checked, NaN is refused */
    struct Odd {
        std::function<void(TiffBuilder &, int)> fill;
        int has;
    } odd[] = {
        {[](TiffBuilder &b, int g) {
             // Type 10 makes the fraction signed, so the stored bits read as -100 degrees. Its
             // magnitude is beyond 90, and a check of the upper limit alone would let it pass.
             b.rationals(g, 2, {{(uint32_t)-100, 1}, {0, 1}, {0, 1}}, 10);
             b.rationals(g, 4, {{5, 1}, {0, 1}, {0, 1}});
         },
         0},
        {[](TiffBuilder &b, int g) {
             b.rationals(g, 2, {{(uint32_t)-45, 1}, {0, 1}, {0, 1}}, 10);
             b.rationals(g, 4, {{(uint32_t)-170, 1}, {0, 1}, {0, 1}}, 10);
         },
         1},
        {[](TiffBuilder &b, int g) {
             b.rationals(g, 2, {{10, 1}, {0, 1}, {0, 1}});
             // Type 11 makes the reader take these bits as floats. Any ordering comparison with
             // NaN is false, so a plain "greater than 180" test would not catch it.
             b.longs(g, 4, {0x7FC00000u, 0, 0}, 11); /* NaN degrees */
         },
         0},
    };
    for (const Odd &o : odd) {
        TiffBuilder b;
        int gps = b.add_ifd();
        b.pointer(0, 34853, gps);
        o.fill(b, gps);
        EXPECT_EQ(read_bytes("odd.jpg", jpeg_file(jpeg_app1_exif(b.build()))).info.has_gps, o.has);
    }

    /* a latitude without a longitude */
    TiffBuilder b;
    int gps = b.add_ifd();
    b.pointer(0, 34853, gps);
    // One coordinate alone is no position, even though 10 degrees is a valid latitude.
    b.rationals(gps, 2, {{10, 1}, {0, 1}, {0, 1}});
    EXPECT_EQ(read_bytes("g1.jpg", jpeg_file(jpeg_app1_exif(b.build()))).info.has_gps, 0);
}

TEST(ExifRead, CaptureTimeRefusesImpossibleDates)
{
    pin_utc();
    struct Case {
        const char *original; /* DateTimeOriginal; DateTimeDigitized is 2020-01-01 00:00:00 */
        int64_t want;
    } cases[] = {
        {"2024:02:29 12:00:00", 1709208000},
        {"2024:05: 7 09:05:03", 1715072703},
        {"2016:12:31 23:59:60", 1483228800}, /* a leap second rolls over */
        {"2023:02:29 12:00:00", 1577836800}, /* no such day: the digitized time */
        {"2024:04:31 12:00:00", 1577836800},
        {"1899:12:31 00:00:00", 1577836800},
        {"2024:13:01 00:00:00", 1577836800},
        {"    :  :     :  :  ", 1577836800},
        {"2024-05-17 14:30:05", 1577836800},
    };
    for (const Case &c : cases) {
        std::string jpeg = jpeg_with_exif([&](TiffBuilder &b, int exif) {
            // Both dates are always written, so a refused original shows as the digitized time,
            // 1577836800, and not as 0. The valid cases include a day padded with a blank and the
            // 29th of February of a leap year.
            b.ascii(exif, 36867, c.original);
            b.ascii(exif, 36868, "2020:01:01 00:00:00");
        });
        EXPECT_EQ(read_bytes("t.jpg", jpeg).info.capture_time, c.want) << c.original;
    }
    /* a scan of an old photograph keeps its date: before 1970 is negative */
    std::string old = jpeg_with_exif([](TiffBuilder &b, int exif) { b.ascii(exif, 36867, "1960:01:01 00:00:00"); });
    // Only the original date is in this file, so no second date can stand in for it. From 1960 to
    // 1970 there are 3653 days, three of them leap days, and 3653 * 86400 = 315619200.
    EXPECT_EQ(read_bytes("old.jpg", old).info.capture_time, -315619200);
}

/* A camera's clock is a reading of no zone: 02:30 on the mornings Central
 * Europe's and New York's clocks skip from 02:00 to 03:00 is read as 02:30
 * (the seconds of its fields in UTC) in those zones as in any other, and
 * so are the readings on either side of the skip. */
TEST(ExifRead, ACameraClockInAnHourTheZoneSkipsIsKept)
{
    struct Case {
        const char *original;
        int64_t want; /* the fields in UTC */
    } cases[] = {
        {"2024:03:31 02:30:00", 1711852200}, {"2024:03:31 01:59:59", 1711850399},
        {"2024:03:31 03:00:00", 1711854000}, {"2024:03:10 02:30:00", 1710037800},
        {"2024:10:27 02:30:00", 1729996200}, /* an hour Central Europe's clocks show twice */
    };
    for (const char *zone : CLOCK_ZONES) {
        // Each zone must give the same number for the same fields. Going through the zone with
        // mktime would not: it cannot return 02:30 on a morning when that hour is skipped.
        pin_zone(zone);
        for (const Case &c : cases) {
            std::string jpeg = jpeg_with_exif([&](TiffBuilder &b, int exif) { b.ascii(exif, 36867, c.original); });
            EXPECT_EQ(read_bytes("t.jpg", jpeg).info.capture_time, c.want) << zone << " " << c.original;
        }
    }
    // The loop leaves the last zone set for the whole process, so UTC is put back for the tests
    // that follow.
    pin_utc();
}

TEST(ExifRead, LocalTimesFollowOneRuleForCamerasAndTypedTimes)
{
    pin_utc();
    struct Case {
        int year, month, day, hour, minute, second;
        int rc;
        // Seconds since 1970 for the fields read as UTC; it is looked at only where rc is 0. The
        // cases sit on the limits: 1900 passes and 1899 fails, second 60 passes and 61 fails.
        int64_t seconds;
    } cases[] = {
        {2024, 5, 17, 14, 30, 5, 0, 1715956205},
        {2024, 2, 29, 0, 0, 0, 0, 1709164800},
        {2016, 12, 31, 23, 59, 60, 0, 1483228800}, /* a leap second rolls over */
        {1960, 1, 1, 0, 0, 0, 0, -315619200},
        {1900, 1, 1, 0, 0, 0, 0, -2208988800},
        {1899, 12, 31, 0, 0, 0, -1, 0},
        {2023, 2, 29, 12, 0, 0, -1, 0},
        {2024, 4, 31, 12, 0, 0, -1, 0},
        {2024, 13, 1, 0, 0, 0, -1, 0},
        {2024, 5, 0, 0, 0, 0, -1, 0},
        {2024, 5, 17, 24, 0, 0, -1, 0},
        {2024, 5, 17, 10, 60, 0, -1, 0},
        {2024, 5, 17, 10, 0, 61, -1, 0},
        {2024, 3, 31, 2, 30, 0, 0, 1711852200}, /* an hour Central Europe's clocks skip */
    };
    for (const Case &c : cases) {
        /* under UTC the local time is the clock */
        int64_t local = 42;
        EXPECT_EQ(raw_exif_local_time(c.year, c.month, c.day, c.hour, c.minute, c.second, &local), c.rc)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
        // The 42 put in beforehand must survive a refusal, so a caller's value is left alone when
        // -1 comes back.
        EXPECT_EQ(local, c.rc == 0 ? c.seconds : 42) << c.year << "-" << c.month << "-" << c.day;
    }
    for (const char *zone : CLOCK_ZONES) {
        pin_zone(zone);
        for (const Case &c : cases) {
            int64_t out = 42;
            // Unlike raw_exif_local_time above, which is checked under UTC only, this call must
            // give the same seconds in every zone of the list.
            EXPECT_EQ(raw_exif_clock_time(c.year, c.month, c.day, c.hour, c.minute, c.second, &out), c.rc)
                << zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute
                << ":" << c.second;
            EXPECT_EQ(out, c.rc == 0 ? c.seconds : 42) << zone << " " << c.year << "-" << c.month << "-" << c.day;
            /* a typed time reads the same */
            char typed[64];
            snprintf(typed, sizeof typed, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
            int64_t typed_out = 42;
            // Text typed with dashes must be accepted and refused in exactly the cases the camera
            // fields are, and give the same seconds, so the two ways in cannot drift apart.
            EXPECT_EQ(meta_time_parse_local(typed, &typed_out), c.rc) << zone << " " << typed;
            EXPECT_EQ(typed_out, out) << zone << " " << typed;
        }
    }
    pin_utc();
}

TEST(ExifRead, NumbersOutOfRangeAreIgnored)
{
    std::string jpeg = jpeg_with_exif([](TiffBuilder &b, int exif) {
        // Each entry is well formed but its value is unusable: a zero exposure, an aperture of
        // three thousand million, a program of 0, a metering mode of 300, and 1/0, which must not
        // turn into infinity. All of them have to read as 0.
        b.rationals(exif, 33434, {{0, 1}});
        b.rationals(exif, 33437, {{3000000000u, 1}});
        b.shorts(exif, 34850, {0});
        b.shorts(exif, 37383, {300});
        b.rationals(exif, 37386, {{1, 0}});
    });
    Read r = read_bytes("n.jpg", jpeg);
    EXPECT_EQ(r.info.shutter, 0.0f);
    EXPECT_EQ(r.info.aperture, 0.0f);
    EXPECT_EQ(r.info.exposure_program, 0);
    EXPECT_EQ(r.info.metering_mode, 0);
    EXPECT_EQ(r.info.focal_length, 0.0f);
}

TEST(ExifRead, PointersThatAreNotOffsetsAreIgnored)
{
    // The bits are a NaN, the two infinities and 2^31 when taken as floats. Converting a NaN or an
    // infinity to an integer is undefined in C++, so the value has to be checked before it serves
    // as an offset.
    for (uint32_t bits : {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x4F000000u /* 2^31 */}) {
        TiffBuilder b;
        b.ascii(0, 315, "Still read");
        b.longs(0, 34665, {bits}, 11); /* a FLOAT where an offset belongs */
        b.longs(0, 34853, {bits}, 11);
        Read r = read_bytes("nan.jpg", jpeg_file(jpeg_app1_exif(b.build())));
        // A bad pointer costs only the directory behind it: the read succeeds and the entries of
        // directory 0 are still reported.
        EXPECT_EQ(r.rc, 0);
        EXPECT_STREQ(r.info.artist, "Still read");
        EXPECT_EQ(r.info.has_gps, 0);
    }
}

TEST(ExifRead, XmpPacketInTheFirstBlocksOnly)
{
    std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + std::string(5000, ' ') + "</x:xmpmeta>";
    std::string xmp;
    // What comes back is just the packet, from its opening to its closing tag, without the keyword
    // that stands before it in the chunk.
    read_bytes("x.png", png_file(png_chunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0" + packet)), &xmp);
    EXPECT_EQ(xmp, packet);
    read_bytes("open.png", png_file(png_chunk("iTXt", "<x:xmpmeta xmlns:x=\"a\">never closed")), &xmp);
    EXPECT_EQ(xmp, "");
    /* beyond the first 256 KiB */
    std::string filler;
    // A JPEG segment's length field has 16 bits, so the filler needs several segments: 5 * 65000 =
    // 325000 bytes, which is past 262144.
    for (int i = 0; i < 5; i++) filler += jpeg_segment(0xFE, std::string(65000, 'c'));
    read_bytes("far.jpg", jpeg_file(filler + jpeg_segment(0xE1, packet)), &xmp);
    EXPECT_EQ(xmp, "");
}

// ---- blocks ----

TEST(ExifBlocks, FindsBlocksInOrder)
{
    EXIF_BLOCK blocks[16];
    std::string tiff = TiffBuilder().build();
    // No data, no room for results and a capacity of zero each give a count of 0.
    EXPECT_EQ(raw_exif_find_blocks(nullptr, 10, blocks, 16), 0u);
    EXPECT_EQ(raw_exif_find_blocks(tiff.data(), tiff.size(), nullptr, 16), 0u);
    EXPECT_EQ(raw_exif_find_blocks(tiff.data(), tiff.size(), blocks, 0), 0u);

    /* CR3 boxes, in the table's kinds, each starting after its tag */
    std::string cr3 = std::string("....ftypcrx ") + "CMT4" + tiff + "CMT1" + tiff + "CMT3" + tiff +
                      "CMT2" + tiff;
    // The boxes lie in the file in the order 4, 1, 3, 2, yet the blocks must come back with rising
    // kinds 0, 2, 3, 4.
    size_t n = raw_exif_find_blocks(cr3.data(), cr3.size(), blocks, 16);
    ASSERT_EQ(n, 4u);
    int kinds[4] = {0, 2, 3, 4};
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(blocks[i].kind, kinds[i]);
        EXPECT_EQ(std::string(blocks[i].start - 4, 3), "CMT");
        // A block's length reaches to the end of the data and not to the next box, so it is an
        // upper bound for reading and not the size of the box.
        EXPECT_EQ(blocks[i].length, (size_t)(cr3.data() + cr3.size() - blocks[i].start));
    }

    /* nine Exif markers: eight are taken; one closer than 15 bytes to the end is not */
    std::string many;
    // The length of 10 keeps the NUL bytes inside the marker, which would otherwise end the string
    // early.
    for (int i = 0; i < 9; i++) many += std::string("\xFF\xE1\0\0Exif\0\0", 10) + tiff;
    // There is room for 16, so the limit of eight is the finder's own; in the next call the
    // caller's capacity of 3 is the smaller limit and wins.
    EXPECT_EQ(raw_exif_find_blocks(many.data(), many.size(), blocks, 16), 8u);
    EXPECT_EQ(raw_exif_find_blocks(many.data(), many.size(), blocks, 3), 3u);
    std::string tail = std::string(20, 'x') + std::string("Exif\0\0", 6) + "IIabcdefg";
    EXPECT_EQ(raw_exif_find_blocks(tail.data(), tail.size(), blocks, 16), 1u); /* 15 bytes left */
    tail.pop_back();
    EXPECT_EQ(raw_exif_find_blocks(tail.data(), tail.size(), blocks, 16), 0u); /* 14 bytes left */

    /* a TIFF file is one whole block */
    n = raw_exif_find_blocks(tiff.data(), tiff.size(), blocks, 16);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(blocks[0].kind, 0);
    EXPECT_EQ(blocks[0].start, tiff.data());
}

TEST(ExifRead, Cr3Boxes)
{
    TiffBuilder cmt1, cmt2, cmt3;
    cmt1.ascii(0, 315, "Cr3 Artist");
    cmt1.ascii(0, 271, "Canon");
    cmt2.ascii(0, 37521, "7");
    // The same tag as the artist in CMT1, but in a box whose first directory is read for exposure
    // facts such as the fraction above; it must not be taken as an artist.
    cmt2.ascii(0, 315, "not read from CMT2");
    // Eleven numbers, of which the last, at index 10, is expected as the picture style.
    cmt3.shorts(0, 160, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 131});
    // The literal is split after \x18 because the f of ftyp is a hex digit and would be read as
    // part of the escape. The 12 bytes here and the 12 zeros after them make up the 24, or 0x18,
    // that the box gives as its length.
    std::string file = std::string("\0\0\0\x18" "ftypcrx ", 12) + std::string(12, '\0') + "CMT1" +
                       cmt1.build() + "CMT2" + cmt2.build() + "CMT3" + cmt3.build();
    Read r = read_bytes("shot.cr3", file);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(r.info.artist, "Cr3 Artist");
    EXPECT_STREQ(r.info.make, "Canon");
    EXPECT_EQ(r.info.subsec_ms, 700);
    EXPECT_EQ(r.info.picture_style, 131);
}

TEST(ExifRead, MutatedFilesNeverCrash)
{
    std::string seed = jpeg_file(jpeg_app1_exif(camera_tiff().build()) +
                                 jpeg_app1_exif(camera_tiff(true).build()));
    std::string path = test_home() + "/m.jpg";
    // A fixed start value gives the same damage in every run, so a failure can be repeated. The
    // state carries on from round to round, so the rounds do not repeat each other.
    uint32_t state = 99;
    for (int round = 0; round < 80; round++) {
        std::string d = seed;
        for (int e = 0; e < 6; e++) {
            state = state * 1664525u + 1013904223u;
            // The remainder picks the position and the top byte of the state the new value. Up to
            // six bytes change per round, fewer if a position comes up twice.
            d[state % d.size()] = (char)(state >> 24);
        }
        ASSERT_TRUE(test_write_file(path, d));
        EXIF_INFO info;
        // Damaged metadata is no error: a file that can be read returns 0, whatever is found in
        // it. The next check is that the artist text still ends inside its array.
        EXPECT_EQ(raw_exif_read(path.c_str(), &info), 0);
        EXPECT_LT(strnlen(info.artist, sizeof info.artist), sizeof info.artist);
        raw_exif_free(&info);
    }
}

TEST(ExifRead, MissingEmptyAndNull)
{
    EXIF_INFO info;
    // The struct is filled with junk so that the checks after the failed read prove the fields
    // were reset and not just left alone. The pointer is set to NULL, as the junk would be no
    // valid address.
    memset(&info, 0x55, sizeof info);
    info.xmp = nullptr;
    EXPECT_EQ(raw_exif_read((test_home() + "/missing.jpg").c_str(), &info), -1);
    EXPECT_EQ(info.subsec_ms, -1);
    EXPECT_EQ(info.artist[0], '\0');
    EXPECT_EQ(info.capture_time, 0);
    EXPECT_EQ(raw_exif_read(write_fixture("empty.jpg", "").c_str(), &info), -1);
    EXPECT_EQ(info.subsec_ms, -1);
    // An empty file fails like a missing one, but a file with content and no metadata is a success
    // with empty facts.
    EXPECT_EQ(raw_exif_read(write_fixture("junk.bin", "no metadata here").c_str(), &info), 0);
    EXPECT_EQ(info.artist[0], '\0');
    raw_exif_free(&info);
    raw_exif_free(nullptr);
    LogCapture log;
    // Even without a path the info is reset, as the -1 in the next check shows.
    EXPECT_EQ(raw_exif_read(nullptr, &info), -1);
    EXPECT_EQ(info.subsec_ms, -1);
    EXPECT_EQ(raw_exif_read("x", nullptr), -1);
}

// ---- files the RAW decoder opens ----

TEST(ExifRead, GeneratedDngThroughTheDecoderAndTheWalk)
{
    pin_utc();
    DngFacts f;
    f.artist = "Dng Artist";
    f.copyright = "Dng Copyright";
    f.description = "A generated frame";
    Read r = read_bytes("frame.dng", dng_file(f));
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(r.info.artist, "Dng Artist");
    EXPECT_STREQ(r.info.copyright, "Dng Copyright");
    EXPECT_STREQ(r.info.description, "A generated frame");
    // Only three texts are set above; the maker, lens, times, position and size expected from here
    // on are the ones dng_file writes by itself.
    EXPECT_STREQ(r.info.make, "Veltrano");
    EXPECT_STREQ(r.info.lens_model, "Test Lens 50mm");
    EXPECT_EQ(r.info.subsec_ms, 250);
    EXPECT_EQ(r.info.capture_time, 1715956205);
    EXPECT_EQ(r.info.has_gps, 1);
    EXPECT_NEAR(r.info.latitude, 48 + 51 / 60.0 + 29.5 / 3600.0, 1e-6);
    EXPECT_NEAR(r.info.altitude, 35.0, 1e-6);
    EXPECT_EQ(r.info.pixel_width, 64u);
    EXPECT_EQ(r.info.pixel_height, 48u);
}

TEST(ExifRead, RealCameraRaw)
{
    std::string path = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    ASSERT_TRUE(test_exists(path));
    EXIF_INFO info;
    EXPECT_EQ(raw_exif_read(path.c_str(), &info), 0);
    EXPECT_EQ(info.has_gps, 0);
    // With no packet in the file the pointer stays NULL, and the free below must cope with that.
    EXPECT_EQ(info.xmp, nullptr);
    raw_exif_free(&info);
}
