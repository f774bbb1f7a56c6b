/*
 * Checks that ICC profiles are pulled out of JPEG, PNG, WebP and TIFF images, both from memory and
 * from a file on disk. Each test builds a small image in memory with the image builder and passes
 * it through `from_buffer` or `from_file`. These also check that the outputs are cleared whenever
 * no profile is returned. A result of 1 comes with a profile, 0 means none was found, and -1 means
 * the input or the profile was refused. Where the reason for a refusal matters, the test also
 * compares the logged message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image_builder.h"
#include "q_icc.h"
#include "test_support.h"

using namespace imgb;

namespace {

// `profile` stays empty unless `rc` is 1, so comparing it with an expected profile also fails when
// extraction did not succeed.
struct Extracted {
    int rc;
    std::string profile;
};

Extracted from_buffer(const std::string &image)
{
    // Both outputs start with values that are neither null nor zero, so the checks after a result
    // of 0 or -1 pass only if the call cleared them itself.
    unsigned char *icc = (unsigned char *)1;
    size_t len = 99;
    int rc = q_icc_from_buffer(image.data(), image.size(), &icc, &len);
    // The bytes are copied with their explicit length, because a profile may contain zero bytes.
    // The copy is made before the buffer is freed.
    Extracted e{rc, rc == 1 ? std::string((const char *)icc, len) : std::string()};
    if (rc != 1) {
        EXPECT_EQ(icc, nullptr);
        EXPECT_EQ(len, 0u);
    }
    free(icc);
    return e;
}

// Does the same as `from_buffer`, but writes the image under the test home first. Callers use a
// different name for each image, so no case reads a file left by another.
Extracted from_file(const std::string &image, const std::string &name)
{
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_write_file(path, image));
    unsigned char *icc = (unsigned char *)1;
    size_t len = 99;
    int rc = q_icc_from_file(path.c_str(), &icc, &len);
    Extracted e{rc, rc == 1 ? std::string((const char *)icc, len) : std::string()};
    if (rc != 1) {
        EXPECT_EQ(icc, nullptr);
        EXPECT_EQ(len, 0u);
    }
    free(icc);
    return e;
}

// Lays out an iCCP chunk as PNG defines it: name, one zero byte, compression method byte, then the
// zlib stream. The name and method are not checked here, which lets tests build broken headers.
std::string iccp_chunk(const std::string &name, int method, const std::string &profile)
{
    return png_chunk("iCCP", name + std::string(1, '\0') + (char)method + zlib_compress(profile));
}

std::string tiff_with_profile(const std::string &profile, uint16_t type = 7)
{
    // Tag 34675 carries the profile. The types passed in take one byte per element, so the entry's
    // count equals the profile's size in bytes.
    TiffBuilder b;
    b.shorts(0, 256, {1});
    b.entry(0, 34675, type, (uint32_t)profile.size(), profile);
    return b.build();
}

} // namespace

TEST(IccValid, SizeFieldAndSignature)
{
    // The second argument of `icc_profile` sets the size field apart from the real length. 132
    // bytes is the smallest length accepted, so 131 is refused although nothing else is wrong with
    // it.
    struct Case {
        std::string data;
        int valid;
    } cases[] = {
        {icc_profile(132), 1},
        {icc_profile(200, 150), 1}, /* size field smaller than the chunk */
        {icc_profile(150, 200), 0}, /* size field larger than the chunk */
        {icc_profile(200, 100), 0}, /* size field under 132 */
        {icc_profile(131), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(q_icc_is_valid(c.data.data(), c.data.size()), c.valid);
    std::string no_acsp = icc_profile(300);
    // The signature "acsp" occupies bytes 36 to 39. Other tests damage byte 36 or 39, so between
    // them a check of only part of the signature would be noticed.
    no_acsp[37] = 'x';
    EXPECT_EQ(q_icc_is_valid(no_acsp.data(), no_acsp.size()), 0);
    EXPECT_EQ(q_icc_is_valid(nullptr, 500), 0);
}

// ---- JPEG ----

TEST(IccJpeg, JoinsChunksInSequenceOrder)
{
    std::string profile = icc_profile(1000);
    /* one chunk: exactly the chunk data */
    Extracted one = from_buffer(jpeg_file(jpeg_app2_icc(1, 1, profile)));
    EXPECT_EQ(one.rc, 1);
    EXPECT_EQ(one.profile, profile);
    /* stored as 2, 1 and joined as 1, 2; fill bytes before a marker are skipped */
    std::string split = jpeg_segment(0xE0, "JFIF") + jpeg_app2_icc(2, 2, profile.substr(400)) +
                        std::string("\xFF\xFF", 2) + jpeg_app2_icc(1, 2, profile.substr(0, 400));
    // Chunk 2 holds bytes 400 to 999 and comes first in the file. Joining in file order would put
    // the tail in front of the header.
    Extracted two = from_buffer(jpeg_file(split));
    EXPECT_EQ(two.rc, 1);
    EXPECT_EQ(two.profile, profile);
    EXPECT_EQ(from_file(jpeg_file(split), "split.jpg").profile, profile);
    /* no APP2 at all */
    EXPECT_EQ(from_buffer(jpeg_file(jpeg_segment(0xE0, "JFIF"))).rc, 0);
}

TEST(IccJpeg, RefusesMissingAndDisagreeingChunks)
{
    std::string profile = icc_profile(600);
    std::string first = jpeg_app2_icc(1, 2, profile.substr(0, 300));
    {
        // The inner block ends this capture before the later ones in the test begin.
        LogCapture log;
        EXPECT_EQ(from_buffer(jpeg_file(first)).rc, -1);
        EXPECT_TRUE(log.has_message("icc: JPEG profile has 1 of 2 chunks")) << log.text();
    }
    /* cut off before SOS: the buffer ended, nothing decided */
    std::string cut = std::string("\xFF\xD8", 2) + first + jpeg_segment(0xE1, std::string(20, 'a'));
    // The same lone chunk gave -1 in a complete file. Here it gives 0, so an incomplete set counts
    // as an error only once the headers have been read to their end.
    EXPECT_EQ(from_buffer(cut).rc, 0);
    struct Case {
        std::string segments;
    } disagree[] = {
        {jpeg_app2_icc(1, 2, "a") + jpeg_app2_icc(1, 2, "b")}, /* sequence 1 twice */
        {jpeg_app2_icc(3, 2, "a")},                           /* 3 of 2 */
        {jpeg_app2_icc(0, 2, "a")},                           /* sequence 0 */
        {jpeg_app2_icc(1, 0, "a")},                           /* total 0 */
        {jpeg_app2_icc(1, 2, "a") + jpeg_app2_icc(2, 3, "b")}, /* totals differ */
    };
    for (const Case &c : disagree) {
        // A fresh capture for each case keeps a message logged by an earlier case from satisfying
        // a later one.
        LogCapture log;
        EXPECT_EQ(from_buffer(jpeg_file(c.segments)).rc, -1);
        EXPECT_TRUE(log.has_message("icc: JPEG profile chunks do not agree")) << log.text();
    }
    LogCapture log;
    std::string broken = icc_profile(300);
    // The numbering 1 of 1 is in order, so only the check of the joined bytes can refuse this
    // image.
    broken[36] = 'x';
    EXPECT_EQ(from_buffer(jpeg_file(jpeg_app2_icc(1, 1, broken))).rc, -1);
    EXPECT_TRUE(log.has_message("icc: the JPEG's profile chunks do not make a profile"));
}

TEST(IccJpeg, FileReaderReadsOnWhenTheProfileLiesFurther)
{
    /* five 64 KiB comment segments push the profile past the first 256 KiB */
    std::string filler;
    // 5 times 65000 is 325000 bytes, well past 262144. Each segment stays below 65535, the most a
    // JPEG length field can express.
    for (int i = 0; i < 5; i++) filler += jpeg_segment(0xFE, std::string(65000, 'c'));
    std::string profile = icc_profile(5000);
    std::string image = jpeg_file(filler + jpeg_app2_icc(1, 1, profile));
    // Guards the premise of the test: if the image were smaller, the profile could lie within the
    // first read and the test would prove nothing.
    ASSERT_GT(image.size(), 262144u + 5000);
    Extracted e = from_file(image, "far.jpg");
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.profile, profile);
    /* the same file ending in the middle of the filler: nothing found */
    EXPECT_EQ(from_file(image.substr(0, 300000), "short.jpg").rc, 0);
}

// ---- PNG ----

TEST(IccPng, InflatesTheProfileBeforeTheImageData)
{
    std::string profile = icc_profile(70000); /* larger than the first 64 KiB output buffer */
    Extracted e = from_buffer(png_file(iccp_chunk("sRGB-ish", 0, profile)));
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.profile, profile);
    EXPECT_EQ(from_file(png_file(iccp_chunk("p", 0, profile)), "p.png").profile, profile);
    /* after IDAT it is not looked for */
    EXPECT_EQ(from_buffer(png_file("", 1, 1, iccp_chunk("late", 0, profile))).rc, 0);
}

TEST(IccPng, RefusesBrokenChunks)
{
    std::string profile = icc_profile(400);
    // The first five cases break the header: empty name, 80-byte name, method 1, no data, and a
    // name without its zero byte. The last three have a good header but bad contents. The 100-byte
    // profile inflates cleanly yet is under the 132-byte minimum. Literals with embedded zeros
    // need an explicit length, or they would be cut at the first one.
    struct Case {
        std::string chunk;
        const char *message;
    } cases[] = {
        {iccp_chunk("", 0, profile), "icc: a PNG iCCP chunk with a broken header"},
        {iccp_chunk(std::string(80, 'n'), 0, profile), "icc: a PNG iCCP chunk with a broken header"},
        {iccp_chunk("name", 1, profile), "icc: a PNG iCCP chunk with a broken header"},
        {png_chunk("iCCP", ""), "icc: a PNG iCCP chunk with a broken header"},
        {png_chunk("iCCP", std::string("name", 4)), "icc: a PNG iCCP chunk with a broken header"},
        {iccp_chunk("name", 0, icc_profile(100)),
         "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {png_chunk("iCCP", std::string("n\0\0", 3) + zlib_compress(profile).substr(0, 50)),
         "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {png_chunk("iCCP", std::string("n\0\0", 3) + "not zlib at all"),
         "icc: a PNG iCCP chunk that does not inflate to a profile"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(from_buffer(png_file(c.chunk)).rc, -1) << c.message;
        EXPECT_TRUE(log.has_message(c.message)) << log.text();
    }
    /* 79 bytes of name is still a name */
    EXPECT_EQ(from_buffer(png_file(iccp_chunk(std::string(79, 'n'), 0, profile))).rc, 1);
}

// ---- WebP and TIFF ----

TEST(IccWebp, ProfileCountsOnlyBeforeTheImage)
{
    std::string profile = icc_profile(301); /* odd: the chunk is padded */
    std::string vp8x = webp_chunk("VP8X", std::string(10, '\0'));
    std::string vp8 = webp_chunk("VP8 ", std::string(30, 'v'));
    Extracted e = from_buffer(webp_file(vp8x + webp_chunk("ICCP", profile) + vp8));
    EXPECT_EQ(e.rc, 1);
    // The comparison covers the length too, so the pad byte after the 301 profile bytes must not
    // be included.
    EXPECT_EQ(e.profile, profile);
    EXPECT_EQ(from_buffer(webp_file(vp8x + vp8 + webp_chunk("ICCP", profile))).rc, 0);
    LogCapture log;
    // The chunk is in the right place but its size field says 200 for 150 bytes, so it is refused
    // with -1 rather than passed over as absent.
    EXPECT_EQ(from_buffer(webp_file(vp8x + webp_chunk("ICCP", icc_profile(150, 200)) + vp8)).rc, -1);
    EXPECT_TRUE(log.has_message("icc: an embedded profile of 150 bytes is not a valid profile"));
}

TEST(IccTiff, TagFromBufferAndFile)
{
    std::string profile = icc_profile(200, 150); /* size field 150: accepted, length 200 */
    std::string tiff = tiff_with_profile(profile);
    Extracted b = from_buffer(tiff);
    EXPECT_EQ(b.rc, 1);
    // The returned length follows the tag's 200 bytes, not the 150 in the profile's own size
    // field.
    EXPECT_EQ(b.profile, profile);
    Extracted f = from_file(tiff, "p.tif");
    EXPECT_EQ(f.rc, 1);
    EXPECT_EQ(f.profile, profile);
    /* big-endian with BYTE type */
    TiffBuilder big(true);
    big.entry(0, 34675, 1, (uint32_t)profile.size(), profile);
    EXPECT_EQ(from_file(big.build(), "big.tif").profile, profile);

    /* an ASCII profile tag: 0 from a buffer, -1 from a file */
    std::string ascii = tiff_with_profile(profile, 2);
    EXPECT_EQ(from_buffer(ascii).rc, 0);
    EXPECT_EQ(from_file(ascii, "ascii.tif").rc, -1);
    /* no profile tag */
    TiffBuilder none;
    none.shorts(0, 256, {1});
    EXPECT_EQ(from_buffer(none.build()).rc, 0);
    EXPECT_EQ(from_file(none.build(), "none.tif").rc, 0);
    /* profile bytes past the end of the file */
    std::string cut = tiff.substr(0, tiff.size() - 10);
    EXPECT_EQ(from_buffer(cut).rc, 0);
    {
        LogCapture log;
        EXPECT_EQ(from_file(cut, "cut.tif").rc, -1);
        EXPECT_TRUE(log.has_message("icc: the TIFF's profile tag does not hold a profile"));
    }
}

TEST(IccAny, AcspMissingIsRefusedByEveryPath)
{
    std::string bad = icc_profile(400);
    // Byte 39 is the last one of the signature. Length and size field stay valid, so every refusal
    // below comes from the signature alone.
    bad[39] = '?';
    EXPECT_EQ(from_buffer(jpeg_file(jpeg_app2_icc(1, 1, bad))).rc, -1);
    EXPECT_EQ(from_buffer(png_file(iccp_chunk("x", 0, bad))).rc, -1);
    EXPECT_EQ(from_buffer(webp_file(webp_chunk("ICCP", bad) + webp_chunk("VP8 ", "xx"))).rc, -1);
    EXPECT_EQ(from_buffer(tiff_with_profile(bad)).rc, -1);
    EXPECT_EQ(from_file(tiff_with_profile(bad), "bad.tif").rc, -1);
}

TEST(IccAny, ShortMissingAndUnknownInputs)
{
    EXPECT_EQ(from_file("abc", "three.bin").rc, 0);
    EXPECT_EQ(from_file("", "empty.bin").rc, 0);
    EXPECT_EQ(from_buffer("GIF89a and more bytes").rc, 0);
    // Called directly, because `from_file` would create the file first and could not test a
    // missing one.
    unsigned char *icc = nullptr;
    size_t len = 0;
    EXPECT_EQ(q_icc_from_file((test_home() + "/missing.jpg").c_str(), &icc, &len), -1);
    EXPECT_EQ(icc, nullptr);
    LogCapture log;
    EXPECT_EQ(q_icc_from_buffer(nullptr, 10, &icc, &len), -1);
    EXPECT_EQ(q_icc_from_file("x", nullptr, &len), -1);
    // Pins the logged text for the null `icc` argument character by character, spaces included, so
    // rewording that message breaks this test.
    EXPECT_NE(log.text().find("if( !(icc) ) assert"), std::string::npos);
}
