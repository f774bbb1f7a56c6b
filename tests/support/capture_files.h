/* Photographs whose camera clocks are known, one of each way a file keeps
 * its capture time, for the tests that follow a capture time into folders,
 * names, written metadata and the catalog: the Canon CRW of the shared data
 * (a CIFF time), the Canon EOS 30D CR2 of Debian's rawtran-doc (EXIF in a
 * RAW), the Nikon D90 JPEG of the shared data (EXIF) and a small 16-bit
 * TIFF whose DateTimeOriginal exiftool writes. And clocks that read a time
 * the computer's clocks skip at the spring change of Central Europe and of
 * New York (2024-03-31 and 2024-03-10, 02:30): two small JPEGs whose
 * DateTimeOriginal exiftool writes and a DNG (EXIF in a RAW the decoder
 * reads); and copies of the CR2 whose only date is the TIFF DateTime of
 * their first directory (DateTimeOriginal and CreateDate taken out by
 * exiftool), at those two clocks and at 02:15 of 2024-10-06, within the
 * half hour Lord Howe Island's clocks skip. The readings are what exiftool
 * reads from each file. And the time zones they are read in: UTC, Japan
 * (east, no summer time), Central Europe (east), New York (west) and Lord
 * Howe Island (east, a summer time of half an hour) with their summer
 * time (the days of the skipped clocks are those of their changes), set
 * for as long as a ScopedTimeZone lives. */
#ifndef CAPTURE_FILES_H
#define CAPTURE_FILES_H

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dng_writer.h"
#include "image_builder.h"
#include "raw_real_files.h"
#include "test_support.h"

struct CAPTURE_FILE {
    std::string path;
    std::string reading; /* the camera's clock, "YYYY-MM-DD HH:MM:SS" */
};

/* The photographs (those exiftool writes made in folder); without the
 * CR2 and its copies when it cannot be fetched, with why in *missing
 * (else emptied). */
inline std::vector<CAPTURE_FILE> capture_files(const std::string &folder, std::string *missing)
{
    std::vector<CAPTURE_FILE> files = {
        {real_crw_path(), "2021-03-26 21:14:52"},
        {std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", "2021-06-25 10:32:57"},
    };
    const std::string tiff = folder + "/scan.tif";
    std::vector<uint16_t> samples(16 * 16 * 3, 30000);
    if (test_write_file(tiff, imgb::tiff16_rgb(16, 16, samples, "")) &&
        real_files_run_in(folder, {"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2022:12:31 23:30:05",
                                   tiff.c_str()}))
        files.push_back({tiff, "2022-12-31 23:30:05"});
    const std::vector<uint8_t> rgb(32 * 24 * 3, 120);
    for (const char *day : {"2024-03-31", "2024-03-10"}) {
        const std::string jpeg = folder + "/spring-" + day + ".jpg";
        std::string exif = "-DateTimeOriginal=" + std::string(day) + " 02:30:00";
        exif[22] = exif[25] = ':';
        if (test_write_file(jpeg, test_jpeg_blocks(32, 24, rgb)) &&
            real_files_run_in(folder, {"exiftool", "-q", "-overwrite_original", exif.c_str(), jpeg.c_str()}))
            files.push_back({jpeg, std::string(day) + " 02:30:00"});
    }
    TEST_DNG dng;
    dng.date_time = "2024:03:31 02:30:00";
    if (test_dng_write(folder + "/spring.dng", dng)) files.push_back({folder + "/spring.dng", "2024-03-31 02:30:00"});
    missing->clear();
    const std::string cr2 = real_cr2_path(missing);
    if (cr2.empty()) return files;
    files.push_back({cr2, "2009-07-21 13:03:20"});
    for (const char *reading : {"2024-03-31 02:30:00", "2024-03-10 02:30:00", "2024-10-06 02:15:00"}) {
        const std::string copy = folder + "/only-datetime-" + std::string(reading, 10) + ".CR2";
        std::string date = "-ModifyDate=" + std::string(reading);
        date[16] = date[19] = ':';
        if (test_write_file(copy, test_read_file(cr2)) &&
            real_files_run_in(folder, {"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=", "-CreateDate=",
                                       date.c_str(), copy.c_str()}))
            files.push_back({copy, reading});
    }
    return files;
}

/* UTC; Japan, nine hours east; Central Europe (Berlin), one hour east
 * with summer time from the last Sunday of March; New York, five hours
 * west with summer time from the second Sunday of March; Lord Howe
 * Island, ten and a half hours east, half an hour more from the first
 * Sunday of October (POSIX rules: no time zone files needed). */
inline std::vector<std::string> capture_time_zones()
{
    return {"UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
            "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"};
}

/* Sets TZ for its lifetime and puts the earlier value back after. */
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string &zone)
    {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

/* seconds as local "YYYY-MM-DD HH:MM:SS", "" for 0. */
inline std::string capture_local_text(int64_t seconds)
{
    if (seconds == 0) return "";
    const time_t t = (time_t)seconds;
    struct tm tm;
    char text[32] = "";
    if (!localtime_r(&t, &tm) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "?";
    return text;
}

#endif
