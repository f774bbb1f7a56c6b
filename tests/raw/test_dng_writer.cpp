/* The test-side DNG writer, checked by the reader it is made for: LibRaw
 * opens and unpacks every generated file, and its sizes, colour layout,
 * levels, multipliers, matrices, facts and preview are compared with what
 * the writer was asked for. The TIFF layout itself is checked with the
 * foundation's TIFF reader. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <libraw/libraw.h>
#include <memory>
#include <string>

#include "camera/camera_profile.h"
#include "dng_writer.h"
#include "q_tiff.h"
#include "test_support.h"

namespace {

// Lets a Decoder own its LibRaw handle and close it on every way out of a test, failed assertions
// included. The raw image, thumbnail and colour data that tests read belong to that handle, so a
// reference such as r is valid only while its Decoder lives.
struct LibRawCloser {
    void operator()(libraw_data_t *d) const { libraw_close(d); }
};
using Decoder = std::unique_ptr<libraw_data_t, LibRawCloser>;

/* Writes the DNG and opens and unpacks it with LibRaw. */
Decoder open_dng(const TEST_DNG &desc, const std::string &name = "frame.dng")
{
    // The default name is the same for each call, so a later call in a test overwrites the earlier
    // file.
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_dng_write(path, desc));
    Decoder d(libraw_init(0));
    // These checks do not stop the helper; after a failure the caller still gets the handle and
    // goes on with its own checks.
    EXPECT_EQ(libraw_open_file(d.get(), path.c_str()), LIBRAW_SUCCESS);
    EXPECT_EQ(libraw_unpack(d.get()), LIBRAW_SUCCESS);
    return d;
}

// Indexed by 0 red, 1 green, 2 blue. A site holds black, this level and a ripple of 0 to 15, so
// the largest default value is 256 + 2000 + 15 = 2271, below the white level of 4095.
const uint32_t kLevel[3] = {1200, 2000, 900}; /* the frame pattern's signal per colour */

} // namespace

TEST(DngWriter, LibRawReadsFrameLevelsAndFacts)
{
    // LibRaw reads the capture time as local time, so the time stamp checked below is right only
    // in UTC. The setting stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    TEST_DNG desc;
    desc.artist = "Ann Example";
    desc.description = "a test frame";
    desc.copyright = "(c) Ann";
    desc.lens_min_focal = 24;
    desc.lens_max_focal = 70;
    desc.orientation = 6;
    Decoder d = open_dng(desc);
    const libraw_data_t &r = *d;

    EXPECT_EQ(r.sizes.raw_width, 64);
    EXPECT_EQ(r.sizes.raw_height, 48);
    // The size stays 64 by 48 although the orientation asks for a turn: LibRaw only reports that
    // in flip and leaves the unpacked frame as stored.
    EXPECT_EQ(r.sizes.width, 64);
    EXPECT_EQ(r.sizes.height, 48);
    EXPECT_EQ(r.sizes.top_margin, 0);
    EXPECT_EQ(r.sizes.left_margin, 0);
    // Bytes per row: 64 sites of 2 bytes, with no padding.
    EXPECT_EQ(r.sizes.raw_pitch, 128u);
    EXPECT_EQ(r.sizes.flip, 6);
    // Each pair of bits is a colour, lowest first: 0xB4 reads 0, 1, 3, 2, so red and green in the
    // first row, second green and blue in the next.
    EXPECT_EQ(r.idata.filters, 0xB4B4B4B4u); /* RGGB, second green as colour 3 */
    EXPECT_EQ(std::string(r.idata.cdesc, 4), "RGBG");
    // The four black levels are equal here, so LibRaw gives them as one common value.
    EXPECT_EQ(r.color.black, 256u);
    EXPECT_EQ(r.color.maximum, 4095u);
    /* AsShotNeutral 0.5, 1, 0.625 are the reciprocals of the multipliers. */
    EXPECT_FLOAT_EQ(r.color.cam_mul[0], 2.0f);
    EXPECT_FLOAT_EQ(r.color.cam_mul[1], 1.0f);
    // The blue multiplier is 1 / 0.625 = 1.6.
    EXPECT_FLOAT_EQ(r.color.cam_mul[2], 1.6f);
    EXPECT_EQ(r.color.dng_color[0].illuminant, 21);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(r.color.dng_color[0].colormatrix[i][j], desc.color_matrix1[i * 3 + j], 1e-6);
    /* LibRaw's camera-to-sRGB matrix is the one camera profiles compute. */
    float xyz_cam[3][3], rgb_cam[3][4];
    // The writer keeps the matrix as nine values row by row, the same layout as a 3 by 3 array, so
    // a plain copy is enough.
    memcpy(xyz_cam, desc.color_matrix1, sizeof xyz_cam);
    ASSERT_EQ(camera_profile_rgb_cam(xyz_cam, rgb_cam), 0);
    // The fourth column is for a fourth colour and is not compared. The tolerance allows for
    // rounding in two separate calculations.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(r.color.rgb_cam[i][j], rgb_cam[i][j], 1e-4) << i << "," << j;

    EXPECT_STREQ(r.idata.make, "Veltrano");
    EXPECT_STREQ(r.idata.model, "Test Body");
    EXPECT_STREQ(r.idata.software, "dng_writer");
    EXPECT_STREQ(r.other.artist, "Ann Example");
    EXPECT_STREQ(r.other.desc, "a test frame");
    EXPECT_FLOAT_EQ(r.other.iso_speed, 400.0f);
    EXPECT_FLOAT_EQ(r.other.shutter, 0.004f);
    EXPECT_FLOAT_EQ(r.other.aperture, 2.8f);
    EXPECT_FLOAT_EQ(r.other.focal_len, 50.0f);
    EXPECT_EQ(r.other.timestamp, 1715956205); /* 2024-05-17 14:30:05 */
    EXPECT_STREQ(r.lens.Lens, "Test Lens 50mm");
    EXPECT_FLOAT_EQ(r.lens.MinFocal, 24.0f);
    EXPECT_FLOAT_EQ(r.lens.MaxFocal, 70.0f);
    EXPECT_STREQ(r.shootinginfo.BodySerial, "SN-0001");
    EXPECT_EQ(r.other.parsed_gps.gpsparsed, 0);

    std::vector<uint16_t> frame = test_dng_frame(desc);
    ASSERT_NE(r.rawdata.raw_image, nullptr);
    // Stops at the first wrong site; otherwise a shifted frame could report up to 3072 failures.
    for (size_t i = 0; i < frame.size(); i++) ASSERT_EQ(r.rawdata.raw_image[i], frame[i]) << i;
}

TEST(DngWriter, AnyBayerPatternWithMarginsLabelsEverySite)
{
    // The four codes give the 2 by 2 tile in reading order: top left, top right, bottom left,
    // bottom right.
    struct Pattern {
        const char *name;
        uint8_t cfa[4];
    } patterns[] = {{"RGGB", {0, 1, 1, 2}}, {"BGGR", {2, 1, 1, 0}}, {"GRBG", {1, 0, 2, 1}}, {"GBRG", {1, 2, 0, 1}}};
    // Covers no border, even edges, odd edges at top and left, and an odd top alone.
    struct Margins {
        uint32_t top, left, bottom, right;
    } margins[] = {{0, 0, 0, 0}, {2, 4, 2, 2}, {3, 5, 1, 2}, {1, 0, 0, 3}};
    for (const Pattern &p : patterns)
        for (const Margins &m : margins) {
            SCOPED_TRACE(std::string(p.name) + " margins " + std::to_string(m.top) + "," + std::to_string(m.left));
            TEST_DNG desc;
            desc.width = 70;
            desc.height = 52;
            memcpy(desc.cfa, p.cfa, 4);
            desc.margin_top = m.top;
            desc.margin_left = m.left;
            desc.margin_bottom = m.bottom;
            desc.margin_right = m.right;
            Decoder d = open_dng(desc);
            const libraw_data_t &r = *d;
            EXPECT_EQ(r.sizes.raw_width, 70);
            EXPECT_EQ(r.sizes.raw_height, 52);
            /* LibRaw moves an odd ActiveArea edge inwards to an even one
             * and shifts its colour layout with it. */
            EXPECT_EQ(r.sizes.top_margin, (m.top + 1) & ~1u);
            EXPECT_EQ(r.sizes.left_margin, (m.left + 1) & ~1u);
            // The bottom and right edges stay put, so a rounded top or left edge costs a row or
            // column. Margins 3, 5, 1, 2 give 52 - 1 - 4 = 47 rows and 70 - 2 - 6 = 62 columns.
            EXPECT_EQ(r.sizes.height, 52 - m.bottom - r.sizes.top_margin);
            EXPECT_EQ(r.sizes.width, 70 - m.right - r.sizes.left_margin);
            int wrong = 0;
            for (int y = 0; y < r.sizes.height; y++)
                for (int x = 0; x < r.sizes.width; x++) {
                    // x and y count within the visible area, as libraw_COLOR expects, while
                    // raw_image and the ripple count from the corner of the full frame.
                    int fy = y + r.sizes.top_margin, fx = x + r.sizes.left_margin;
                    int colour = libraw_COLOR(d.get(), y, x);
                    // Takes off black and ripple to leave the colour's level. At row 4, column 6
                    // the ripple is 46 % 16 = 14, so a green site of 2270 gives 2000. A value that
                    // is too low wraps to a huge number and counts as wrong.
                    uint32_t signal = r.rawdata.raw_image[fy * 70 + fx] - 256 - (7 * fy + 3 * fx) % 16;
                    // Colour 3 is the second green and shares the level of green. Mismatches are
                    // summed so that a wrong layout gives one failure per case.
                    wrong += signal != kLevel[colour == 3 ? 1 : colour];
                }
            EXPECT_EQ(wrong, 0);
            /* The masked border holds the black level. */
            if (m.top > 0) {
                EXPECT_EQ(r.rawdata.raw_image[0], 256);
            }
        }
}

TEST(DngWriter, BlackLevelPerTilePosition)
{
    TEST_DNG desc;
    // The border is needed for the last four checks, which read black levels straight from masked
    // sites.
    desc.margin_top = 2;
    desc.margin_left = 2;
    uint16_t black[4] = {200, 210, 220, 230};
    memcpy(desc.black, black, sizeof black);
    Decoder d = open_dng(desc);
    const libraw_data_t &r = *d;
    /* LibRaw keeps a 2x2 black pattern in cblack[6..9] with its size in
     * cblack[4] and cblack[5]. */
    EXPECT_EQ(r.color.cblack[4], 2u);
    EXPECT_EQ(r.color.cblack[5], 2u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r.color.cblack[6 + i], black[i]);
    // The common black must be 0 because the tile pattern holds the full levels and LibRaw adds
    // the two together.
    EXPECT_EQ(r.color.black, 0u);
    EXPECT_EQ(r.color.dng_levels.dng_whitelevel[0], 4095u);
    /* Masked sites sit at the black of their tile position. */
    EXPECT_EQ(r.rawdata.raw_image[0], 200);
    EXPECT_EQ(r.rawdata.raw_image[1], 210);
    // Index 64 is the first site of the second row, so 64 and 65 are the lower half of the tile.
    EXPECT_EQ(r.rawdata.raw_image[64], 220);
    EXPECT_EQ(r.rawdata.raw_image[65], 230);
}

TEST(DngWriter, SecondMatrixAndNoNeutral)
{
    TEST_DNG desc;
    desc.has_matrix2 = true;
    desc.has_neutral = false;
    Decoder d = open_dng(desc);
    const libraw_data_t &r = *d;
    EXPECT_EQ(r.color.dng_color[0].illuminant, 21);
    EXPECT_EQ(r.color.dng_color[1].illuminant, 17);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(r.color.dng_color[1].colormatrix[i][j], desc.color_matrix2[i * 3 + j], 1e-6);
    /* No as-shot white balance: the first multipliers are not all positive. */
    EXPECT_FALSE(r.color.cam_mul[0] > 0 && r.color.cam_mul[2] > 0);
    // These multipliers do not depend on the as-shot balance, so they are still usable when the
    // file has none.
    EXPECT_GT(r.color.pre_mul[0], 0.0f);
}

TEST(DngWriter, GpsPosition)
{
    TEST_DNG desc;
    desc.gps = true;
    // The file stores positive numbers with a reference beside them, so the signs must come back
    // as S for the latitude and as altitude reference 1.
    desc.latitude = -33.8568;
    desc.longitude = 151.2153;
    desc.altitude = -12.5;
    Decoder d = open_dng(desc);
    const libraw_gps_info_t &g = d->other.parsed_gps;
    ASSERT_EQ(g.gpsparsed, 1);
    EXPECT_EQ(g.latref, 'S');
    EXPECT_EQ(g.longref, 'E');
    /* Seconds are written in thousandths; LibRaw keeps floats. */
    EXPECT_NEAR(g.latitude[0] + g.latitude[1] / 60 + g.latitude[2] / 3600, 33.8568, 1e-5);
    EXPECT_NEAR(g.longitude[0] + g.longitude[1] / 60 + g.longitude[2] / 3600, 151.2153, 1e-5);
    EXPECT_FLOAT_EQ(g.altitude, 12.5f);
    EXPECT_EQ(g.altref, 1);
}

TEST(DngWriter, JpegPreviewIsTheThumbnail)
{
    TEST_DNG desc;
    desc.preview_width = 40;
    desc.preview_height = 24;
    // A gradient in x and y, so swapped axes would show. The largest values are 39 * 6 = 234 and
    // 23 * 10 = 230, which fit a byte.
    for (uint32_t y = 0; y < 24; y++)
        for (uint32_t x = 0; x < 40; x++) desc.preview_rgb.insert(desc.preview_rgb.end(), {(uint8_t)(x * 6), (uint8_t)(y * 10), 200});
    Decoder d = open_dng(desc);
    /* The preview does not take the place of the sensor frame. */
    EXPECT_EQ(d->sizes.raw_width, 64);
    EXPECT_EQ(d->idata.filters, 0xB4B4B4B4u);
    // libraw_unpack reads only the sensor frame; the preview needs this call of its own.
    ASSERT_EQ(libraw_unpack_thumb(d.get()), LIBRAW_SUCCESS);
    EXPECT_EQ(d->thumbnail.tformat, LIBRAW_THUMBNAIL_JPEG);
    EXPECT_EQ(d->thumbnail.twidth, 40);
    EXPECT_EQ(d->thumbnail.theight, 24);
    std::string jpeg = test_jpeg_blocks(40, 24, desc.preview_rgb);
    ASSERT_EQ(d->thumbnail.tlength, jpeg.size());
    // The length is passed because JPEG data can hold zero bytes, which would end a plain C string
    // early.
    EXPECT_EQ(std::string(d->thumbnail.thumb, d->thumbnail.tlength), jpeg);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
}

TEST(DngWriter, DirectoriesAreSortedAndAligned)
{
    TEST_DNG desc;
    // GPS, a margin and a preview are all asked for, so that each directory and the active area
    // are present to be checked.
    desc.gps = true;
    desc.margin_top = 2;
    desc.preview_width = 16;
    desc.preview_height = 8;
    std::string bytes = test_dng_build(desc);
    // The length of 4 keeps the zero byte that ends the little-endian TIFF mark.
    ASSERT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
    Q_TIFF *ifd0 = q_tiff_parse(bytes.data(), bytes.size());
    ASSERT_NE(ifd0, nullptr);
    double v[4];
    std::vector<Q_TIFF *> all = {ifd0};
    // The Exif, GPS and sub-image pointers of the first directory. Each value is an offset from
    // the start of the file, so every directory is parsed from the whole buffer.
    for (uint16_t pointer : {34665, 34853, 330}) {
        ASSERT_EQ(q_tiff_get_doubles(ifd0, pointer, v, 1), 1u) << pointer;
        Q_TIFF *sub = q_tiff_parse_ifd(bytes.data(), bytes.size(), (uint64_t)v[0]);
        ASSERT_NE(sub, nullptr) << pointer;
        all.push_back(sub);
    }
    for (Q_TIFF *t : all) {
        // TIFF wants the tags of a directory in ascending order and values at even offsets. The
        // strict comparison also rejects a tag written twice.
        for (uint64_t i = 0; i < t->count; i++) {
            if (i > 0) {
                EXPECT_LT(t->entries[i - 1].tag, t->entries[i].tag);
            }
            EXPECT_EQ(t->entries[i].value_offset % 2, 0u) << t->entries[i].tag;
        }
    }
    ASSERT_EQ(q_tiff_get_doubles(ifd0, 50829, v, 4), 4u);
    // The active area is top, left, bottom, right as edges and not as sizes: the top margin of 2
    // leaves rows 2 to 48.
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 48);
    EXPECT_EQ(v[3], 64);
    char text[64];
    ASSERT_EQ(q_tiff_get_ascii(ifd0, 50708, text, sizeof text), 0);
    EXPECT_STREQ(text, "Veltrano Test Body");
    ASSERT_EQ(q_tiff_get_doubles(ifd0, 273, v, 1), 1u);
    ASSERT_EQ(q_tiff_get_doubles(ifd0, 279, v + 1, 1), 1u);
    // 6144 bytes is the 16-bit sensor frame, so the first directory describes that frame and not
    // the preview.
    EXPECT_EQ(v[1], 64 * 48 * 2);
    EXPECT_LE(v[0] + v[1], (double)bytes.size());
    // Frees through the address of the loop's copy, so ifd0 and the pointers in the vector keep
    // their old values and must not be used afterwards.
    for (Q_TIFF *t : all) q_tiff_free(&t);
}
