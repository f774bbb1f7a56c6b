/*
 * Checks the helpers around the RAW image record: releasing it, reading its colour filter tile,
 * evaluating a camera look cell, and storing paths and text in fixed-size fields. Each test that
 * needs a record builds a zeroed one on the heap, fills just the members its call reads, and hands
 * it back through raw_image_free. No decoder or image file is involved, so expected values come
 * from bit patterns and arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "raw/raw_image.h"
#include "test_support.h"

#include <string>

TEST(RawImage, FreeReleasesEverythingAndClearsThePointer)
{
    RAW_IMAGE *img = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    img->width = 4;
    img->height = 2;
    // Sized from the frame: 4 x 2 = 8 sites, then one banding value per row (2) and per column
    // (4).
    img->bayer = (uint16_t *)calloc(8, sizeof(uint16_t));
    img->banding_rows = (float *)calloc(2, sizeof(float));
    img->banding_cols = (float *)calloc(4, sizeof(float));
    raw_image_free(&img); /* the leak checker fails the test if anything is left */
    EXPECT_EQ(img, nullptr);
    raw_image_free(&img); /* a pointer already holding NULL */
    raw_image_free(nullptr);

    /* A record abandoned half built. */
    img = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw_image_free(&img);
    EXPECT_EQ(img, nullptr);
}

TEST(RawImage, CfaColourReadsTheTileAtTheFramePosition)
{
    RAW_IMAGE *img = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    // Two bits per site, lowest first: 0xB4 is 10 11 01 00, so row 0 reads 0, 1 and row 1 reads 3,
    // 2.
    img->filters = 0xB4B4B4B4u; /* RGGB, second green index 3 */
    struct Case {
        uint32_t row_shift, col_shift;
        uint32_t expect[2][2];
    } cases[] = {
        {0, 0, {{0, 1}, {3, 2}}},
        {1, 0, {{3, 2}, {0, 1}}}, /* the two rows swap */
        {0, 1, {{1, 0}, {2, 3}}}, /* the two columns swap */
        {1, 1, {{2, 3}, {1, 0}}},
    };
    for (const Case &c : cases) {
        img->row_shift = c.row_shift;
        img->col_shift = c.col_shift;
        for (uint32_t r = 0; r < 16; r++)
            for (uint32_t col = 0; col < 16; col++)
                ASSERT_EQ(raw_image_cfa_colour(img, r, col), c.expect[r & 1][col & 1])
                    << "shift " << c.row_shift << c.col_shift << " at " << r << "," << col;
    }
    /* Codes that differ along the 8-row tile are read row by row. */
    img->row_shift = img->col_shift = 0;
    // The XOR flips the third byte, giving 0x16E91616: rows 4 and 5 read 1, 2 / 2, 3 where the
    // other row pairs read 2, 1 / 1, 0.
    img->filters = 0x16161616u ^ 0x00FF0000u;
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t col = 0; col < 2; col++)
            EXPECT_EQ(raw_image_cfa_colour(img, r + 8, col), (img->filters >> ((r * 2 + col) * 2)) & 3u);
    raw_image_free(&img);
}

TEST(RawImage, LookQuantitiesMoveWithThePosition)
{
    static CAMERA_LOOK look; /* 329 KB: not on the stack */
    const size_t cell = 5 * 143 + 7 * 13 + 12; /* hue 5, chroma 7, level 12 */
    float *v = look.values + cell * CAMERA_LOOK_CELL;
    for (int k = 0; k < 8; k++) v[k] = (float)(k + 1);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(raw_image_look_quantity(&look, cell, k, 0.0f), (float)(k + 1));
        // A cell holds four bases followed by four slopes, so quantity 0 at position -1.5 is 1 -
        // 1.5 * 5 = -6.5.
        EXPECT_FLOAT_EQ(raw_image_look_quantity(&look, cell, k, -1.5f), (float)(k + 1) - 1.5f * (k + 5));
    }
    EXPECT_EQ(CAMERA_LOOK_VALUES, 82368);
    // sizeof does not evaluate its operand, so the null pointer is never dereferenced.
    EXPECT_EQ(sizeof(((RAW_IMAGE *)nullptr)->path), 1024u);
    EXPECT_EQ(sizeof(((RAW_IMAGE *)nullptr)->model), 128u);
    EXPECT_EQ(sizeof(((RAW_IMAGE *)nullptr)->cfa_letters), 5u);
}

TEST(RawImage, PathThatDoesNotFitIsRefusedNotCut)
{
    RAW_IMAGE *img = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    ASSERT_EQ(raw_image_set_path(img, "/photos/2024/IMG_0001.CR2"), 0);
    EXPECT_STREQ(img->path, "/photos/2024/IMG_0001.CR2");
    EXPECT_STREQ(img->file_name, "IMG_0001.CR2");

    std::string longest = "/" + std::string(1022, 'a'); /* 1023 bytes: fits */
    ASSERT_EQ(raw_image_set_path(img, longest.c_str()), 0);
    EXPECT_EQ(std::string(img->path), longest);
    EXPECT_EQ(strlen(img->file_name), 127u); /* a long name is only shown: cut */

    ASSERT_EQ(raw_image_set_path(img, "C:\\shots\\a.nef"), 0);
    EXPECT_STREQ(img->file_name, "a.nef");

    // At 1024 characters the terminator would need a 1025th byte.
    std::string too_long = longest + "b";
    LogCapture log;
    EXPECT_EQ(raw_image_set_path(img, too_long.c_str()), -1);
    EXPECT_TRUE(log.has_message("path does not fit in 1024 bytes: " + too_long));
    EXPECT_STREQ(img->path, "C:\\shots\\a.nef"); /* left as it was */
    EXPECT_STREQ(img->file_name, "a.nef");
    raw_image_free(&img);
}

TEST(RawImage, TextFieldsAreCutOnCharacterBoundaries)
{
    char field[8];
    raw_image_set_text(field, sizeof(field), "Canon");
    EXPECT_STREQ(field, "Canon");
    // Eight bytes hold seven characters and the terminator.
    raw_image_set_text(field, sizeof(field), "Hasselblad");
    EXPECT_STREQ(field, "Hasselb");
    raw_image_set_text(field, sizeof(field), "Fujié\xc3\xa9x"); /* é is two bytes: "Fuji" + é + é would need 8 */
    EXPECT_STREQ(field, "Fuji\xc3\xa9");
    raw_image_set_text(field, sizeof(field), nullptr);
    EXPECT_STREQ(field, "");
}
