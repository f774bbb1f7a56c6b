/* dng_writer: small, faithful DNG files for tests, built in memory.
 *
 * The file is little-endian TIFF with DNG 1.4 tags. IFD 0 holds the sensor
 * frame: uncompressed 16-bit sites of a 2x2 colour filter pattern, with
 * black and white levels, the ActiveArea that leaves masked margins, the
 * colour matrices with their calibration illuminants and, optionally, the
 * as-shot neutral. An EXIF and (optionally) a GPS directory hang off IFD 0,
 * and an optional JPEG preview sits in a sub-IFD as DNG previews do. Every
 * directory's entries are sorted by tag, values that do not fit an entry
 * follow their directory, word-aligned. LibRaw reads these files as it
 * reads a camera's DNG; the test of this writer proves it field by field.
 *
 * Any thread; no state. */
#ifndef VELT_DNG_WRITER_H
#define VELT_DNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

/* What a generated DNG holds. The defaults make a valid 64 x 48 RGGB frame
 * without margins, black 256, white 4095, a daylight matrix and an
 * as-shot neutral, EXIF but no GPS and no preview. */
struct TEST_DNG {
    uint32_t width = 64, height = 48;         /* the whole sensor frame, in sites */
    uint32_t margin_top = 0, margin_left = 0; /* masked sites outside the ActiveArea */
    uint32_t margin_bottom = 0, margin_right = 0;
    /* The 2x2 tile, row-major, with its phase at the active area's
     * top-left corner (as DNG places CFAPattern and BlackLevel). */
    uint8_t cfa[4] = {0, 1, 1, 2};            /* colours: 0 R, 1 G, 2 B */
    uint16_t black[4] = {256, 256, 256, 256}; /* per tile position; four equal values are written as one */
    uint16_t white = 4095;                    /* saturation level */
    float color_matrix1[9] = {0.6461f, -0.0907f, -0.0882f, -0.4300f, 1.2184f, 0.2378f,
                              -0.0819f, 0.1944f, 0.5931f}; /* XYZ -> camera, row-major */
    uint16_t illuminant1 = 21;                /* EXIF light source code: 21 D65, 17 A; 0 leaves it out */
    bool has_matrix2 = false;                 /* a second matrix, e.g. for illuminant A */
    float color_matrix2[9] = {0.7810f, -0.2350f, -0.0390f, -0.3680f, 1.1540f, 0.2410f,
                              -0.0450f, 0.1320f, 0.7620f};
    uint16_t illuminant2 = 17;
    bool has_neutral = true;                  /* AsShotNeutral present */
    float as_shot_neutral[3] = {0.5f, 1.0f, 0.625f}; /* camera values of a neutral: 1 / multiplier */
    std::vector<uint16_t> pixels;             /* width x height sites, row-major; empty: test_dng_frame's pattern */

    std::string make = "Veltrano", model = "Test Body";
    std::string unique_model;                 /* empty: make, a space, model */
    std::string software = "dng_writer", artist, description, copyright;
    std::string date_time = "2024:05:17 14:30:05"; /* DateTime and DateTimeOriginal */
    uint16_t orientation = 1;                 /* TIFF orientation 1..8 */

    bool exif = true;                         /* the EXIF directory and its facts */
    uint32_t exposure[2] = {1, 250};          /* seconds, as a rational */
    uint32_t fnumber[2] = {28, 10};
    uint16_t iso = 400;
    uint32_t focal[2] = {50, 1};              /* mm */
    uint16_t exposure_program = 3, metering_mode = 5;
    std::string lens = "Test Lens 50mm", lens_make, lens_serial, body_serial = "SN-0001";
    uint32_t lens_min_focal = 0, lens_max_focal = 0; /* mm; both 0 leave LensSpecification out */

    bool gps = false;                         /* the GPS directory */
    double latitude = 0.0, longitude = 0.0;   /* degrees, north and east positive */
    double altitude = 0.0;                    /* metres, negative below sea level */

    uint32_t preview_width = 0, preview_height = 0; /* a JPEG preview when both are above 0 */
    std::vector<uint8_t> preview_rgb;         /* width x height x 3 bytes; empty: mid grey */
};

/* The sites test_dng_build writes: desc.pixels when given (it must hold
 * width x height values), else the masked margins at their black level and
 * the active area at black + 1200 (R), 2000 (G) or 900 (B) plus
 * (7 row + 3 col) mod 16, clipped to white. */
std::vector<uint16_t> test_dng_frame(const TEST_DNG &desc);
/* The whole file. */
std::string test_dng_build(const TEST_DNG &desc);
/* Writes the file; false on failure. */
bool test_dng_write(const std::string &path, const TEST_DNG &desc);

/* A baseline JPEG of an 8-bit RGB picture that keeps only the mean colour
 * of every 8 x 8 block (DC coefficients, quantiser 1): small, exact per
 * block, readable by any decoder. */
std::string test_jpeg_blocks(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);

#endif
