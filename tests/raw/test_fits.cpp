/* FITS reader and writer, and Bayer FITS mosaics: files built here card by
 * card (every BITPIX with BZERO and BSCALE, row orders, planes, broken and
 * truncated files), the writers' exact headers and their round trips, the
 * card formatters and lookups, and the mosaic pattern, phase, scale and
 * facts. Real frames from Debian's eso-midas-testdata are in
 * test_fits_real.cpp. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pipe/pipe_image.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "test_support.h"

namespace {

/* A FITS file made of cards (each padded to 80) and big-endian data. */
struct Fits {
    // The cards are kept as given and are padded or cut to 80 only in bytes(), so a test can still
    // replace or drop one after image() has made them.
    std::vector<std::string> cards;
    std::string data;

    Fits &card(const std::string &c)
    {
        cards.push_back(c);
        return *this;
    }
    /* SIMPLE, BITPIX, NAXIS and the axes. */
    static Fits image(int bitpix, int w, int h, int planes = 1)
    {
        // One plane is written as two axes without a NAXIS3 card, more planes as three. The buffer
        // holds a full card of 80 characters and the NUL.
        Fits f;
        char c[81];
        f.card("SIMPLE  =                    T");
        // The width of 20 puts the last digit in column 30, where FITS expects numbers in its
        // fixed format to end.
        snprintf(c, sizeof(c), "BITPIX  = %20d", bitpix);
        f.card(c);
        snprintf(c, sizeof(c), "NAXIS   = %20d", planes == 1 ? 2 : 3);
        f.card(c);
        snprintf(c, sizeof(c), "NAXIS1  = %20d", w);
        f.card(c);
        snprintf(c, sizeof(c), "NAXIS2  = %20d", h);
        f.card(c);
        if (planes != 1) {
            snprintf(c, sizeof(c), "NAXIS3  = %20d", planes);
            f.card(c);
        }
        return f;
    }
    void i16(int v)
    {
        // The high byte goes first, as FITS data are big-endian. The masks keep the two's
        // complement bits of a negative value: -32768 becomes the bytes 80 00.
        data += (char)((v >> 8) & 255);
        data += (char)(v & 255);
    }
    void u8(int v) { data += (char)v; }
    // The 64-bit argument takes negative counts as well as the unsigned bit pattern that f32
    // passes on, up to 2^32 - 1, without changing it.
    void i32(int64_t v)
    {
        for (int i = 3; i >= 0; i--) data += (char)((v >> (8 * i)) & 255);
    }
    void f32(float v)
    {
        uint32_t u;
        // The bits of the float are copied, not its value, and are then written high byte first.
        memcpy(&u, &v, 4);
        i32(u);
    }
    void f64(double v)
    {
        uint64_t u;
        memcpy(&u, &v, 8);
        for (int i = 7; i >= 0; i--) data += (char)((u >> (8 * i)) & 255);
    }
    // Puts the file together: cards, END, blanks up to a full block, then the data with zeros up
    // to a full block. Leaving out END or the data padding makes the broken files some tests need.
    std::string bytes(bool end = true, bool pad_data = true) const
    {
        std::string head;
        for (const std::string &c : cards) head += (c + std::string(80, ' ')).substr(0, 80);
        if (end) head += "END" + std::string(77, ' ');
        // The outer remainder makes the padding 0 when the header already fills its block. Five
        // cards and END take 480 bytes and get 2400 blanks; 36 cards take 2880 and get none.
        head += std::string((2880 - head.size() % 2880) % 2880, ' ');
        std::string d = data;
        if (pad_data) d += std::string((2880 - d.size() % 2880) % 2880, '\0');
        return head + d;
    }
    std::string write(const std::string &name, bool end = true) const
    {
        std::string path = test_home() + "/" + name;
        EXPECT_TRUE(test_write_file(path, bytes(end)));
        return path;
    }
};

PIPE_IMAGE *read(const std::string &path, int *code) { return img_fits_read(path.c_str(), code); }

// ---- reading images ----

TEST(FitsRead, Sixteen_bit_scale_follows_bzero)
{
    /* 2x1, bottom-up by default: one row */
    struct Case {
        const char *bzero; /* card value, NULL for none */
        int stored[2];
        float want[2];
    } cases[] = {
        {"32768", {32767, -32768}, {1.0f, 0.0f}},       /* unsigned data: 65535 and 0 */
        {nullptr, {32767, -32767}, {1.0f, -1.0f}},      /* signed: 32767 is 1, negatives below 0 */
        {"3.2768D4", {32767, 0}, {1.0f, 32768.0f / 65535}}, /* Fortran exponent */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bzero ? k.bzero : "none");
        Fits f = Fits::image(16, 2, 1);
        if (k.bzero) f.card(std::string("BZERO   = ") + k.bzero);
        f.card("BSCALE  = 1.0D0");
        f.i16(k.stored[0]);
        f.i16(k.stored[1]);
        int code = -1;
        PIPE_IMAGE *img = read(f.write("s16.fits"), &code);
        ASSERT_NE(img, nullptr) << code;
        // A grey image fills all three channels with the same value, so each is checked.
        for (int x = 0; x < 2; x++)
            for (int c = 0; c < 3; c++) EXPECT_NEAR(img->rgb[x * 3 + c], k.want[x], 1e-6);
        pipe_image_free(&img);
    }
}

TEST(FitsRead, Every_bitpix_with_bscale_and_bzero)
{
    // Integers are scaled by BSCALE, shifted by BZERO, and then divided by the top of their range:
    // 200 * 0.5 = 100, over 255. For 32 bits the shift of 2^31 makes the range unsigned, so
    // 2147483647 becomes 4294967295 and reads as 1. Floats are scaled and shifted but not divided.
    struct Case {
        int bitpix;
        const char *extra;
        double stored;
        double want;
    } cases[] = {
        {8, "", 255, 1.0},
        {8, "BSCALE  = 0.5", 200, 100.0 / 255},
        {32, "BZERO   = 2147483648", 2147483647, 1.0},
        {32, "", 1073741824, 1073741824.0 / 2147483647},
        {-32, "BZERO   = 0.25", 0.5, 0.75},
        {-64, "BSCALE  = 2.0E0", 0.125, 0.25},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bitpix);
        Fits f = Fits::image(k.bitpix, 1, 1);
        if (k.extra[0]) f.card(k.extra);
        // The stored number must be written in the type the header declares, or the data would
        // have the wrong size and meaning.
        if (k.bitpix == 8)
            f.u8((int)k.stored);
        else if (k.bitpix == 32)
            f.i32((int64_t)k.stored);
        else if (k.bitpix == -32)
            f.f32((float)k.stored);
        else
            f.f64(k.stored);
        int code = -1;
        PIPE_IMAGE *img = read(f.write("b.fits"), &code);
        ASSERT_NE(img, nullptr) << code;
        EXPECT_NEAR(img->rgb[0], k.want, 1e-6);
        pipe_image_free(&img);
    }
}

TEST(FitsRead, Row_order_and_three_planes)
{
    for (bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        // The image is one pixel wide and two high, so each plane holds just two bytes: 10 and 20
        // are red, 30 and 40 green, 50 and 60 blue.
        Fits f = Fits::image(8, 1, 2, 3);
        if (top_down) f.card("ROWORDER= 'TOP-DOWN'");
        /* planes R, G, B; file rows 0 then 1 */
        for (int v : {10, 20, 30, 40, 50, 60}) f.u8(v);
        int code = -1;
        PIPE_IMAGE *img = read(f.write("rgb.fits"), &code);
        ASSERT_NE(img, nullptr);
        int top = top_down ? 0 : 1; /* image row of file row 0 */
        EXPECT_NEAR(img->rgb[top * 3 + 0], 10 / 255.0, 1e-6);
        EXPECT_NEAR(img->rgb[top * 3 + 1], 30 / 255.0, 1e-6);
        EXPECT_NEAR(img->rgb[top * 3 + 2], 50 / 255.0, 1e-6);
        // The second byte of the blue plane belongs to the other row, so the order of the rows and
        // of the planes are both pinned down.
        EXPECT_NEAR(img->rgb[(1 - top) * 3 + 2], 60 / 255.0, 1e-6);
        pipe_image_free(&img);
    }
}

TEST(FitsRead, Float_data_on_a_large_scale_come_down_to_one)
{
    // Float data are divided only if most values are above 1. In the first case three of four are,
    // and the maximum of 60000 is within 65535 * 1.01, so 65535 is the divisor. In the last case
    // only two of four are, which is not most, so nothing changes.
    struct Case {
        std::vector<float> values;
        float divisor;
    } cases[] = {
        {{1000, 60000, 2, 0.5}, 65535.0f},    /* mostly 1..60000: by 65535 */
        {{100000, 5, 3, 0.25}, 100000.0f},    /* max beyond 65535 x 1.01: by max */
        {{0.5, 0.25, 2, 0.125}, 1.0f},        /* mostly below 1: unchanged */
        {{0.5, 2, 3, NAN}, 1.0f},             /* a NaN reads 0 and counts not above 1 */
    };
    for (const Case &k : cases) {
        Fits f = Fits::image(-32, 4, 1);
        for (float v : k.values) f.f32(v);
        int code = -1;
        PIPE_IMAGE *img = read(f.write("f.fits"), &code);
        ASSERT_NE(img, nullptr);
        for (int x = 0; x < 4; x++) {
            float want = std::isnan(k.values[x]) ? 0.0f : k.values[x] / k.divisor;
            // The tolerance grows with the expected value, as a float's precision is relative.
            EXPECT_NEAR(img->rgb[x * 3 + 1], want, 1e-6 * std::max(1.0f, want)) << x;
        }
        pipe_image_free(&img);
    }
}

TEST(FitsRead, Broken_headers_and_layouts_give_their_codes_and_messages)
{
    struct Case {
        const char *name;
        Fits file;
        int code;
        const char *message;
    };
    Fits not_simple = Fits::image(8, 1, 1);
    // image() always puts SIMPLE first, so index 0 is the card to replace.
    not_simple.cards[0] = "SIMPLE  =                    F";
    Fits bitpix64 = Fits::image(64, 1, 1);
    Fits four_planes = Fits::image(8, 1, 1, 4);
    Fits wide = Fits::image(8, 70000, 1);
    Fits no_axes = Fits::image(8, 1, 1);
    // For an image of two axes the last card is NAXIS2, so this takes away the height.
    no_axes.cards.pop_back();
    Case cases[] = {
        {"notsimple", not_simple, 3, nullptr},
        {"bitpix64", bitpix64, 4, "FITS: BITPIX 64 is not one this reader knows"},
        {"planes4", four_planes, 4, "FITS: 3 axes, 4 planes: only a grey or an RGB image is read"},
        {"wide", wide, 3, nullptr},
        {"noheight", no_axes, 3, nullptr},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        // One data byte is added to each file; the refusals come from the header, so it does not
        // matter that the declared sizes differ.
        k.file.u8(1);
        LogCapture log;
        int code = -1;
        EXPECT_EQ(read(k.file.write(std::string(k.name) + ".fits"), &code), nullptr);
        // A header that does not describe a usable image gives 3, a well-formed one with a layout
        // the reader does not take gives 4 and a message that says which.
        EXPECT_EQ(code, k.code);
        if (k.message) {
            EXPECT_TRUE(log.has_message(k.message)) << log.text();
        }
    }
}

TEST(FitsRead, Truncated_files_give_their_codes)
{
    int code = -1;
    Fits f = Fits::image(16, 4, 4);
    for (int i = 0; i < 16; i++) f.i16(i);
    std::string whole = f.bytes();

    /* data cut in the middle: checked against the declared size, nothing read */
    std::string path = test_home() + "/short.fits";
    // The header declares 4 * 4 * 2 = 32 data bytes, and only 10 of them are left after the header
    // block.
    ASSERT_TRUE(test_write_file(path, whole.substr(0, 2880 + 10)));
    LogCapture log;
    EXPECT_EQ(read(path, &code), nullptr);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(log.has_message(path + ": the FITS data stop short")) << log.text();

    /* inside the first header block: not a FITS file */
    ASSERT_TRUE(test_write_file(path, whole.substr(0, 1000)));
    EXPECT_EQ(read(path, &code), nullptr);
    EXPECT_EQ(code, 3);

    /* a later header block cut short: a read failure */
    Fits g = Fits::image(8, 1, 1);
    // With the five image cards and END this makes 46 cards, or 3680 bytes, which need two header
    // blocks. The data byte adds a third block, as the size check confirms.
    for (int i = 0; i < 40; i++) g.card("COMMENT padding card");
    g.u8(1);
    std::string two = g.bytes();
    ASSERT_EQ(two.size(), 2 * 2880u + 2880u);
    // The first block is whole and has no END, so the reader must go on to the second, of which
    // only 100 bytes are there. That is why the code is 2 here and 3 above, where even the first
    // block was cut.
    ASSERT_TRUE(test_write_file(path, two.substr(0, 2880 + 100)));
    EXPECT_EQ(read(path, &code), nullptr);
    EXPECT_EQ(code, 2);

    /* a header without END for many blocks */
    Fits h = Fits::image(8, 1, 1);
    // There are no data either, so the file ends after one block and the search for END runs into
    // the end of the file.
    ASSERT_TRUE(test_write_file(path, h.bytes(false)));
    EXPECT_EQ(read(path, &code), nullptr);
    EXPECT_EQ(code, 2);

    EXPECT_EQ(read(test_home() + "/none.fits", &code), nullptr);
    EXPECT_EQ(code, 2);
}

TEST(FitsRead, Size_comes_from_the_header_alone)
{
    Fits f = Fits::image(-32, 640, 480);
    std::string path = test_home() + "/size.fits";
    // The size call must succeed on a file whose pixels are missing, so it may not apply the check
    // of the data length that reading does.
    ASSERT_TRUE(test_write_file(path, f.bytes(true, false))); /* no data at all */
    int w = 0, h = 0;
    EXPECT_EQ(img_fits_size(path.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // A caller that wants only the height may pass NULL for the width. A NULL path, in contrast,
    // gives 1, and a file that cannot be opened 2.
    EXPECT_EQ(img_open_size(path.c_str(), nullptr, &h), 0);
    EXPECT_EQ(img_fits_size(nullptr, &w, &h), 1);
    EXPECT_EQ(img_fits_size((test_home() + "/nothing.fits").c_str(), &w, &h), 2);
}

// ---- writing ----

TEST(FitsWrite, Stack_result_header_is_exact_and_reads_back)
{
    PIPE_IMAGE *img = pipe_image_new(3, 2);
    ASSERT_NE(img, nullptr);
    // The single 1.75 must survive both ways: the writer may not clip it, and the reader leaves
    // the data undivided because most of the values are not above 1.
    for (int i = 0; i < 18; i++) img->rgb[i] = (i == 4) ? 1.75f : i * 0.05f; /* one value above 1 */
    FITS_META meta = {};
    meta.exposure = 30.5;
    meta.date_obs = 1710018902; /* 2024-03-09T21:15:02Z */
    // The quotes and the tab would spoil a FITS string, so each is expected as a blank in the
    // INSTRUME card further down.
    snprintf(meta.camera_name, sizeof(meta.camera_name), "ZWO 'ASI'\t294MC");
    meta.stack_count = 12;
    std::string path = test_home() + "/stack.fits";
    ASSERT_EQ(img_fits_write(img, path.c_str(), &meta), 0);

    std::string bytes = test_read_file(path);
    ASSERT_EQ(bytes.size(), 2880u * 2); /* one header block, 72 data bytes padded */
    const char *want[] = {
        "SIMPLE  =                    T / conforms to FITS standard",
        "BITPIX  =                  -32 / IEEE single precision float",
        "NAXIS   =                    3 / red, green and blue planes",
        "NAXIS1  =                    3 / width",
        "NAXIS2  =                    2 / height",
        "NAXIS3  =                    3 / planes",
        "EXTEND  =                    T",
        "ROWORDER= 'BOTTOM-UP'          / first row is the bottom of the image",
        "SWCREATE= 'Veltrano 0.23.9'",
        "EXPTIME =            30.500000 / seconds, one frame",
        "DATE-OBS= '2024-03-09T21:15:02' / UTC",
        "INSTRUME= 'ZWO  ASI  294MC'",
        "STACKCNT=                   12 / frames stacked",
        "END",
    };
    // Every card is compared over its full 80 characters, trailing blanks included, at its exact
    // place; moving a card or changing one letter fails the test.
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++)
        EXPECT_EQ(bytes.substr(i * 80, 80), (want[i] + std::string(80, ' ')).substr(0, 80)) << i;
    // The 14 cards take 1120 bytes; the rest of the header block must be blanks, while the data
    // block is filled up with zeros.
    EXPECT_EQ(bytes.substr(14 * 80, 2880 - 14 * 80), std::string(2880 - 14 * 80, ' '));
    /* first data value: red of the bottom-left pixel (row 1, x 0) = index 9 */
    uint32_t u = ((uint8_t)bytes[2880] << 24) | ((uint8_t)bytes[2881] << 16) | ((uint8_t)bytes[2882] << 8) |
                 (uint8_t)bytes[2883];
    float first;
    memcpy(&first, &u, 4);
    // Exact equality is right here, as the float's bits are stored without any arithmetic.
    EXPECT_EQ(first, img->rgb[9]);
    EXPECT_EQ(bytes.substr(2880 + 72), std::string(2880 - 72, '\0'));

    int code = -1;
    PIPE_IMAGE *back = img_fits_read(path.c_str(), &code);
    ASSERT_NE(back, nullptr);
    // The rows are written from the bottom up and turned again on reading, so the image must come
    // back in its old order and bit for bit.
    for (int i = 0; i < 18; i++) EXPECT_EQ(back->rgb[i], img->rgb[i]) << i;
    pipe_image_free(&back);
    pipe_image_free(&img);
}

TEST(FitsWrite, Refusals_and_unwritable_paths)
{
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    EXPECT_EQ(img_fits_write(nullptr, "/tmp/x.fits", nullptr), 1);
    EXPECT_EQ(img_fits_write(img, nullptr, nullptr), 1);
    std::string bad = test_home() + "/no/such/dir/a.fits";
    LogCapture log;
    // The facts are optional: with NULL for them the call gets as far as opening the file and
    // fails there with 2, while a missing image or path gives 1.
    EXPECT_EQ(img_fits_write(img, bad.c_str(), nullptr), 2);
    EXPECT_TRUE(log.has_message("cannot open " + bad + " for writing")) << log.text();
    float v = 1.0f;
    EXPECT_EQ(img_fits_write_plane(&v, 1, 1, bad.c_str(), nullptr, 0), 2);
    // A count of 2 without a card list is a bad argument, but in the call before NULL with a count
    // of 0 was accepted. A width of 0 is refused as well.
    EXPECT_EQ(img_fits_write_plane(&v, 1, 1, "/tmp/x.fits", nullptr, 2), 1);
    EXPECT_EQ(img_fits_write_plane(&v, 0, 1, "/tmp/x.fits", nullptr, 0), 1);
    pipe_image_free(&img);

    /* NULL entries of the card list are skipped */
    const char *cards[] = {"FIRST   = 1", nullptr, "SECOND  = 2"};
    std::string path = test_home() + "/skip.fits";
    ASSERT_EQ(img_fits_write_plane(&v, 1, 1, path.c_str(), cards, 3), 0);
    FITS_PLANE p;
    ASSERT_EQ(img_fits_read_header(path.c_str(), &p), 0);
    // Eight cards of the writer's own, the two that are not NULL, and END make 11. The skipped
    // entry leaves no gap, so the second text stands at index 9, right after the first at index 8.
    EXPECT_EQ(p.card_count, 11u);
    EXPECT_EQ(std::string(p.cards + 9 * 80, 11), "SECOND  = 2");
    img_fits_plane_free(&p);
}

TEST(FitsWrite, One_plane_with_cards_reads_back_top_down)
{
    // The negative value and the 70000 show that a plane is stored and read as it is, without
    // clipping and without bringing it down to 0..1.
    std::vector<float> plane = {1.5f, -2.0f, 3.25f, 70000.0f, 0.0f, 6.0f}; /* 3 x 2 */
    // With the writer's eight cards and END, 27 extra cards fill one block of 36 exactly, and 28
    // are the first to need a second block.
    for (size_t extra : {27u, 28u, 30u}) {
        SCOPED_TRACE(extra);
        std::vector<std::string> texts;
        std::vector<const char *> cards;
        for (size_t i = 0; i < extra; i++) {
            char c[81];
            img_fits_card_number(c, ("KEY" + std::to_string(i)).c_str(), (double)i, "");
            texts.push_back(c);
        }
        // The pointers are taken only once all texts are in place, because a growing vector moves
        // its strings and would leave earlier pointers dangling.
        for (auto &t : texts) cards.push_back(t.c_str());
        std::string path = test_home() + "/plane.fits";
        ASSERT_EQ(img_fits_write_plane(plane.data(), 3, 2, path.c_str(), cards.data(), cards.size()), 0);
        // This is extra + 9 cards divided by 36 and rounded up: 27 gives 71 / 36 = 1, 28 gives 72
        // / 36 = 2.
        size_t blocks = (extra + 44) / 36;
        EXPECT_EQ(test_read_file(path).size(), (blocks + 1) * 2880u);
        EXPECT_EQ(test_read_file(path).substr(6 * 80, 80),
                  std::string("ROWORDER= 'TOP-DOWN'           / first row is the top of the image") +
                      std::string(80 - 66, ' '));

        FITS_PLANE p;
        ASSERT_EQ(img_fits_read_plane(path.c_str(), &p), 0);
        EXPECT_EQ(p.width, 3u);
        EXPECT_EQ(p.height, 2u);
        EXPECT_EQ(p.bottom_up, 0u);
        EXPECT_EQ(p.card_count, 8 + extra + 1);
        for (int i = 0; i < 6; i++) EXPECT_EQ(p.v[i], plane[i]) << i;
        char value[81];
        EXPECT_EQ(img_fits_card_find(&p, "KEY7", value, sizeof(value)), 1);
        EXPECT_STREQ(value, "7");
        img_fits_plane_free(&p);
        // The free clears the pointer as well, so the struct can be used again in the next round.
        EXPECT_EQ(p.v, nullptr);
    }
}

TEST(FitsPlane, Bottom_up_planes_turn_and_three_plane_files_are_refused)
{
    Fits f = Fits::image(16, 1, 2);
    f.card("BZERO   = 32768");
    // With BZERO 32768 the two samples are the counts 5 and 9. They come back as 9.0 and 5.0:
    // turned to start at the top, and not divided by 65535 as in img_fits_read.
    f.i16(-32768 + 5); /* bottom row */
    f.i16(-32768 + 9); /* top row */
    FITS_PLANE p;
    ASSERT_EQ(img_fits_read_plane(f.write("bu.fits").c_str(), &p), 0);
    EXPECT_EQ(p.bottom_up, 1u);
    EXPECT_EQ(p.v[0], 9.0f);
    EXPECT_EQ(p.v[1], 5.0f);
    img_fits_plane_free(&p);

    Fits rgb = Fits::image(8, 1, 1, 3);
    rgb.u8(0);
    std::string path = rgb.write("rgb3.fits");
    LogCapture log;
    // The file is sound but has the wrong number of planes, hence 4. The cards are NULL after the
    // failure, so there is nothing to free.
    EXPECT_EQ(img_fits_read_header(path.c_str(), &p), 4);
    EXPECT_TRUE(log.has_message(path + ": 3 planes, one was expected")) << log.text();
    EXPECT_EQ(p.cards, nullptr);
    EXPECT_EQ(img_fits_read_plane(nullptr, &p), 1);
}

TEST(FitsCards, Lookup_and_formatters)
{
    Fits f = Fits::image(8, 1, 1);
    // This longer keyword comes before the real one, so a lookup that compared only the first
    // seven letters would return 5 and not 12.5.
    f.card("EXPTIMES= 5");
    f.card("EXPTIME =                 12.5 / seconds");
    // A doubled quote inside a FITS string stands for one quote, and blanks at its end do not
    // count, so the value reads O'Neil.
    f.card("OBJECT  = 'O''Neil  '           / quoted");
    f.card("HISTORY EXPTIME = 99");
    f.u8(0);
    FITS_PLANE p;
    ASSERT_EQ(img_fits_read_header(f.write("cards.fits").c_str(), &p), 0);
    // Reading the header alone leaves the pixel pointer NULL; the cards still have to be freed.
    EXPECT_EQ(p.v, nullptr);
    char value[81] = "x";
    EXPECT_EQ(img_fits_card_find(&p, "EXPTIME", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "12.5");
    EXPECT_EQ(img_fits_card_find(&p, "OBJECT", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "O'Neil");
    // Keywords have at most eight characters. This one has nine and must not be cut to match
    // EXPTIMES. The failed lookup also empties the buffer, which still held the last value.
    EXPECT_EQ(img_fits_card_find(&p, "EXPTIMESX", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "");
    // HISTORY is in the file, but its card holds free text and not a value, even though the text
    // looks like an assignment.
    EXPECT_EQ(img_fits_card_find(&p, "HISTORY", value, sizeof(value)), 0);
    EXPECT_EQ(img_fits_card_find(&p, "", value, sizeof(value)), 0);
    img_fits_plane_free(&p);

    char card[81];
    img_fits_card_string(card, "OBSERVER", "O'Neil", "");
    // The quote is turned into a blank and not doubled, and the text is padded to eight
    // characters. An empty or a NULL comment leaves out the slash.
    EXPECT_STREQ(card, "OBSERVER= 'O Neil  '");
    img_fits_card_string(card, "OBJECT", "M31", "target");
    EXPECT_STREQ(card, "OBJECT  = 'M31     ' / target");
    img_fits_card_number(card, "GAIN", 120.0, nullptr);
    EXPECT_STREQ(card, "GAIN    =                  120");
    img_fits_card_number(card, "LONGKEYWORD", 0.1234567890123, std::string(60, 'c').c_str());
    // The keyword is cut to eight characters, the number to nine digits, and the comment to what
    // still fits: 30 characters for keyword and value, 3 for the slash and its blanks, and 47 for
    // the comment make 80.
    EXPECT_EQ(std::string(card), "LONGKEYW=          0.123456789 / " + std::string(47, 'c'));
}

// ---- Bayer mosaics ----

std::string mosaic_file(const std::string &name, const char *pattern, int h, bool top_down,
                        const std::vector<std::string> &extra = {})
{
    Fits f = Fits::image(16, 2, h);
    f.card("BZERO   = 32768");
    if (pattern) f.card(std::string("BAYERPAT= '") + pattern + "'");
    if (top_down) f.card("ROWORDER= 'TOP-DOWN'");
    for (const std::string &c : extra) f.card(c);
    // With BZERO 32768 sample i is the count i * 1000, so each value tells where in the file it
    // was stored.
    for (int i = 0; i < 2 * h; i++) f.i16(i * 1000 - 32768);
    return f.write(name);
}

TEST(FitsMosaic, Pattern_and_row_order_give_the_phase)
{
    struct Case {
        const char *pattern;
        int height;
        bool top_down;
        std::vector<std::string> extra;
        // The shifts say where the pattern has its red sample: GRBG has it in column 1, GBRG in
        // row 1, BGGR in both. The offset cards add to this and only their parity counts, so an
        // offset of 3 acts like 1.
        uint32_t row_shift, col_shift;
    } cases[] = {
        {"RGGB", 4, true, {}, 0, 0},
        {"rggb", 4, true, {}, 0, 0},
        {"GRBG", 4, true, {}, 0, 1},
        {"GBRG", 3, true, {}, 1, 0},
        {"GBRG", 4, true, {}, 1, 0},
        {"GBRG", 4, false, {}, 0, 0}, /* 1 + 3 is even */
        {"GBRG", 3, false, {}, 1, 0}, /* 1 + 2 is odd */
        {"BGGR", 4, true, {}, 1, 1},
        {"RGGB", 4, true, {"XBAYROFF= 1"}, 0, 1},
        {"RGGB", 4, true, {"XBAYROFF= 3", "YBAYROFF= 1"}, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.pattern) + " h" + std::to_string(k.height) + (k.top_down ? " td" : " bu"));
        std::string path = mosaic_file("m.fits", k.pattern, k.height, k.top_down, k.extra);
        EXPECT_EQ(img_fits_is_mosaic(path.c_str()), 1);
        int code = -1;
        RAW_IMAGE *raw = img_fits_read_mosaic(path.c_str(), &code);
        ASSERT_NE(raw, nullptr) << code;
        EXPECT_EQ(raw->row_shift, k.row_shift);
        EXPECT_EQ(raw->col_shift, k.col_shift);
        // The filter word is the same for every pattern; only the two shifts tell them apart, so
        // code that uses it must apply them too.
        EXPECT_EQ(raw->filters, 0x94949494u);
        EXPECT_STREQ(raw->cfa_letters, "RGBG");
        EXPECT_EQ(raw->developed, 0u);
        raw_image_free(&raw);
    }
}

TEST(FitsMosaic, Bad_patterns_are_no_mosaic)
{
    // A name must be one of the four known layouts in full; RGBG has the right letters and length
    // but is none of them. The cast gives the null entry the same type as the texts, without which
    // the list's type could not be deduced.
    for (const char *pattern : {"RGB", "RGGBX", "RGBG", (const char *)nullptr}) {
        SCOPED_TRACE(pattern ? pattern : "none");
        std::string path = mosaic_file("bad.fits", pattern, 2, true);
        EXPECT_EQ(img_fits_is_mosaic(path.c_str()), 0);
        int code = -1;
        EXPECT_EQ(img_fits_read_mosaic(path.c_str(), &code), nullptr);
        EXPECT_EQ(code, 4);
    }
    EXPECT_EQ(img_fits_is_mosaic(nullptr), 0);
    EXPECT_EQ(img_fits_is_mosaic((test_home() + "/none.fits").c_str()), 0);
}

TEST(FitsMosaic, Counts_white_level_and_facts)
{
    /* unsigned 16-bit counts stay as they are, bottom-up turned top-down */
    std::string path = mosaic_file("u16.fits", "RGGB", 2, false,
                                   {"EXPOSURE= 120", "INSTRUME= 'ZWO ASI2600MC'",
                                    "DATE-OBS= '2024-03-09T21:15:02.5'"});
    int code = -1;
    /* DATE-OBS is UTC: the capture time is the clock it shows in the zone,
     * nine hours later in Japan */
    setenv("TZ", "JST-9", 1);
    tzset();
    RAW_IMAGE *raw = img_fits_read_mosaic(path.c_str(), &code);
    ASSERT_NE(raw, nullptr);
    // The clock in Japan is nine hours ahead, so 32400 seconds are added to the UTC time. The half
    // second in the card is dropped.
    EXPECT_EQ(raw->capture_time, 1710018902 + 9 * 3600);
    raw_image_free(&raw);
    // The zone goes back to UTC before the second read, which then expects the time of the card
    // without a shift.
    setenv("TZ", "UTC0", 1);
    tzset();
    raw = img_fits_read_mosaic(path.c_str(), &code);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->width, 2u);
    EXPECT_EQ(raw->height, 2u);
    // The file rows are 0, 1000 and 2000, 3000. Turned to start at the top they become 2000, 3000,
    // 0, 1000, so index 0 holds 2000 and index 3 holds 1000.
    EXPECT_EQ(raw->bayer[0], 2000); /* file row 1 is the top */
    EXPECT_EQ(raw->bayer[3], 1000);
    // The white level is the top of the 16-bit range and not the largest count in the file, which
    // is only 3000.
    EXPECT_EQ(raw->white, 65535.0f);
    EXPECT_EQ(raw->black[0], 0.0f);
    EXPECT_EQ(raw->cam_mul[3], 1.0f);
    EXPECT_EQ(raw->rgb_cam[1][1], 1.0f);
    EXPECT_EQ(raw->shutter, 120.0f);
    // The whole instrument name goes into the model; it is not split, so the make stays empty.
    EXPECT_STREQ(raw->model, "ZWO ASI2600MC");
    EXPECT_STREQ(raw->make, "");
    EXPECT_EQ(raw->capture_time, 1710018902);
    EXPECT_STREQ(raw->file_name, "u16.fits");
    raw_image_free(&raw);

    struct Case {
        int bitpix;
        std::vector<float> values; /* 2 x 1 */
        // In the first case 0.5 * 65535 = 32767.5 is rounded up to 32768. The 8-bit counts are not
        // stretched; their white level is 255 instead.
        uint16_t want[2];
        float white;
    } cases[] = {
        {-32, {0.5f, 1.0f}, {32768, 65535}, 65535.0f},   /* 0..1 spread over 0..65535 */
        {-32, {4000.4f, -3.0f}, {4000, 0}, 65535.0f},    /* counts kept, negatives 0 */
        {-32, {70000.0f, 2.5f}, {65535, 3}, 65535.0f},   /* clipped; halves up */
        {8, {200, 0}, {200, 0}, 255.0f},
    };
    for (const Case &k : cases) {
        Fits f = Fits::image(k.bitpix, 2, 1);
        f.card("BAYERPAT= 'RGGB'");
        for (float v : k.values) {
            if (k.bitpix == 8)
                f.u8((int)v);
            else
                f.f32(v);
        }
        raw = img_fits_read_mosaic(f.write("k.fits").c_str(), &code);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->bayer[0], k.want[0]);
        EXPECT_EQ(raw->bayer[1], k.want[1]);
        EXPECT_EQ(raw->white, k.white);
        // These files have no DATE-OBS card, and an unknown time is 0.
        EXPECT_EQ(raw->capture_time, 0);
        raw_image_free(&raw);
    }
}

/* Whole 16-bit counts are read straight into the sensor plane; they must
 * be the counts the float reader's physical values round to, whatever the
 * offset, the row order and the width, and data that are not whole counts
 * go through the float reader. */
TEST(FitsMosaic, Sixteen_bit_counts_equal_the_rounded_physical_values)
{
    struct Case {
        const char *bzero, *bscale; /* NULL: no card */
        bool top_down;
        int w, h;
        // Direct reading needs a whole BZERO and a BSCALE of 1, however they are written: 32768.0
        // and 3.2768D4 qualify, while 100.5 or a BSCALE of 2 does not.
        bool direct; /* read straight as counts */
    } cases[] = {
        {"32768", NULL, true, 3, 3, true},
        {"32768.0", "1.0", false, 3, 3, true},
        {"3.2768D4", "1", false, 5, 4, true},
        {NULL, NULL, false, 3, 5, true},      /* signed: negatives clamp to 0 */
        {"-1000", NULL, true, 1, 2, true},
        {"40000", NULL, false, 3, 1, true},   /* beyond 65535 clamps */
        {"1E9", NULL, true, 2, 2, true},      /* far offsets clamp alike */
        {"-1E9", NULL, false, 2, 2, true},
        {"100.5", NULL, true, 3, 3, false},   /* not whole: floats, rounded */
        {"32768", "2", false, 3, 3, false},
        {"0", "0.5", true, 2, 3, false},
        /* big enough to be read in several chunks of rows, the last one short */
        {"32768", NULL, false, 300, 1001, true},
        {"-7", NULL, true, 301, 1001, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.bzero ? k.bzero : "-") + " " + (k.bscale ? k.bscale : "-") + " " +
                     std::to_string(k.w) + "x" + std::to_string(k.h) + (k.top_down ? " td" : " bu"));
        Fits f = Fits::image(16, k.w, k.h);
        if (k.bzero) f.card(std::string("BZERO   = ") + k.bzero);
        if (k.bscale) f.card(std::string("BSCALE  = ") + k.bscale);
        f.card("BAYERPAT= 'GRBG'");
        if (k.top_down) f.card("ROWORDER= 'TOP-DOWN'");
        // The values sit at the ends of the range, around zero and around a byte boundary, where
        // mistakes in sign, byte order or clamping show.
        const int stored[] = {-32768, -32767, -1, 0, 1, 255, 256, 7231, 32767, -12345, 20000, -20000};
        // The i / 7 shifts the sequence by one more step every seven samples. Without it, rows of
        // 300 samples would all be alike, as 300 is a multiple of 12, and a row in the wrong place
        // would go unseen.
        for (int i = 0; i < k.w * k.h; i++) f.i16(stored[(i + i / 7) % 12]);
        const std::string path = f.write("counts.fits");

        FITS_PLANE plane;
        // The float reader's plane is the yardstick: both the counts and the mosaic are compared
        // with it below, sample by sample.
        ASSERT_EQ(img_fits_read_plane(path.c_str(), &plane), 0);
        FITS_PLANE header;
        uint16_t *counts = NULL;
        ASSERT_EQ(img_fits_read_counts(path.c_str(), &header, &counts), 0);
        // Data that cannot be read directly are no error: the call still returns 0, and a NULL in
        // counts tells the caller to take the float reader.
        EXPECT_EQ(counts != NULL, k.direct);
        EXPECT_EQ(header.v, nullptr);
        EXPECT_EQ(header.width, (uint32_t)k.w);
        EXPECT_EQ(header.bottom_up, k.top_down ? 0u : 1u);
        int code = -1;
        RAW_IMAGE *raw = img_fits_read_mosaic(path.c_str(), &code);
        ASSERT_NE(raw, nullptr) << code;
        for (size_t i = 0; i < (size_t)k.w * k.h; i++) {
            const double v = plane.v[i];
            // Halves round up and the ends are clamped. With a BSCALE of 0.5 a stored 255 is 127.5
            // and becomes 128; with a BZERO of 40000 a stored 32767 is 72767 and becomes 65535.
            const uint16_t want = v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (uint16_t)floor(v + 0.5);
            EXPECT_EQ(raw->bayer[i], want) << i;
            if (counts) {
                EXPECT_EQ(counts[i], want) << i;
            }
        }
        EXPECT_EQ(raw->col_shift, 1u);
        // GRBG has red in its first row. Starting from the bottom moves the phase by h - 1 rows,
        // which changes it only if the height is even.
        EXPECT_EQ(raw->row_shift, k.top_down || k.h % 2 == 1 ? 0u : 1u);
        // The counts belong to the caller and are released with plain free, apart from the header,
        // which has its own call.
        free(counts);
        img_fits_plane_free(&header);
        img_fits_plane_free(&plane);
        raw_image_free(&raw);
    }
}

TEST(FitsMosaic, Cut_sixteen_bit_counts_are_refused)
{
    Fits f = Fits::image(16, 4, 4);
    f.card("BZERO   = 32768");
    f.card("BAYERPAT= 'RGGB'");
    for (int i = 0; i < 16; i++) f.i16(i);
    const std::string whole = f.bytes(), path = test_home() + "/cut.fits";
    // The data need 32 bytes, so the first cut lacks only the last one and the second has none at
    // all; both must be refused.
    for (size_t keep : {(size_t)2880 + 31, (size_t)2880}) {
        SCOPED_TRACE(keep);
        ASSERT_TRUE(test_write_file(path, whole.substr(0, keep)));
        LogCapture log;
        int code = -1;
        EXPECT_EQ(img_fits_read_mosaic(path.c_str(), &code), nullptr);
        EXPECT_EQ(code, 2);
        EXPECT_TRUE(log.has_message(path + ": the FITS data stop short")) << log.text();
        FITS_PLANE plane;
        // The pointer starts as an address that is not NULL, so the check below proves that a
        // failed call clears it. It is never read through.
        uint16_t *counts = (uint16_t *)&plane;
        EXPECT_EQ(img_fits_read_counts(path.c_str(), &plane, &counts), 2);
        EXPECT_EQ(counts, nullptr);
        EXPECT_EQ(plane.cards, nullptr);
    }
    FITS_PLANE plane;
    // The path still names the cut file, which would give 2, so the 1 shows that the missing
    // result pointer is noticed before the data are.
    EXPECT_EQ(img_fits_read_counts(path.c_str(), &plane, NULL), 1);
}

} // namespace
