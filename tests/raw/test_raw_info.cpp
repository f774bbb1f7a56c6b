#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capture_files.h"
#include "image_builder.h"
#include "raw/raw.h"
#include "raw/raw_info.h"
#include "raw_real_files.h"
#include "test_support.h"

using namespace imgb;

namespace {

std::string write_fixture(const std::string &name, const std::string &bytes)
{
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

} // namespace

TEST(RawReadInfo, GeneratedDngThroughTheDecoder)
{
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        uint32_t orientation;
        int32_t flip;
    } cases[] = {{1, 0}, {3, 3}, {6, 6}, {8, 5}};
    for (const Case &c : cases) {
        DngFacts f;
        f.width = 66;
        f.height = 50;
        f.orientation = c.orientation;
        RAW_INFO info;
        memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(raw_read_info(write_fixture("frame.dng", dng_file(f)).c_str(), &info), 0);
        EXPECT_EQ(info.width, 66u);
        EXPECT_EQ(info.height, 50u);
        EXPECT_STREQ(info.make, "Veltrano");
        EXPECT_STREQ(info.model, "Test Body");
        EXPECT_STREQ(info.lens, "Test Lens 50mm");
        EXPECT_FLOAT_EQ(info.iso, 400.0f);
        EXPECT_FLOAT_EQ(info.aperture, 2.8f);
        EXPECT_FLOAT_EQ(info.shutter, 0.004f);
        EXPECT_FLOAT_EQ(info.focal_length, 50.0f);
        EXPECT_EQ(info.capture_time, 1715956205);
        EXPECT_EQ(info.flip, c.flip) << "orientation " << c.orientation;
        EXPECT_EQ(info.camera_known, 0);
    }
}

/* A RAW's capture time through the decoder is its camera's clock as its
 * EXIF reads, a reading of no zone: 02:30 on the morning Central Europe's
 * clocks skip from 02:00 to 03:00 stays 02:30 there (the decoder's own
 * timestamp, made through the local calendar, would say 03:30), in the
 * header facts and in the opened photograph alike, and in any zone. */
TEST(RawReadInfo, ADngsClockInAnHourTheZoneSkipsIsKept)
{
    ASSERT_TRUE(raw_test_allegro());
    DngFacts f;
    f.date = "2024:03:31 02:30:00";
    const std::string path = write_fixture("spring.dng", dng_file(f));
    for (const char *zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        setenv("TZ", zone, 1);
        tzset();
        RAW_INFO info;
        ASSERT_EQ(raw_read_info(path.c_str(), &info), 0);
        EXPECT_EQ(info.capture_time, 1711852200) << zone; /* 2024-03-31 02:30:00 as UTC fields */
        int code = 0;
        RAW_IMAGE *raw = raw_open(path.c_str(), &code);
        ASSERT_NE(raw, nullptr) << code;
        EXPECT_EQ(raw->capture_time, 1711852200) << zone;
        raw_image_free(&raw);
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

/* A RAW without DateTimeOriginal is dated by its DateTimeDigitized, and
 * without either by the DateTime of its first directory, each read as its
 * text stands: a clock in the hour (or, on Lord Howe Island, the half
 * hour) the zone's clocks skip stays as it reads, where the decoder's own
 * timestamp, made through the local calendar, has it moved; DateTimeOriginal
 * comes first, then DateTimeDigitized. A Panasonic RW2, whose DateTime the
 * decoder meets in its raw directory, is no exception. In the header facts
 * and in the opened photograph alike, east and west of UTC. */
TEST(RawReadInfo, TheDatesOfARawAreReadAsTheirTextsInOrder)
{
    ASSERT_TRUE(raw_test_allegro());
    const struct {
        const char *name, *original, *digitized, *date_time;
        int64_t clock;
    } cases[] = {
        {"berlin.dng", "", "", "2024:03:31 02:30:00", 1711852200},
        {"new-york.dng", "", "", "2024:03:10 02:30:00", 1710037800},
        {"lord-howe.dng", "", "", "2024:10:06 02:15:00", 1728180900},
        {"digitized.dng", "", "2024:10:06 02:15:00", "2024:05:01 10:00:00", 1728180900},
        {"original.dng", "2024:03:31 02:30:00", "2024:05:01 10:00:00", "2024:05:02 10:00:00", 1711852200},
        {"berlin.rw2", "", "", "2024:03:31 02:30:00", 1711852200},
        {"new-york.rw2", "", "", "2024:03:10 02:30:00", 1710037800},
        {"lord-howe.rw2", "", "", "2024:10:06 02:15:00", 1728180900},
    };
    for (const auto &c : cases) {
        DngFacts f;
        f.date = c.original;
        f.date_digitized = c.digitized;
        f.date_time = c.date_time;
        const bool rw2 = strstr(c.name, ".rw2") != nullptr;
        const std::string path = write_fixture(c.name, rw2 ? rw2_file(c.date_time) : dng_file(f));
        for (const char *zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                 "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "JST-9", "UTC0"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + zone);
            ScopedTimeZone tz(zone);
            RAW_INFO info;
            ASSERT_EQ(raw_read_info(path.c_str(), &info), 0);
            EXPECT_EQ(info.capture_time, c.clock);
            int code = 0;
            RAW_IMAGE *raw = raw_open(path.c_str(), &code);
            ASSERT_NE(raw, nullptr) << code;
            EXPECT_EQ(raw->capture_time, c.clock);
            raw_image_free(&raw);
        }
    }
}

TEST(RawReadInfo, RealCanonCrw)
{
    std::string path = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(path.c_str(), &info), 0);
    EXPECT_EQ(info.width, 2312u);
    EXPECT_EQ(info.height, 1720u);
    EXPECT_STREQ(info.make, "Canon");
    EXPECT_STREQ(info.model, "PowerShot S40");
    EXPECT_FLOAT_EQ(info.iso, 50.0f);
    EXPECT_GT(info.capture_time, 0);
    EXPECT_EQ(info.camera_known, 1);
}

TEST(RawReadInfo, OtherImagesThroughTheirExif)
{
    setenv("TZ", "UTC", 1);
    tzset();
    TiffBuilder b;
    int exif = b.add_ifd();
    b.ascii(0, 271, "Phone Maker");
    b.ascii(0, 272, "Phone");
    b.shorts(0, 274, {6});
    b.pointer(0, 34665, exif);
    b.rationals(exif, 33434, {{1, 30}});
    b.rationals(exif, 33437, {{18, 10}});
    b.shorts(exif, 34855, {100});
    b.rationals(exif, 37386, {{4, 1}});
    b.ascii(exif, 36867, "2021:07:04 10:00:00");
    b.ascii(exif, 42036, "Main camera");
    std::string jpeg = jpeg_file(jpeg_app1_exif(b.build()), 4032, 3024);
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(write_fixture("phone.JPG", jpeg).c_str(), &info), 0);
    EXPECT_EQ(info.width, 4032u);
    EXPECT_EQ(info.height, 3024u);
    EXPECT_STREQ(info.make, "Phone Maker");
    EXPECT_STREQ(info.model, "Phone");
    EXPECT_STREQ(info.lens, "Main camera");
    EXPECT_FLOAT_EQ(info.shutter, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(info.aperture, 1.8f);
    EXPECT_FLOAT_EQ(info.iso, 100.0f);
    EXPECT_FLOAT_EQ(info.focal_length, 4.0f);
    EXPECT_EQ(info.capture_time, 1625392800);
    /* the phone's "Rotate 90 CW" as the decoder's code for it */
    EXPECT_EQ(info.flip, 6);
    EXPECT_EQ(info.camera_known, 0);

    ASSERT_EQ(raw_read_info(write_fixture("small.png", png_file("", 5, 7)).c_str(), &info), 0);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(info.height, 7u);
    EXPECT_STREQ(info.make, "");
}

TEST(RawReadInfo, ResultCodes)
{
    RAW_INFO info;
    LogCapture log;
    memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(raw_read_info(nullptr, &info), 1);
    EXPECT_EQ(info.width, 0u); /* cleared even then */
    EXPECT_EQ(raw_read_info("x.cr2", nullptr), 1);
    /* long enough that the decoder reads it and says it does not know it */
    std::string noise(5000, '\0');
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (char)(i * 37 + (i >> 7));
    struct Case {
        std::string name;
        bool exists;
        std::string bytes;
        int code;
    } cases[] = {
        {"missing.cr2", false, "", 2},
        {"missing.jpg", false, "", 2},
        {"garbage.cr2", true, noise, 3},
        {"garbage.xyz", true, noise, 3},
        {"garbage.fits", true, noise, 3},
        {"short.cr2", true, "too short to read", 2},
        {"text.jpg", true, "not a jpeg", 0}, /* read, nothing found */
        {"empty.jpg", true, "", 2},          /* nothing to read, as a missing file */
        {"empty.png", true, "", 2},
    };
    for (const Case &c : cases) {
        std::string path = test_home() + "/" + c.name;
        if (c.exists) {
            ASSERT_TRUE(test_write_file(path, c.bytes));
        }
        memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(raw_read_info(path.c_str(), &info), c.code) << c.name;
        EXPECT_EQ(info.width, 0u) << c.name;
        EXPECT_EQ(info.make[0], '\0') << c.name;
    }
}
