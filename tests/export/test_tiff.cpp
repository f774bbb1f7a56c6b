/* The TIFF writer: its layout, as libtiff's tiffdump and tiffinfo read
 * it, and its pixels decoded by libtiff (tiffcp) back to exactly the rows
 * the encoding gives. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "export_test_util.h"
#include "pipe/pipe_tone.h"
#include "q_tiff.h"

namespace {

// Every test gets its own folder and ramp image, because gtest builds a new fixture object per
// test; a test may therefore overwrite pixels without touching the next one. The profile pointer
// stays null unless a test fills it.
class ExportTiff : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_make_dir("tiff");
        image = ramp_image(37, 11); /* an odd width: rows of odd byte length */
        ASSERT_TRUE(image);
    }
    // gtest calls this even after a fatal assertion in SetUp or in the test body, so both buffers
    // are released here. Freeing a profile that was not made is harmless, since the pointer is
    // still null.
    void TearDown() override
    {
        pipe_image_free(&image);
        free(icc);
    }

    std::string dump(const std::string &path) { return run_tool({"tiffdump", path}).out; }

    std::string dir;
    PIPE_IMAGE *image = nullptr;
    unsigned char *icc = nullptr;
    size_t icc_size = 0;
};

/* The first directory's value of a one-value tag, -1 when absent. */
long tag_value(const std::string &file, uint16_t tag)
{
    Q_TIFF *t = q_tiff_parse(file.data(), file.size());
    double v = -1;
    // A file that does not parse, and a tag that gives no value, both end as -1, which no offset,
    // byte count or code expected here can equal.
    if (!t || q_tiff_get_doubles(t, tag, &v, 1) != 1) v = -1;
    q_tiff_free(&t);
    return (long)v;
}

/* The pixels of a TIFF as libtiff decodes them: tiffcp rewrites the file
 * uncompressed in one strip, and its strip is read. */
std::string libtiff_pixels(const std::string &path, uint32_t height)
{
    std::string plain = path + ".plain.tif";
    // Asking for as many rows per strip as the image is high leaves a single strip, so one offset
    // and one byte count cover all the pixels.
    TOOL_RUN r = run_tool({"tiffcp", "-c", "none", "-r", std::to_string(height), path, plain}, true);
    // Failures come back as text in place of pixels: the callers' size or content checks then fail
    // and can print the reason.
    if (r.status != 0) return "tiffcp failed: " + r.out;
    std::string file = test_read_file(plain);
    long at = tag_value(file, 273), count = tag_value(file, 279);
    if (at < 0 || count < 0 || (size_t)(at + count) > file.size()) return "no strip";
    return file.substr((size_t)at, (size_t)count);
}

TEST_F(ExportTiff, PlainEightBitLayout)
{
    std::string path = dir + "/plain.tif";
    ASSERT_EQ(write_tiff(image, path.c_str(), 8, 1, 1, NULL, NULL), 0);
    std::string file = test_read_file(path);
    // The length is passed because the header holds zero bytes, which would end a plain C string.
    // It reads: little-endian, the number 42, first directory at offset 8.
    EXPECT_EQ(file.substr(0, 8), std::string("II\x2A\0\x08\0\0\0", 8));
    EXPECT_EQ(le16(file, 8), 14);
    // The directory takes 2 bytes of count, 14 entries of 12 bytes and 4 bytes of next-directory
    // offset, so it ends at 8 + 174 = 182. The 28 bytes up to 210 hold the values too long for
    // their entries, such as the three 2-byte depths.
    EXPECT_EQ(tag_value(file, 273), 210);
    // The strip is the last thing in the file, so its byte count must reach exactly to the end
    // whatever size deflate gives.
    EXPECT_EQ(tag_value(file, 279), (long)file.size() - 210);
    std::string d = dump(path);
    EXPECT_NE(d.find("StripOffsets (273) LONG (4) 1<210>"), std::string::npos) << d;
    EXPECT_NE(d.find("BitsPerSample (258) SHORT (3) 3<8 8 8>"), std::string::npos) << d;
    EXPECT_NE(d.find("Compression (259) SHORT (3) 1<8>"), std::string::npos) << d;
    EXPECT_NE(d.find("Predictor (317) SHORT (3) 1<2>"), std::string::npos) << d;
    EXPECT_NE(d.find("XResolution (282) RATIONAL (5) 1<72>"), std::string::npos) << d;
    // Without metadata the file names no software.
    EXPECT_EQ(d.find("Software"), std::string::npos) << d;

    std::string uncompressed = dir + "/raw.tif";
    ASSERT_EQ(write_tiff(image, uncompressed.c_str(), 16, 0, 1, NULL, NULL), 0);
    file = test_read_file(uncompressed);
    // 37 x 11 pixels of three 2-byte samples make 2442 bytes, and the whole file 2652. The pixels
    // still start at 210, so the deeper samples do not move the layout.
    EXPECT_EQ(tag_value(file, 279), 37L * 11 * 3 * 2);
    EXPECT_EQ(tag_value(file, 259), 1);
    // The predictor was asked for, but without compression the tag has to say none, as the rows
    // are stored undifferenced.
    EXPECT_EQ(tag_value(file, 317), 1);
    EXPECT_EQ(file.size(), 210u + 37 * 11 * 6);
}

TEST_F(ExportTiff, ProfileFollowsTheBlockAndPixelsFollowTheProfile)
{
    ASSERT_EQ(export_gamut_icc(3, &icc, &icc_size), 0);
    EXPORT_ENCODING e = {};
    e.space = 3;
    st_colorspace_output_matrix(3, e.matrix);
    /* an odd length shows the padding */
    size_t sizes[2] = {icc_size, icc_size - 1};
    // Of two neighbouring lengths one is odd, so both parities are covered whatever the real
    // profile measures.
    for (size_t size : sizes) {
        e.icc = icc;
        e.icc_size = size;
        std::string path = dir + "/icc.tif";
        ASSERT_EQ(write_tiff(image, path.c_str(), 8, 0, 0, NULL, &e), 0);
        std::string file = test_read_file(path);
        EXPECT_EQ(le16(file, 8), 15);
        // The profile's entry makes the directory 12 bytes longer, which moves the profile to 210
        // + 12 = 222. Pixels follow at the next even offset: a profile of 561 bytes would put them
        // at 222 + 561 + 1 = 784.
        EXPECT_EQ(tag_value(file, 273), (long)(222 + size + (size & 1)));
        Q_TIFF *t = q_tiff_parse(file.data(), file.size());
        ASSERT_TRUE(t);
        const Q_TIFF_ENTRY *entry = q_tiff_find(t, 34675);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->value_offset, 222u);
        // The entry counts the profile's own bytes; the padding byte is not part of it.
        EXPECT_EQ(entry->count, size);
        EXPECT_EQ(file.compare(222, size, std::string((const char *)icc, size)), 0);
        q_tiff_free(&t);
    }
    // The loop left the size one byte short, so the full length is restored before exiftool reads
    // the profile.
    e.icc_size = icc_size;
    std::string path = dir + "/prophoto.tif";
    ASSERT_EQ(write_tiff(image, path.c_str(), 16, 1, 1, NULL, &e), 0);
    cJSON *j = exiftool_json(path);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "ICC_Profile:ProfileDescription"), "ProPhoto RGB");
    cJSON_Delete(j);
}

TEST_F(ExportTiff, FloatFilesKeepTheLinearValues)
{
    ASSERT_EQ(export_gamut_icc(1, &icc, &icc_size), 0);
    // The matrix stays all zero on purpose of the comparison below: had the writer applied it to
    // float samples, the pixels would not match the linear ones.
    EXPORT_ENCODING e = {};
    e.space = 1;
    e.icc = icc;
    e.icc_size = icc_size;
    // One value above 1 and one below 0, which a clamp would change.
    image->rgb[0] = 7.5f;
    image->rgb[1] = -0.25f;
    std::string path = dir + "/float.tif";
    ASSERT_EQ(write_tiff(image, path.c_str(), 32, 1, 1, NULL, &e), 0);
    std::string d = dump(path);
    EXPECT_NE(d.find("SampleFormat (339) SHORT (3) 3<3 3 3>"), std::string::npos) << d;
    // Deflate and the predictor were both requested, yet float rows must be declared as
    // undifferenced.
    EXPECT_NE(d.find("Predictor (317) SHORT (3) 1<1>"), std::string::npos) << d;
    // The encoding carries a profile, but it describes encoded colours while these samples are
    // linear, so it must not be attached.
    EXPECT_EQ(d.find("(34675)"), std::string::npos) << d;
    TOOL_RUN info = run_tool({"tiffinfo", path}, true);
    EXPECT_NE(info.out.find("Sample Format: IEEE floating point"), std::string::npos) << info.out;
    std::string pixels = libtiff_pixels(path, 11);
    // Each pixel is three 4-byte floats, 4884 bytes in all. The comparison after it is bitwise, so
    // not even a rounding step may touch the samples.
    ASSERT_EQ(pixels.size(), 37u * 11 * 12) << pixels;
    EXPECT_EQ(memcmp(pixels.data(), image->rgb, pixels.size()), 0);
}

TEST_F(ExportTiff, DeflateWithThePredictorDecodesToTheEncodedRows)
{
    EXPORT_ENCODING e = {};
    e.space = 2;
    st_colorspace_output_matrix(2, e.matrix);
    image->rgb[3] = 9.0f; /* clamped in 8 and 16 bits */
    image->rgb[4] = -1.0f;
    for (int bits : {8, 16}) {
        for (int predictor : {0, 1}) {
            std::string path = dir + "/z" + std::to_string(bits) + "-" + std::to_string(predictor) + ".tif";
            ASSERT_EQ(write_tiff(image, path.c_str(), bits, 1, predictor, NULL, &e), 0);
            EXPECT_EQ(tag_value(test_read_file(path), 317), predictor ? 2 : 1);
            std::string want;
            // The expected bytes come from the same row functions that the JPEG and PNG tests use,
            // joined top to bottom without padding.
            for (uint32_t y = 0; y < 11; y++) {
                if (bits == 8) {
                    unsigned char row[37 * 3];
                    export_row_8(image, &e, y, row);
                    want.append((const char *)row, sizeof row);
                } else {
                    uint16_t row[37 * 3];
                    export_row_16(image, &e, y, row);
                    want.append((const char *)row, sizeof row);
                }
            }
            std::string got = libtiff_pixels(path, 11);
            EXPECT_EQ(got.size(), want.size()) << got.substr(0, 200);
            EXPECT_TRUE(got == want) << bits << " bits, predictor " << predictor;
        }
    }
    // The comparison above only shows that file and row functions agree. This pins one absolute
    // value: byte 3 is the red of the second pixel, set to 9.0, which must end at 255.
    EXPECT_EQ((unsigned char)libtiff_pixels(dir + "/z8-1.tif", 11)[3], 255);
}

TEST_F(ExportTiff, TextTagsFitTheirLimit)
{
    // A fixed zone makes the expected DateTime the same on every machine; tzset makes the C
    // library take up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPORT_META meta;
    export_meta_init(&meta);
    // With its closing zero this is 3 bytes, which fits the 4-byte value field of a directory
    // entry.
    snprintf(meta.meta.artist, sizeof meta.meta.artist, "Al"); /* short: in the entry itself */
    snprintf(meta.meta.copyright, sizeof meta.meta.copyright, "(c) 2026 Ana Lima");
    snprintf(meta.meta.title, sizeof meta.meta.title, "Quai");
    meta.captured = 1789826732; /* 2026-09-19 14:05:32 UTC */
    std::string path = dir + "/text.tif";
    ASSERT_EQ(write_tiff(image, path.c_str(), 8, 1, 1, &meta, NULL), 0);
    TOOL_RUN info = run_tool({"tiffinfo", path}, true);
    EXPECT_NE(info.out.find("ImageDescription: Quai"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Software: Veltrano 0.23.9"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("DateTime: 2026:09:19 14:05:32"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Artist: Al\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Copyright: (c) 2026 Ana Lima"), std::string::npos) << info.out;
    EXPECT_EQ(le16(test_read_file(path), 8), 19);

    /* a caption that does not end inside its field (it would run on through
     * the fields after it) is left out; the other texts stay */
    memset(meta.meta.caption, 'c', sizeof meta.meta.caption);
    ASSERT_EQ(write_tiff(image, path.c_str(), 8, 1, 1, &meta, NULL), 0);
    info = run_tool({"tiffinfo", path}, true);
    // The title is still set, but it does not stand in for the unusable caption: the tag is
    // missing altogether.
    EXPECT_EQ(info.out.find("ImageDescription"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Software: Veltrano 0.23.9"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("DateTime: 2026:09:19 14:05:32"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Artist: Al\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Copyright: (c) 2026 Ana Lima"), std::string::npos) << info.out;
}

TEST_F(ExportTiff, PixelsPastFourGigabytesAreRefused)
{
    /* the size is refused before any pixel is read: a record of that size
     * over a small buffer is enough */
    PIPE_IMAGE huge = {40000, 40000, image->rgb, {1, 1, 1}};
    std::string path = dir + "/huge.tif";
    // At 16 bits the pixels need 40000 x 40000 x 6 = 9.6 billion bytes, beyond 32-bit offsets.
    // Computed in 32 bits that would wrap to 1010065408 and look acceptable. This case also asks
    // for deflate, so the refusal goes by the unpacked size.
    for (int bits : {32, 16}) {
        LogCapture log;
        EXPECT_EQ(write_tiff(&huge, path.c_str(), bits, bits == 16, 1, NULL, NULL), 4);
        EXPECT_NE(log.text().find("cannot write " + path + ": its "), std::string::npos) << log.text();
        EXPECT_FALSE(test_exists(path));
        // Neither the target nor a temporary file beside it may be left.
        EXPECT_TRUE(files_starting(dir, "huge").empty());
    }
}

} // namespace
