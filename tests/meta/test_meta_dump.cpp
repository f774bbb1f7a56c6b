/*
 * Checks the rows that meta_dump_read lists for image files built in memory: their group, tag and
 * value text, their order and their limit. dump_bytes writes the bytes to a file in a folder of
 * its own and passes the path to dump_path, which copies the C result into a Page and frees it.
 * The tests then compare plain strings, whole or through group_rows, which keeps one group in
 * listing order. Most files are a JPEG wrapped around a TiffBuilder block, where directory 0
 * exists from the start and add_ifd gives the index of a further one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_builder.h"
#include "meta/meta.h"
#include "test_support.h"

using namespace imgb;

namespace {

struct Row {
    std::string group, tag, value;
    bool operator==(const Row &o) const { return group == o.group && tag == o.tag && value == o.value; }
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in Row's
// namespace; without it a failed comparison would print the row as raw bytes.
std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << r.group << " | " << r.tag << " | " << r.value;
}

// Owns copies of everything it holds, so it stays valid after the dump is freed. rc is what
// meta_dump_read returned.
struct Page {
    int rc;
    std::vector<Row> rows;
    int truncated;
};

// Each use also checks the freeing: meta_dump_free must return its argument and leave no rows and
// a count of 0. The struct is not initialised here, so the loop relies on meta_dump_read setting
// it, whatever it returns.
Page dump_path(const std::string &path)
{
    META_DUMP dump;
    Page page;
    page.rc = meta_dump_read(path.c_str(), &dump);
    for (int i = 0; i < dump.count; i++)
        page.rows.push_back({dump.rows[i].group, dump.rows[i].tag, dump.rows[i].value});
    page.truncated = dump.truncated;
    EXPECT_EQ(meta_dump_free(&dump), &dump);
    EXPECT_EQ(dump.rows, nullptr);
    EXPECT_EQ(dump.count, 0);
    return page;
}

// The folder is named after the file, "dump-plain.jpg" for "plain.jpg", so a test can work out the
// Folder row in advance. written, when given, receives the path for a second read of the same
// file.
Page dump_bytes(const std::string &name, const std::string &bytes, std::string *written = nullptr)
{
    std::string folder = test_make_dir("dump-" + name);
    std::string path = folder + "/" + name;
    EXPECT_TRUE(test_write_file(path, bytes));
    if (written) *written = path;
    return dump_path(path);
}

std::vector<Row> group_rows(const Page &p, const std::string &group)
{
    std::vector<Row> out;
    for (const Row &r : p.rows)
        if (r.group == group) out.push_back(r);
    return out;
}

} // namespace

TEST(MetaDump, JpegWithoutExifHasOnlyFileRows)
{
    // The length is passed because the string ends in a NUL, which the constructor from a bare
    // literal would drop.
    std::string jpeg = jpeg_file(jpeg_segment(0xE0, std::string("JFIF\0", 5)), 320, 200);
    std::string path;
    Page p = dump_bytes("plain.jpg", jpeg, &path);
    ASSERT_EQ(p.rc, 0);
    // Fatal, because the checks below index the rows up to 4.
    ASSERT_EQ(p.rows.size(), 5u);
    std::vector<std::string> tags;
    for (const Row &r : p.rows) {
        EXPECT_EQ(r.group, "File");
        tags.push_back(r.tag);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"Name", "Folder", "Size", "Modified", "Pixels"}));
    EXPECT_EQ(p.rows[0].value, "plain.jpg");
    EXPECT_EQ(p.rows[1].value, test_home() + "/dump-plain.jpg");
    EXPECT_EQ(p.rows[2].value, std::to_string(jpeg.size()) + " bytes");
    EXPECT_EQ(p.rows[3].value.size(), 19u); /* YYYY-MM-DD hh:mm:ss */
    EXPECT_EQ(p.rows[4].value, "320 x 200");
    EXPECT_EQ(p.truncated, 0);
    /* the file's size and time are read without Allegro's file entry,
     * whose allocations it does not check: one that fails stopped the
     * program */
    AllegroCannotAllocate none;
    const Page again = dump_path(path); /* the same file: its time is the same to the second */
    EXPECT_TRUE(again.rows == p.rows);
}

TEST(MetaDump, ExifValueTexts)
{
    // fill adds one entry to the Exif directory whose index it gets, and want is the only row that
    // may come of it. Some cases sit on a limit: flash 25 is odd, so its lowest bit says fired,
    // while 16 is even; 70000 does not fit 16 bits and stays a bare number. The signed rational
    // (type 10) -2/3 gives -0.666667. Three bytes of an unknown tag are listed, nine are only
    // counted.
    struct Case {
        std::function<void(TiffBuilder &, int)> fill;
        Row want;
    } cases[] = {
        {[](TiffBuilder &b, int e) { b.rationals(e, 0x829A, {{1, 250}}); }, {"EXIF", "ExposureTime", "1/250 s"}},
        {[](TiffBuilder &b, int e) { b.rationals(e, 0x829A, {{2, 1}}); }, {"EXIF", "ExposureTime", "2 s"}},
        {[](TiffBuilder &b, int e) { b.rationals(e, 0x829A, {{0, 1}}); }, {"EXIF", "ExposureTime", "0"}},
        {[](TiffBuilder &b, int e) { b.rationals(e, 0x829D, {{28, 10}}); }, {"EXIF", "FNumber", "f/2.8"}},
        {[](TiffBuilder &b, int e) { b.rationals(e, 0x920A, {{50, 1}}); }, {"EXIF", "FocalLength", "50 mm"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0xA405, {28}); }, {"EXIF", "FocalLengthIn35mmFormat", "28 mm"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0x9209, {16}); }, {"EXIF", "Flash", "did not fire (16)"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0x9209, {25}); }, {"EXIF", "Flash", "fired (25)"}},
        {[](TiffBuilder &b, int e) { b.longs(e, 0x9209, {70000}); }, {"EXIF", "Flash", "70000"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0x8822, {1}); }, {"EXIF", "ExposureProgram", "manual (1)"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0x9207, {99}); }, {"EXIF", "MeteringMode", "99"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0xA001, {65535}); }, {"EXIF", "ColorSpace", "uncalibrated (65535)"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0xA406, {3}); }, {"EXIF", "SceneCaptureType", "night (3)"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0xA402, {2}); }, {"EXIF", "ExposureMode", "auto bracket (2)"}},
        {[](TiffBuilder &b, int e) { b.shorts(e, 0xA403, {1}); }, {"EXIF", "WhiteBalance", "manual (1)"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x927C, 7, std::string(9000, 'm')); },
         {"EXIF", "MakerNote", "(9000 bytes, not decoded)"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x9000, 7, "0230"); }, {"EXIF", "ExifVersion", "0230"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x9000, 7, std::string("02\x01" "0", 4)); },
         {"EXIF", "ExifVersion", "(4 bytes, not decoded)"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0xA300, 7, std::string(1, '\3')); }, {"EXIF", "FileSource", "3"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x9286, 7, std::string("ASCII\0\0\0Hello there  ", 21)); },
         {"EXIF", "UserComment", "Hello there"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x9286, 7, std::string(20, '\0')); },
         {"EXIF", "UserComment", "(20 bytes, not decoded)"}},
        {[](TiffBuilder &b, int e) {
             // Twenty values, of which the row shows the first eight and then the total.
             std::vector<uint32_t> v;
             for (uint32_t i = 1; i <= 20; i++) v.push_back(i);
             b.shorts(e, 0x9214, v);
         },
         {"EXIF", "SubjectArea", "1 2 3 4 5 6 7 8 ... (20 values)"}},
        {[](TiffBuilder &b, int e) { b.rationals(e, 0x9204, {{(uint32_t)-2, 3}}, 10); },
         {"EXIF", "ExposureCompensation", "-0.666667"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x1234, 1, std::string("\1\2\3", 3)); }, {"EXIF", "0x1234", "1 2 3"}},
        {[](TiffBuilder &b, int e) { b.bytes(e, 0x1235, 1, std::string(9, '\1')); },
         {"EXIF", "0x1235", "(9 bytes, not decoded)"}},
        {[](TiffBuilder &b, int e) { b.ascii(e, 0x9003, "2024:05:17 14:30:05  "); },
         {"EXIF", "DateTimeOriginal", "2024:05:17 14:30:05"}},
        {[](TiffBuilder &b, int e) { b.ascii(e, 0xA434, "Lens\twith\r\nbreaks"); },
         {"EXIF", "LensModel", "Lens with  breaks"}},
    };
    for (const Case &c : cases) {
        TiffBuilder b;
        int exif = b.add_ifd();
        // 34665 is the tag by which the main directory points to the Exif directory; without this
        // entry the reader could not reach what fill adds.
        b.pointer(0, 34665, exif);
        c.fill(b, exif);
        Page p = dump_bytes("v.jpg", jpeg_file(jpeg_app1_exif(b.build())));
        ASSERT_EQ(p.rc, 0);
        std::vector<Row> rows = group_rows(p, "EXIF");
        // Fatal, since rows[0] is read next; a count of one also shows that the entry gave no
        // second row.
        ASSERT_EQ(rows.size(), 1u) << c.want;
        EXPECT_EQ(rows[0], c.want);
        EXPECT_TRUE(group_rows(p, "IFD0").empty()) << "the pointer itself is not listed";
    }
}

TEST(MetaDump, Ifd0AndGpsTexts)
{
    TiffBuilder b(true);
    int gps = b.add_ifd();
    b.ascii(0, 0x010F, "Maker");
    b.shorts(0, 0x0112, {6});
    b.shorts(0, 0x0128, {2});
    // 34853 is the tag that points to the GPS directory.
    b.pointer(0, 34853, gps);
    b.ascii(gps, 1, "N");
    // Degrees, minutes and seconds as three fractions: 48/1, 51/1 and 295/10 = 29.5.
    b.rationals(gps, 2, {{48, 1}, {51, 1}, {295, 10}});
    b.rationals(gps, 6, {{355, 10}});
    // The first eight bytes name the character set and are left out of the row, so of the 11 bytes
    // only the three of "GPS" remain.
    b.bytes(gps, 27, 7, std::string("ASCII\0\0\0GPS", 11));
    Page p = dump_bytes("g.jpg", jpeg_file(jpeg_app1_exif(b.build())));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(group_rows(p, "IFD0"), (std::vector<Row>{
                                         {"IFD0", "Make", "Maker"},
                                         {"IFD0", "Orientation", "quarter turn clockwise to right it (6)"},
                                         {"IFD0", "ResolutionUnit", "inches (2)"},
                                     }));
    EXPECT_EQ(group_rows(p, "GPS"), (std::vector<Row>{
                                        {"GPS", "GPSLatitudeRef", "N"},
                                        {"GPS", "GPSLatitude", "48 deg 51' 29.5\""},
                                        {"GPS", "GPSAltitude", "35.5"},
                                        {"GPS", "GPSProcessingMethod", "GPS"},
                                    }));
    /* groups follow each other: File, IFD0, then GPS */
    EXPECT_EQ(p.rows[5].group, "IFD0");
    EXPECT_EQ(p.rows.back().group, "GPS");

    // Orientation is defined for 1 to 8 only, so 9 is listed as the bare number with no wording.
    TiffBuilder odd;
    odd.shorts(0, 0x0112, {9});
    Page q = dump_bytes("o.jpg", jpeg_file(jpeg_app1_exif(odd.build())));
    EXPECT_EQ(group_rows(q, "IFD0"), (std::vector<Row>{{"IFD0", "Orientation", "9"}}));
}

TEST(MetaDump, ListsAreFilledByTheFirstBlockThatHasThem)
{
    // Both blocks have a main directory but only the second has an Exif one. IFD0 is therefore
    // taken from the first block, and "Second" must not be added or replace it, while the EXIF
    // rows still come from the second.
    TiffBuilder first, second;
    first.ascii(0, 0x013B, "First");
    int exif = second.add_ifd();
    second.ascii(0, 0x013B, "Second");
    second.pointer(0, 34665, exif);
    second.shorts(exif, 0x8827, {200});
    Page p = dump_bytes("two.jpg", jpeg_file(jpeg_app1_exif(first.build()) + jpeg_app1_exif(second.build())));
    EXPECT_EQ(group_rows(p, "IFD0"), (std::vector<Row>{{"IFD0", "Artist", "First"}}));
    EXPECT_EQ(group_rows(p, "EXIF"), (std::vector<Row>{{"EXIF", "ISO", "200"}}));
}

TEST(MetaDump, PointersThatAreNotOffsetsAreListedNotFollowed)
{
    TiffBuilder b;
    // Type 11 is a 32-bit float, given here by its bit pattern. Neither NaN nor infinity can be
    // converted to an integer offset with a defined result, so the reader has to reject them
    // before converting.
    b.longs(0, 34665, {0x7FC00000u}, 11); /* NaN */
    b.longs(0, 34853, {0x7F800000u}, 11); /* infinity */
    // An ordinary entry beside the bad pointers: its row shows that the rest of the directory is
    // still read, and as it is the only one, the pointers add none to IFD0.
    b.shorts(0, 0x0112, {1});
    Page p = dump_bytes("nan.jpg", jpeg_file(jpeg_app1_exif(b.build())));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(group_rows(p, "IFD0"), (std::vector<Row>{{"IFD0", "Orientation", "upright (1)"}}));
    EXPECT_TRUE(group_rows(p, "EXIF").empty());
    EXPECT_TRUE(group_rows(p, "GPS").empty());
}

TEST(MetaDump, TooManyRowsSetTruncated)
{
    TiffBuilder b;
    // Tags 0x5000 to 0x544B, 1100 in all. The list stops at 1024 rows, four of which are File
    // rows, so 1020 of these tags fit. Reaching the limit is no failure: rc stays 0 and only
    // truncated tells of it.
    for (uint32_t i = 0; i < 1100; i++) b.shorts(0, (uint16_t)(0x5000 + i), {i});
    Page p = dump_bytes("many.tif", b.build());
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.truncated, 1);
    EXPECT_EQ(p.rows.size(), 1024u);
    EXPECT_EQ(p.rows.back().group, "IFD0");
    EXPECT_EQ(p.rows[4].tag, "0x5000"); /* after Name, Folder, Size, Modified */
}

TEST(MetaDump, XmpPacketRow)
{
    // 36 and 12 are the lengths of the opening and closing tags, so the spaces fill the packet up
    // to exactly 5000 bytes.
    std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" +
                         std::string(5000 - 36 - 12, ' ') + "</x:xmpmeta>";
    ASSERT_EQ(packet.size(), 5000u);
    // The 29 bytes before the packet are the XMP signature with its closing NUL. The row counts
    // 5000, so the signature is not part of the packet's size.
    Page p = dump_bytes("x.jpg", jpeg_file(jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet)));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.rows.back(), (Row{"XMP", "Packet", "(5000 bytes, not listed: built without libxml2)"}));
}

TEST(MetaDump, GeneratedDngAndItsPixelSize)
{
    DngFacts f;
    f.width = 40; /* the decoder refuses frames under 22 sites a side */
    f.height = 30;
    Page p = dump_bytes("frame.dng", dng_file(f));
    ASSERT_EQ(p.rc, 0);
    std::vector<Row> file = group_rows(p, "File");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), (Row{"File", "Pixels", "40 x 30"}));
    std::vector<Row> ifd0 = group_rows(p, "IFD0");
    ASSERT_FALSE(ifd0.empty());
    EXPECT_EQ(ifd0[0], (Row{"IFD0", "SubfileType", "0"}));
    bool saw_dng_version = false;
    // The row is searched for rather than indexed, so the test does not depend on how many entries
    // come before it.
    for (const Row &r : ifd0) saw_dng_version |= r == Row{"IFD0", "DNGVersion", "1 4 0 0"};
    EXPECT_TRUE(saw_dng_version);
    // Index 2 relies on the generated GPS directory having two listed entries ahead of the
    // latitude.
    EXPECT_EQ(group_rows(p, "GPS")[2], (Row{"GPS", "GPSLatitude", "48 deg 51' 29.5\""}));
}

TEST(MetaDump, Failures)
{
    // Left uninitialised on purpose of the checks below: after a failed read rows must be null and
    // count 0, so a failing call has to clear the struct before it returns.
    META_DUMP dump;
    EXPECT_EQ(meta_dump_read("x", nullptr), -1);
    EXPECT_EQ(meta_dump_read(nullptr, &dump), -1);
    EXPECT_EQ(dump.rows, nullptr);
    EXPECT_EQ(meta_dump_read("", &dump), -1);
    EXPECT_EQ(meta_dump_read((test_home() + "/missing.jpg").c_str(), &dump), -1);
    EXPECT_EQ(dump.rows, nullptr);
    EXPECT_EQ(dump.count, 0);
    EXPECT_EQ(meta_dump_free(nullptr), nullptr);
    /* an empty file: the file rows only */
    Page p = dump_bytes("empty.jpg", "");
    ASSERT_EQ(p.rc, 0);
    // One row fewer than for the plain JPEG: with no content there is no Pixels row. An empty file
    // is still a successful read.
    EXPECT_EQ(p.rows.size(), 4u);
    EXPECT_EQ(p.rows[2].value, "0 bytes");
}
