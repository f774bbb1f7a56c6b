/* Real FITS frames from Debian's eso-midas-testdata (a 32-bit float CCD
 * frame and a 16-bit DSS plate scan), fetched once with apt-get download
 * into the build folder (eso_midas/ in the test program's working folder,
 * under a lock file so that test processes running at once take turns)
 * and skipped with a message when that cannot be done.
 *
 * The pinned values were read once with a separate reader (Python's struct
 * module over the raw header and data, physical = stored x BSCALE + BZERO,
 * file row 0 first): ccd.fits 337x520, BITPIX -32, every value above 1,
 * largest 16383, file row 0 col 0 = 3432, row 10 col 20 = 709, row 519 col
 * 336 = 133; dss_test1.fits 177x177, BITPIX 16 without BZERO, file row 0
 * col 0 = 2624, row 10 col 20 = 2858, row 176 col 176 = 2537. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "eso_midas.h"
#include "pipe/pipe_image.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "test_support.h"

namespace {

class FitsReal : public ::testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite() { dir = eso_midas_prim(); }
    void SetUp() override
    {
        if (dir.empty()) GTEST_SKIP() << "eso-midas-testdata could not be fetched (apt-get download)";
    }
};
std::string FitsReal::dir;

float at(const PIPE_IMAGE *img, uint32_t row, uint32_t col, int c)
{
    return img->rgb[((size_t)row * img->width + col) * 3 + c];
}

TEST_F(FitsReal, Float_ccd_frame_reads_the_file_values_on_the_65535_scale)
{
    int code = -1;
    PIPE_IMAGE *img = img_fits_read((dir + "ccd.fits").c_str(), &code);
    ASSERT_NE(img, nullptr) << code;
    ASSERT_EQ(img->width, 337u);
    ASSERT_EQ(img->height, 520u);
    /* bottom-up: file row i is image row 519 - i */
    EXPECT_NEAR(at(img, 519, 0, 0), 3432.0 / 65535, 1e-7);
    EXPECT_NEAR(at(img, 509, 20, 1), 709.0 / 65535, 1e-7);
    EXPECT_NEAR(at(img, 0, 336, 2), 133.0 / 65535, 1e-7);
    pipe_image_free(&img);

    RAW_IMAGE *raw = img_open((dir + "ccd.fits").c_str(), &img, &code);
    ASSERT_NE(raw, nullptr) << code;
    EXPECT_EQ(raw->developed, 0u);
    EXPECT_EQ(raw->bayer, nullptr);
    EXPECT_EQ(raw->width, 337u);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

TEST_F(FitsReal, Sixteen_bit_plate_scan_reads_on_the_signed_scale_and_as_one_plane)
{
    int code = -1;
    PIPE_IMAGE *img = img_fits_read((dir + "dss_test1.fits").c_str(), &code);
    ASSERT_NE(img, nullptr) << code;
    ASSERT_EQ(img->width, 177u);
    EXPECT_NEAR(at(img, 176, 0, 0), 2624.0 / 32767, 1e-7);
    EXPECT_NEAR(at(img, 166, 20, 2), 2858.0 / 32767, 1e-7);
    EXPECT_NEAR(at(img, 0, 176, 1), 2537.0 / 32767, 1e-7);
    pipe_image_free(&img);

    FITS_PLANE p;
    ASSERT_EQ(img_fits_read_plane((dir + "dss_test1.fits").c_str(), &p), 0);
    EXPECT_EQ(p.bottom_up, 1u);
    EXPECT_EQ(p.v[176 * 177 + 0], 2624.0f);
    EXPECT_EQ(p.v[0 * 177 + 176], 2537.0f);
    EXPECT_EQ(img_fits_is_mosaic((dir + "dss_test1.fits").c_str()), 0);
    img_fits_plane_free(&p);
}

} // namespace
