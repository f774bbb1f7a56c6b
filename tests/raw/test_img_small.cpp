/* Pictures of any size cost memory in proportion to what is made of them:
 * headers that declare more pixels than the cap or than the file could
 * hold are refused in words by every path before anything is allocated;
 * thumbnails and reduced opens of JPEG, PNG, TIFF, WebP, BMP, TGA and PCX
 * are read straight to their size and match the whole picture reduced;
 * TIFF strip tables are read only as far as the picture's strips; damaged JPEGs
 * are refused as damaged and handed to no other loader. Peak memory is
 * measured from the process's own high-water mark, reset before each
 * measure. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <jpeglib.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <webp/encode.h>
#include <zlib.h>

#include "display_test.h"
#include "image_builder.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

class ImgSmall : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }
};

// ---- memory ----

long status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, NULL, 10);
    fclose(f);
    return kb;
}

/* How far the peak resident memory rose above the memory at the start
 * while fn ran, in MB. */
double peak_growth_mb(const std::function<void()> &fn)
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    EXPECT_NE(f, nullptr);
    if (f) {
        fputs("5", f); /* the high-water mark back to what is resident now */
        fclose(f);
    }
    const long start = status_kb("VmRSS");
    fn();
    return (double)(status_kb("VmHWM") - start) / 1024.0;
}

// ---- fixtures ----

struct Pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

Pixels read_bitmap(ALLEGRO_BITMAP *b)
{
    Pixels p;
    p.w = al_get_bitmap_width(b);
    p.h = al_get_bitmap_height(b);
    p.rgba.resize((size_t)p.w * p.h * 4);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!r) return p;
    for (int y = 0; y < p.h; y++)
        memcpy(&p.rgba[(size_t)y * p.w * 4], (uint8_t *)r->data + (ptrdiff_t)y * r->pitch, (size_t)p.w * 4);
    al_unlock_bitmap(b);
    return p;
}

/* A JPEG of w x h written by libjpeg, with comps components of that
 * colour space, each row filled by fill(y, row). */
template <typename F>
std::string write_jpeg_rows(const std::string &name, int w, int h, int comps, J_COLOR_SPACE space, F fill)
{
    const std::string path = test_home() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = comps;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)w * comps);
    while (c.next_scanline < c.image_height) {
        fill((int)c.next_scanline, row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
    return path;
}

/* The same from sample(x, y, component). */
template <typename F>
std::string write_jpeg(const std::string &name, int w, int h, int comps, J_COLOR_SPACE space, F sample)
{
    return write_jpeg_rows(name, w, h, comps, space, [&](int y, uint8_t *row) {
        for (int x = 0; x < w; x++)
            for (int k = 0; k < comps; k++) row[(size_t)x * comps + k] = (uint8_t)sample(x, y, k);
    });
}

/* A 16 x 16 JPEG whose frame header then says w x h. */
std::string jpeg_declaring(const std::string &name, uint32_t w, uint32_t h)
{
    const std::string path = write_jpeg(name, 16, 16, 1, JCS_GRAYSCALE, [](int, int, int) { return 128; });
    std::string bytes = test_read_file(path);
    const size_t sof = bytes.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    bytes[sof + 5] = (char)(h >> 8);
    bytes[sof + 6] = (char)h;
    bytes[sof + 7] = (char)(w >> 8);
    bytes[sof + 8] = (char)w;
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

/* The Adam7 passes: first row, first column, row step, column step. */
const int ADAM7[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                         {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

/* A PNG of w x h, bit depth and colour type, its samples sample(x, y, k)
 * (k counting the type's samples), plainly or Adam7 interlaced; extra
 * chunks (a palette, transparency) go before the data. */
template <typename F>
std::string png_bytes(uint32_t w, uint32_t h, int depth, int type, bool interlaced, F sample,
                      const std::string &extra = "")
{
    const int samples = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    auto rows_of = [&](int x0, int y0, int dx, int dy, std::string *raw) {
        for (uint32_t y = (uint32_t)y0; y < h; y += (uint32_t)dy) {
            std::vector<uint8_t> bits;
            uint32_t acc = 0;
            int used = 0;
            bool any = false;
            for (uint32_t x = (uint32_t)x0; x < w; x += (uint32_t)dx) {
                any = true;
                for (int k = 0; k < samples; k++) {
                    const uint32_t v = (uint32_t)sample(x, y, k);
                    if (depth == 16) {
                        bits.push_back((uint8_t)(v >> 8));
                        bits.push_back((uint8_t)v);
                    } else if (depth == 8) {
                        bits.push_back((uint8_t)v);
                    } else {
                        acc = (acc << depth) | (v & ((1u << depth) - 1));
                        used += depth;
                        if (used == 8) {
                            bits.push_back((uint8_t)acc);
                            acc = 0;
                            used = 0;
                        }
                    }
                }
            }
            if (!any) return; /* an empty pass has no rows */
            if (used) bits.push_back((uint8_t)(acc << (8 - used)));
            *raw += '\0';
            raw->append((const char *)bits.data(), bits.size());
        }
    };
    std::string raw;
    if (interlaced)
        for (const auto &p : ADAM7) rows_of(p[1], p[0], p[3], p[2], &raw);
    else
        rows_of(0, 0, 1, 1, &raw);
    const std::string ihdr = imgb::be32(w) + imgb::be32(h) + std::string{(char)depth, (char)type, 0, 0, (char)interlaced};
    return imgb::png_signature() + imgb::png_chunk("IHDR", ihdr) + extra +
           imgb::png_chunk("IDAT", imgb::zlib_compress(raw)) + imgb::png_chunk("IEND", "");
}

/* A file of size bytes beginning with head, the rest a hole: a file that
 * holds all a huge picture's bytes and costs no disk. */
std::string sparse_file(const std::string &name, const std::string &head, uint64_t size)
{
    const std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_write_file(path, head));
    EXPECT_EQ(truncate(path.c_str(), (off_t)size), 0);
    return path;
}

std::string le16s(uint32_t v)
{
    return std::string{(char)v, (char)(v >> 8)};
}

std::string fits_card(const std::string &text)
{
    return (text + std::string(80, ' ')).substr(0, 80);
}

// ---- refusals ----

/* A header declaring more than the cap, more than its file could hold,
 * or rows wider than its reader holds at once, is refused in those words
 * by the whole open, the reduced open and the thumbnail, and none of them
 * allocates for the picture. */
TEST_F(ImgSmall, HeadersDeclaringTooMuchAreRefusedInWordsByEveryPath)
{
    const std::string home = test_home();
    std::string png_cap = home + "/cap.png", png_short = home + "/short.png";
    /* a header and one row of data */
    auto png_head = [](uint32_t w, uint32_t h) {
        return imgb::png_signature() +
               imgb::png_chunk("IHDR", imgb::be32(w) + imgb::be32(h) + std::string{8, 2, 0, 0, 0}) +
               imgb::png_chunk("IDAT", imgb::zlib_compress(std::string((size_t)w * 3 + 1, 0))) +
               imgb::png_chunk("IEND", "");
    };
    ASSERT_TRUE(test_write_file(png_cap, png_head(40000, 40000)));
    /* 20000 rows of 60001 bytes need more than 1.16 MB of Deflate data */
    ASSERT_TRUE(test_write_file(png_short, png_head(20000, 20000)));
    auto bmp = [](int32_t w, int32_t h) {
        return "BM" + imgb::le32(54 + (uint32_t)w * 3) + imgb::le32(0) + imgb::le32(54) + imgb::le32(40) +
               imgb::le32((uint32_t)w) + imgb::le32((uint32_t)h) + le16s(1) + le16s(24) + imgb::le32(0) +
               std::string(20, '\0');
    };
    auto tga = [](uint32_t w, uint32_t h, int type) {
        return std::string{0, 0, (char)type, 0, 0, 0, 0, 0, 0, 0, 0, 0} + le16s(w) + le16s(h) +
               std::string{24, 0};
    };
    auto pcx = [](uint32_t w, uint32_t h) {
        std::string head(128, '\0');
        head[0] = 0x0a;
        head[1] = 5;
        head[2] = 1;
        head[3] = 8;
        head.replace(8, 4, le16s(w - 1) + le16s(h - 1));
        head[65] = 3;
        head.replace(66, 2, le16s(w));
        return head;
    };
    /* the VP8X chunk: its size, flags and reserved bytes, the canvas less one */
    std::string webp_head = std::string("\x0a\0\0\0", 4) + std::string(4, '\0');
    webp_head += std::string{(char)(29999 & 255), (char)((29999 >> 8) & 255), 0, (char)(29999 & 255),
                             (char)((29999 >> 8) & 255), 0};
    std::string fits_head;
    for (const char *c : {"SIMPLE  =                    T", "BITPIX  =                    8",
                          "NAXIS   =                    2", "NAXIS1  =                30000",
                          "NAXIS2  =                30000", "END"})
        fits_head += fits_card(c);
    fits_head.resize(2880, ' ');
    const std::string big_tiff_head = [] {
        /* 30000 x 30000 grey bytes in one strip right after the directory */
        std::string t = "II*" + std::string(1, '\0') + imgb::le32(8);
        const uint16_t n = 7;
        t += le16s(n);
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t v) {
            t += le16s(tag) + le16s(type) + imgb::le32(1) + (type == 3 ? le16s(v) + le16s(0) : imgb::le32(v));
        };
        entry(256, 4, 30000);
        entry(257, 4, 30000);
        entry(258, 3, 8);
        entry(262, 3, 1);
        entry(273, 4, 200);
        entry(278, 4, 30000);
        entry(279, 4, 900000000u);
        t += imgb::le32(0);
        t.resize(200, '\0');
        return t;
    }();

    /* rows its reader must hold whole, one pixel wider than it reads: a
     * PNG's (libpng reads no less) and a float TIFF's under the
     * floating-point predictor (a row's bytes in planes across the row) */
    const std::string png_wide = home + "/wide-row.png", tiff_wide = home + "/wide-row.tif";
    ASSERT_TRUE(test_write_file(png_wide, imgb::png_signature() +
                                              imgb::png_chunk("IHDR", imgb::be32(1000001) + imgb::be32(2) +
                                                                          std::string{8, 0, 0, 0, 0}) +
                                              imgb::png_chunk("IDAT", imgb::zlib_compress(std::string(2000004, 0))) +
                                              imgb::png_chunk("IEND", "")));
    {
        const std::string packed = imgb::zlib_compress(std::string(4000004, 0));
        imgb::TiffBuilder b;
        b.longs(0, 256, {1000001});
        b.longs(0, 257, {1});
        b.shorts(0, 258, {32});
        b.shorts(0, 259, {8});
        b.shorts(0, 262, {1});
        b.blob_pointer(0, 273, b.add_blob(packed));
        b.longs(0, 278, {1});
        b.longs(0, 279, {(uint32_t)packed.size()});
        b.shorts(0, 317, {3});
        b.shorts(0, 339, {3});
        ASSERT_TRUE(test_write_file(tiff_wide, b.build()));
    }
    /* chunks before the picture data declaring more than their file holds
     * (libpng only warned, then allocated and zeroed what they declared):
     * a 1 x 1 picture's tEXt chunk of 1946157093 bytes cut after 13 of
     * them, 54 bytes in all, and an eXIf chunk of 536871002 bytes */
    const std::string png_text = home + "/text-chunk.png", png_exif = home + "/exif-chunk.png";
    const std::string png_1x1 =
        imgb::png_signature() + imgb::png_chunk("IHDR", imgb::be32(1) + imgb::be32(1) + std::string{8, 2, 0, 0, 0});
    ASSERT_TRUE(
        test_write_file(png_text, png_1x1 + imgb::be32(1946157093) + "tEXt" + std::string("date:modify\0x", 13)));
    ASSERT_EQ(test_read_file(png_text).size(), 54u);
    ASSERT_TRUE(test_write_file(png_exif, png_1x1 + imgb::be32(536871002) + "eXIf" + "MM" + std::string(1, '\0') +
                                              "*" + std::string(96, '\0')));
    struct Case {
        std::string path;
        int code;
        std::string why;
    } cases[] = {
        {png_text, IMG_ERR_DAMAGED, "its tEXt chunk declares 1946157093 bytes, more than the 9 left in the file: it is "
                                    "damaged"},
        {png_exif, IMG_ERR_DAMAGED, "its eXIf chunk declares 536871002 bytes, more than the 96 left in the file: it is "
                                    "damaged"},
        {png_wide, IMG_ERR_TOO_LARGE, "each of its rows is 1000001 pixels, more than the 1000000 this program reads at once"},
        {tiff_wide, IMG_ERR_TOO_LARGE,
         "each of its rows is 1000001 pixels, more than the 1000000 this program reads at once"},
        {jpeg_declaring("frame-65000.jpg", 65000, 65000), IMG_ERR_TOO_LARGE,
         "the picture is 4225 megapixels, more than this program opens"},
        {jpeg_declaring("frame-20000.jpg", 20000, 20000), IMG_ERR_DAMAGED, ""},
        {png_cap, IMG_ERR_TOO_LARGE, "the picture is 1600 megapixels, more than this program opens"},
        {png_short, IMG_ERR_DAMAGED, ""},
        {home + "/cap.bmp", IMG_ERR_TOO_LARGE, "the picture is 900 megapixels, more than this program opens"},
        {home + "/short.bmp", IMG_ERR_DAMAGED, ""},
        {home + "/cap.tga", IMG_ERR_TOO_LARGE, "the picture is 4295 megapixels, more than this program opens"},
        {home + "/short.tga", IMG_ERR_DAMAGED, ""},
        {home + "/cap.pcx", IMG_ERR_TOO_LARGE, "the picture is 1311 megapixels, more than this program opens"},
        {home + "/short.pcx", IMG_ERR_DAMAGED, ""},
        {home + "/cap.webp", IMG_ERR_TOO_LARGE, "the picture is 900 megapixels, more than this program opens"},
        {sparse_file("cap.fits", fits_head, 2880ull + 900000000ull), IMG_ERR_TOO_LARGE,
         "the picture is 900 megapixels, more than this program opens"},
        {sparse_file("cap.tif", big_tiff_head, 200ull + 900000000ull), IMG_ERR_TOO_LARGE,
         "the picture is 900 megapixels, more than this program opens"},
    };
    ASSERT_TRUE(test_write_file(home + "/cap.bmp", bmp(30000, 30000)));
    ASSERT_TRUE(test_write_file(home + "/short.bmp", bmp(10000, -10000)));
    ASSERT_TRUE(test_write_file(home + "/cap.tga", tga(65535, 65535, 2)));
    ASSERT_TRUE(test_write_file(home + "/short.tga", tga(12000, 12000, 10) + std::string(1000, '\x7f')));
    ASSERT_TRUE(test_write_file(home + "/cap.pcx", pcx(65535, 20000)));
    ASSERT_TRUE(test_write_file(home + "/short.pcx", pcx(5000, 5000) + std::string(1000, '\xc1')));
    ASSERT_TRUE(test_write_file(home + "/cap.webp", "RIFF" + imgb::le32(22) + "WEBPVP8X" + webp_head));
    for (Case &c : cases) {
        SCOPED_TRACE(c.path);
        IMG_DECLARED d;
        ASSERT_EQ(img_declared(c.path.c_str(), img_kind_of_path(c.path.c_str()), &d), IMG_OK);
        if (c.why.empty())
            c.why = "the file holds " + std::to_string(d.file_bytes) + " bytes, too few for a picture of " +
                    std::to_string(d.width) + "x" + std::to_string(d.height) +
                    " pixels: it is damaged or incomplete";
        const double grew = peak_growth_mb([&] {
            LogCapture log;
            char why[256] = "x";
            int code = -1;
            PIPE_IMAGE *image = nullptr;
            EXPECT_EQ(img_open_why(c.path.c_str(), &image, &code, why, sizeof why), nullptr);
            EXPECT_EQ(code, c.code);
            EXPECT_STREQ(why, c.why.c_str());
            EXPECT_TRUE(log.has_message(c.path + ": " + c.why)) << log.text();

            char error[512] = "";
            EXPECT_EQ(img_open_preview(c.path.c_str(), &image, error, sizeof error), nullptr);
            const std::string name = c.path.substr(c.path.rfind('/') + 1);
            EXPECT_EQ(std::string(error), name + ": " + c.why);

            log.clear();
            ALLEGRO_BITMAP *thumb = raw_thumb_load(c.path.c_str(), 256, &code);
            EXPECT_EQ(thumb, nullptr);
            if (thumb) al_destroy_bitmap(thumb);
            EXPECT_EQ(code, RAW_ERR_READ);
            EXPECT_TRUE(log.has_message(c.path + ": " + c.why)) << log.text();
            EXPECT_TRUE(log.has_message(c.path + ": could not be decoded for a thumbnail")) << log.text();
            const IMG_KIND kind = img_kind_of_path(c.path.c_str());

            why[0] = 'x';
            EXPECT_EQ(img_open_reduced(c.path.c_str(), 256, &image, &code, why, sizeof why), nullptr);
            if (kind == IMG_KIND_FITS) {
                EXPECT_EQ(code, IMG_ERR_KIND) << "opened whole, where the check refuses it";
            } else {
                EXPECT_EQ(code, c.code);
                EXPECT_STREQ(why, c.why.c_str());
            }
            EXPECT_EQ(image, nullptr);
        });
        EXPECT_LT(grew, 32.0) << "MB while refusing";
    }
}

/* The declared size of every kind, read from the header alone. */
TEST_F(ImgSmall, DeclaredSizesComeFromTheHeader)
{
    const std::string home = test_home();
    const std::string gray = write_jpeg("size.jpg", 33, 17, 1, JCS_GRAYSCALE, [](int, int, int) { return 9; });
    ASSERT_TRUE(test_write_file(home + "/size.png",
                                png_bytes(21, 5, 8, 2, false, [](uint32_t, uint32_t, int) { return 1; })));
    struct Case {
        std::string path;
        uint32_t w, h;
        uint64_t least;
    } cases[] = {
        {gray, 33, 17, 33 * 17 / 512},
        {home + "/size.png", 21, 5, (21 * 3 + 1) * 5 / 1032},
        {std::string(VELT_TEST_DATA_DIR) + "/img/rgb8_zip_p2.tif", 6, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        IMG_DECLARED d;
        ASSERT_EQ(img_declared(c.path.c_str(), img_kind_of_path(c.path.c_str()), &d), IMG_OK);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.least_bytes, c.least);
        EXPECT_EQ(d.file_bytes, test_read_file(c.path).size());
        int w = 0, h = 0;
        EXPECT_EQ(img_open_size(c.path.c_str(), &w, &h), IMG_OK);
        EXPECT_EQ((uint32_t)w, c.w);
        EXPECT_EQ((uint32_t)h, c.h);
    }
    IMG_DECLARED d;
    EXPECT_EQ(img_declared((home + "/none.png").c_str(), IMG_KIND_PNG, &d), IMG_ERR_READ);
    ASSERT_TRUE(test_write_file(home + "/text.webp", "RIFF....WEBPVP8Q"));
    EXPECT_EQ(img_declared((home + "/text.webp").c_str(), IMG_KIND_WEBP, &d), IMG_ERR_READ);
}

// ---- small pictures ----

/* A PNG's thumbnail, read row by row, is what raw_thumb_reduce makes of
 * Allegro's whole load of it, and its whole open (read the same way) the
 * values of that load: alpha multiplied in, 16-bit samples cut to
 * their high byte, palettes, grey and low depths expanded, interlaced
 * passes put in place; exact for one pass of reduction, within a level
 * where raw_thumb_reduce takes two (a factor above 64). Read whole into a
 * bitmap of its own (as the thumbnail cache reads its entries) it is that
 * load byte for byte, and refused from its header one pixel past the
 * edge it may have. */
TEST_F(ImgSmall, PngThumbnailsAreTheWholeLoadReduced)
{
    auto wave = [](uint32_t x, uint32_t y, int k) { return (int)(127 + 120 * std::sin(x * 0.05 + k) * std::cos(y * 0.07)); };
    std::string palette, alpha;
    for (int i = 0; i < 16; i++) {
        palette += std::string{(char)(i * 16), (char)(255 - i * 16), (char)(i * 5)};
        alpha += (char)(i * 17);
    }
    const std::string plte = imgb::png_chunk("PLTE", palette) + imgb::png_chunk("tRNS", alpha);
    struct Case {
        const char *what;
        uint32_t w, h;
        int depth, type;
        bool interlaced;
        int edge;
        int worst;
    } cases[] = {
        {"rgba with alpha", 300, 200, 8, 6, false, 64, 0},
        {"rgb 16-bit", 301, 199, 16, 2, false, 64, 0},
        {"palette with transparency", 250, 120, 4, 3, false, 32, 0},
        {"grey 1-bit", 257, 129, 1, 0, false, 50, 0},
        {"grey and alpha 16-bit", 90, 60, 16, 4, false, 30, 0},
        {"interlaced rgb", 333, 222, 8, 2, true, 64, 0},
        {"interlaced palette", 100, 77, 4, 3, true, 40, 0},
        {"interlaced, smaller than the edge", 13, 9, 8, 6, true, 64, 0},
        {"a panorama two passes reduce", 7000, 50, 8, 2, false, 100, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int maxv = (1 << c.depth) - 1;
        const std::string path = test_home() + "/thumb.png";
        ASSERT_TRUE(test_write_file(
            path, png_bytes(c.w, c.h, c.depth, c.type, c.interlaced,
                            [&](uint32_t x, uint32_t y, int k) {
                                if (c.type == 3) return (int)((x / 3 + y / 5) % 16) & maxv;
                                if (c.depth < 8) return (int)((x + y) / 7 % 2);
                                return wave(x, y, k) * maxv / 255;
                            },
                            c.type == 3 ? plte : "")));
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *whole = al_load_bitmap(path.c_str());
        ASSERT_NE(whole, nullptr);
        ALLEGRO_BITMAP *want_b = raw_thumb_reduce(whole, c.edge);
        /* the whole open, read by the program's own reader: the loader's
         * bytes decoded */
        const Pixels loaded = read_bitmap(whole);
        al_destroy_bitmap(whole);
        int code = -1;
        const int side = (int)std::max(c.w, c.h);
        ALLEGRO_BITMAP *own = img_png_whole(path.c_str(), side, &code, nullptr, 0);
        ASSERT_NE(own, nullptr) << code;
        EXPECT_EQ(al_get_bitmap_format(own), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        EXPECT_EQ(al_get_bitmap_flags(own) & ALLEGRO_MEMORY_BITMAP, ALLEGRO_MEMORY_BITMAP);
        const Pixels read_whole = read_bitmap(own);
        al_destroy_bitmap(own);
        EXPECT_EQ(read_whole.w, (int)c.w);
        EXPECT_EQ(read_whole.h, (int)c.h);
        EXPECT_TRUE(read_whole.rgba == loaded.rgba) << "the whole read unlike the loader's bytes";
        char why[256] = "";
        EXPECT_EQ(img_png_whole(path.c_str(), side - 1, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, IMG_ERR_TOO_LARGE);
        EXPECT_EQ(std::string(why), "its picture of " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                        " pixels is larger than the " + std::to_string(side - 1) +
                                        " a side it may have");
        PIPE_IMAGE *all = nullptr;
        RAW_IMAGE *raw = img_open(path.c_str(), &all, &code);
        ASSERT_NE(raw, nullptr) << code;
        ASSERT_EQ(all->width, c.w);
        ASSERT_EQ(all->height, c.h);
        size_t differing = 0;
        for (size_t i = 0; i < (size_t)c.w * c.h; i++)
            for (int k = 0; k < 3; k++)
                differing += all->rgb[i * 3 + k] != img_srgb_to_linear(loaded.rgba[i * 4 + k] / 255.0f);
        EXPECT_EQ(differing, 0u) << "values of the whole open unlike the loader's";
        raw_image_free(&raw);
        pipe_image_free(&all);
        ALLEGRO_BITMAP *got_b = raw_thumb_load(path.c_str(), c.edge, &code);
        ASSERT_NE(got_b, nullptr);
        EXPECT_EQ(code, RAW_OK);
        const Pixels want = read_bitmap(want_b), got = read_bitmap(got_b);
        al_destroy_bitmap(want_b);
        al_destroy_bitmap(got_b);
        ASSERT_EQ(got.w, want.w);
        ASSERT_EQ(got.h, want.h);
        int worst = 0;
        for (size_t i = 0; i < got.rgba.size(); i++) worst = std::max(worst, std::abs(got.rgba[i] - want.rgba[i]));
        EXPECT_LE(worst, c.worst);
    }
}

/* A PNG or TIFF opened reduced is the whole picture opened and reduced by
 * pipe_image_reduce (the same size, each value within float rounding),
 * read a row at a time: a TIFF of one large compressed strip too. */
TEST_F(ImgSmall, PngAndTiffOpenedReducedAreTheWholePictureReduced)
{
    const std::string img = std::string(VELT_TEST_DATA_DIR) + "/img/";
    const std::string png = test_home() + "/reduced.png", ipng = test_home() + "/reduced-interlaced.png";
    auto wave = [](uint32_t x, uint32_t y, int k) { return (int)(127 + 120 * std::sin(x * 0.03 + k) * std::cos(y * 0.05)); };
    ASSERT_TRUE(test_write_file(png, png_bytes(640, 427, 8, 6, false, [&](uint32_t x, uint32_t y, int k) {
                                    return k == 3 ? (int)(x % 256) : wave(x, y, k);
                                })));
    ASSERT_TRUE(test_write_file(ipng, png_bytes(203, 101, 8, 2, true, wave)));
    /* 1500 x 1000 RGB bytes in one Deflate strip */
    std::string data;
    for (uint32_t y = 0; y < 1000; y++)
        for (uint32_t x = 0; x < 1500; x++)
            for (int k = 0; k < 3; k++) data += (char)wave(x, y, k);
    const std::string packed = imgb::zlib_compress(data);
    std::string t = "II*" + std::string(1, '\0') + imgb::le32(8);
    t += le16s(9);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
        t += le16s(tag) + le16s(type) + imgb::le32(count) + (type == 3 && count == 1 ? le16s(v) + le16s(0) : imgb::le32(v));
    };
    const uint32_t at = 8 + 2 + 9 * 12 + 4;
    entry(256, 4, 1, 1500);
    entry(257, 4, 1, 1000);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 8);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, at);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, 1000);
    entry(279, 4, 1, (uint32_t)packed.size());
    t += imgb::le32(0) + packed;
    const std::string strip = test_home() + "/one-strip.tif";
    ASSERT_TRUE(test_write_file(strip, t));
    struct Case {
        std::string path;
        unsigned edge;
    } cases[] = {
        {png, 100},
        {png, 1000},
        {ipng, 30},
        {strip, 256},
        {strip, 30},
        {img + "rgb16_be_lzw_p2.tif", 2},
        {img + "rgb8_zip_p2.tif", 3},
        {img + "rgbf_zip_p3_le.tif", 2},
        {img + "grey8_lzw_big.tif", 50},
        {img + "grey8_packbits.tif", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.edge));
        int code = -1;
        PIPE_IMAGE *whole = nullptr;
        RAW_IMAGE *want_raw = img_open(c.path.c_str(), &whole, &code);
        ASSERT_NE(want_raw, nullptr) << code;
        PIPE_IMAGE *want = pipe_image_reduce(whole, c.edge, c.edge);
        pipe_image_free(&whole);
        PIPE_IMAGE *got = nullptr;
        char why[256];
        RAW_IMAGE *raw = img_open_reduced(c.path.c_str(), c.edge, &got, &code, why, sizeof why);
        ASSERT_NE(raw, nullptr) << code << " " << why;
        EXPECT_EQ(code, IMG_OK);
        EXPECT_EQ(raw->width, want_raw->width);
        EXPECT_EQ(raw->height, want_raw->height);
        EXPECT_EQ(raw->developed, 1u);
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        float worst = 0;
        for (size_t i = 0; i < (size_t)got->width * got->height * 3; i++)
            worst = std::max(worst, std::fabs(got->rgb[i] - want->rgb[i]));
        EXPECT_LE(worst, 2e-5f);
        raw_image_free(&raw);
        raw_image_free(&want_raw);
        pipe_image_free(&got);
        pipe_image_free(&want);
    }
    /* kinds read whole are not read this way */
    PIPE_IMAGE *image = nullptr;
    int code = -1;
    const std::string fits = test_home() + "/whole.fits";
    EXPECT_EQ(img_open_reduced(fits.c_str(), 64, &image, &code, nullptr, 0), nullptr);
    EXPECT_EQ(code, IMG_ERR_KIND);
}

/* A 20000 x 2000 panorama, which the JPEG's smallest scale still leaves
 * wider than a thumbnail, gets its thumbnail and its reduced open for the
 * memory of a thumbnail (its whole decode takes 160 MB as bytes, 480 MB
 * as floats); the thumbnail is the whole decode reduced, within the
 * scaled decode's few levels. So does a PNG of 6000 x 6000 (its whole load
 * takes 144 MB), whose whole open costs its floats alone. */
TEST_F(ImgSmall, LargePicturesCostTheMemoryOfTheirThumbnail)
{
    /* a triangle wave along the panorama, moving down the rows */
    std::vector<uint8_t> wave(20000 * 3 + 2000 * 3);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = (uint8_t)std::abs((int)(i / 21 % 510) - 255);
    const std::string jpg = write_jpeg_rows("panorama.jpg", 20000, 2000, 3, JCS_RGB, [&](int y, uint8_t *row) {
        memcpy(row, wave.data() + (size_t)y / 5 * 3, 20000 * 3);
    });
    /* squares of 100 x 90 pixels, black and grey */
    std::string raw;
    raw.reserve((size_t)6001 * 3 * 6000);
    std::string rows[2];
    for (int parity = 0; parity < 2; parity++) {
        rows[parity] = std::string(1, '\0');
        for (int x = 0; x < 6000; x++)
            for (int k = 0; k < 3; k++) rows[parity] += (char)(((x / 100 + parity + k) % 2) * 200);
    }
    for (int y = 0; y < 6000; y++) raw += rows[y / 90 % 2];
    const std::string png = test_home() + "/big.png";
    ASSERT_TRUE(test_write_file(png, imgb::png_signature() +
                                         imgb::png_chunk("IHDR", imgb::be32(6000) + imgb::be32(6000) +
                                                                     std::string{8, 2, 0, 0, 0}) +
                                         imgb::png_chunk("IDAT", imgb::zlib_compress(raw)) +
                                         imgb::png_chunk("IEND", "")));
    raw = std::string();
    for (const std::string &path : {jpg, png}) {
        SCOPED_TRACE(path);
        ALLEGRO_BITMAP *thumb = nullptr;
        int code = -1;
        double grew = peak_growth_mb([&] { thumb = raw_thumb_load(path.c_str(), 256, &code); });
        ASSERT_NE(thumb, nullptr);
        EXPECT_LT(grew, 48.0) << "MB for a thumbnail";
        PIPE_IMAGE *small = nullptr;
        RAW_IMAGE *raw = nullptr;
        grew = peak_growth_mb([&] { raw = img_open_reduced(path.c_str(), 256, &small, &code, nullptr, 0); });
        ASSERT_NE(raw, nullptr) << code;
        EXPECT_LT(grew, 48.0) << "MB for a reduced open";
        EXPECT_LE(small->width, 256u);
        EXPECT_LE(small->height, 256u);

        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *whole = al_load_bitmap(path.c_str());
        ASSERT_NE(whole, nullptr);
        ALLEGRO_BITMAP *want_b = raw_thumb_reduce(whole, 256);
        al_destroy_bitmap(whole);
        const Pixels want = read_bitmap(want_b), got = read_bitmap(thumb);
        al_destroy_bitmap(want_b);
        al_destroy_bitmap(thumb);
        ASSERT_EQ(got.w, want.w);
        ASSERT_EQ(got.h, want.h);
        double sum = 0;
        for (size_t i = 0; i < got.rgba.size(); i++) sum += std::abs(got.rgba[i] - want.rgba[i]);
        EXPECT_LE(sum / (double)got.rgba.size(), 1.0);
        raw_image_free(&raw);
        pipe_image_free(&small);
    }
    /* the PNG opened whole (as an export reads it) costs its floats, a
     * row and the embedded profile's search of the file's first 17 MB,
     * not Allegro's bitmap of it besides (137 MB) */
    PIPE_IMAGE *all = nullptr;
    RAW_IMAGE *opened = nullptr;
    int code = -1;
    const double grew = peak_growth_mb([&] { opened = img_open(png.c_str(), &all, &code); });
    ASSERT_NE(opened, nullptr) << code;
    EXPECT_EQ(all->width, 6000u);
    EXPECT_EQ(all->height, 6000u);
    EXPECT_EQ(all->rgb[((size_t)10 * 6000 + 150) * 3], img_srgb_to_linear(200 / 255.0f)) << "a square's red";
    EXPECT_LT(grew, 6000.0 * 6000 * 12 / (1 << 20) + 96) << "MB for the whole open";
    raw_image_free(&opened);
    pipe_image_free(&all);
}

/* A TIFF of 536870912 x 1 grey pixels (within the pixel cap) in one
 * Deflate strip of 522 KB, its first half black and the rest white: its
 * thumbnail and its reduced open read the row in pieces into the
 * reduction, for the memory of a thumbnail (a whole row takes 512 MB as
 * bytes and 6 GB as floats), and show the two halves. */
TEST_F(ImgSmall, ATiffOfOneVeryWideRowCostsTheMemoryOfItsThumbnail)
{
    const uint32_t width = 1u << 29;
    const std::string path = test_home() + "/one-wide-row.tif";
    {
        const std::string bytes = imgb::tiff_of_one_row(width);
        ASSERT_FALSE(bytes.empty());
        ASSERT_LT(bytes.size(), 600000u);
        ASSERT_TRUE(test_write_file(path, bytes));
    }

    ALLEGRO_BITMAP *thumb = nullptr;
    int code = -1;
    double grew = peak_growth_mb([&] { thumb = raw_thumb_load(path.c_str(), 256, &code); });
    ASSERT_NE(thumb, nullptr) << code;
    EXPECT_LT(grew, 48.0) << "MB for a thumbnail";
    const Pixels p = read_bitmap(thumb);
    al_destroy_bitmap(thumb);
    ASSERT_EQ(p.w, 256);
    ASSERT_EQ(p.h, 1);
    for (int x = 0; x < 256; x++) {
        if (x == 128) continue; /* the block holding the change */
        EXPECT_EQ(p.at(x, 0)[0], x < 128 ? 0 : 255) << x;
    }

    PIPE_IMAGE *small = nullptr;
    RAW_IMAGE *raw = nullptr;
    char why[256] = "";
    grew = peak_growth_mb([&] { raw = img_open_reduced(path.c_str(), 300, &small, &code, why, sizeof why); });
    ASSERT_NE(raw, nullptr) << why;
    EXPECT_LT(grew, 48.0) << "MB for a reduced open";
    EXPECT_EQ(raw->width, width);
    EXPECT_EQ(raw->height, 1u);
    EXPECT_EQ(small->width, 300u);
    EXPECT_EQ(small->height, 1u);
    EXPECT_EQ(small->rgb[0], 0.0f);
    EXPECT_EQ(small->rgb[299 * 3], 1.0f);
    raw_image_free(&raw);
    pipe_image_free(&small);
}

/* Rows wider than the pieces the TIFF reader decodes at once (40000
 * pixels: three pieces) read as they are, the horizontal predictor
 * carried from one piece to the next: libtiff's own LZW and Deflate
 * copies, with the predictor, in either byte order, of an uncompressed
 * 8- and 16-bit RGB TIFF give the pixels written, whole and brought down. */
TEST_F(ImgSmall, TiffRowsWiderThanAPieceReadAsWritten)
{
    const uint32_t w = 40000, h = 3;
    auto sample = [](uint32_t x, uint32_t y, int k) { return (x * 7 + y * 1013 + (uint32_t)k * 40503) % 65536; };
    struct Case {
        int bits;
        const char *compression;
        bool big_endian;
    } cases[] = {
        {8, "lzw:2", false},
        {8, "zip:2", true},
        {16, "zip:2", false},
        {16, "lzw:2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits " + c.compression + (c.big_endian ? " big-endian" : ""));
        std::string data;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                for (int k = 0; k < 3; k++) {
                    const uint32_t v = sample(x, y, k);
                    if (c.bits == 8)
                        data += (char)(v >> 8);
                    else
                        data += std::string{(char)v, (char)(v >> 8)};
                }
        imgb::TiffBuilder b;
        b.longs(0, 256, {w});
        b.longs(0, 257, {h});
        b.shorts(0, 258, {(uint32_t)c.bits, (uint32_t)c.bits, (uint32_t)c.bits});
        b.shorts(0, 262, {2});
        b.blob_pointer(0, 273, b.add_blob(data));
        b.shorts(0, 277, {3});
        b.longs(0, 278, {h});
        b.longs(0, 279, {(uint32_t)data.size()});
        const std::string plain = test_home() + "/wide-plain.tif", packed = test_home() + "/wide-packed.tif";
        ASSERT_TRUE(test_write_file(plain, b.build()));
        std::vector<std::string> argv = {"tiffcp", "-c", c.compression};
        if (c.big_endian) argv.push_back("-B");
        argv.insert(argv.end(), {plain, packed});
        ASSERT_EQ(display_run(argv, nullptr, nullptr, 60), 0);
        std::string info;
        ASSERT_EQ(display_run({"tiffinfo", packed}, &info, nullptr, 60), 0);
        ASSERT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;

        int code = -1;
        PIPE_IMAGE *whole = nullptr;
        RAW_IMAGE *raw = img_open(packed.c_str(), &whole, &code);
        ASSERT_NE(raw, nullptr) << code;
        float worst = 0;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                for (int k = 0; k < 3; k++) {
                    const uint32_t v = sample(x, y, k);
                    const float want = img_srgb_to_linear(c.bits == 8 ? (v >> 8) / 255.0f : v / 65535.0f);
                    worst = std::max(worst, std::fabs(whole->rgb[((size_t)y * w + x) * 3 + k] - want));
                }
        EXPECT_EQ(worst, 0.0f);
        /* halved (blocks of 2 x 2, the last row left out), and by thirds,
         * whose blocks straddle the pieces' ends */
        for (uint32_t edge : {w / 2, w / 3}) {
            SCOPED_TRACE(edge);
            PIPE_IMAGE *want = pipe_image_reduce(whole, edge, edge);
            PIPE_IMAGE *got = nullptr;
            RAW_IMAGE *small_raw = img_open_reduced(packed.c_str(), edge, &got, &code, nullptr, 0);
            ASSERT_NE(small_raw, nullptr) << code;
            ASSERT_EQ(got->width, want->width);
            ASSERT_EQ(got->height, want->height);
            worst = 0;
            for (size_t i = 0; i < (size_t)got->width * got->height * 3; i++)
                worst = std::max(worst, std::fabs(got->rgb[i] - want->rgb[i]));
            EXPECT_LE(worst, 2e-5f);
            raw_image_free(&small_raw);
            pipe_image_free(&got);
            pipe_image_free(&want);
        }
        raw_image_free(&raw);
        pipe_image_free(&whole);
    }
}

/* The develop view opens a picture of more than 24 megapixels from a base
 * of at most 8, brought down by the smallest whole factor (a side shorter
 * than it still one pixel), for the memory of that base, and keeps the
 * picture's size in the record; one of 24 it opens whole. */
TEST_F(ImgSmall, TheDevelopViewOpensLargePicturesFromASmallerBase)
{
    /* zero rows, deflated as they are made */
    auto png_of = [](const std::string &name, uint32_t w, uint32_t h) {
        const std::string row((size_t)w * 3 + 1, '\0');
        std::string packed, out(1 << 20, '\0');
        z_stream z;
        memset(&z, 0, sizeof z);
        EXPECT_EQ(deflateInit(&z, 9), Z_OK);
        for (uint32_t y = 0; y <= h; y++) {
            z.next_in = (Bytef *)row.data();
            z.avail_in = y < h ? (uInt)row.size() : 0;
            do {
                z.next_out = (Bytef *)out.data();
                z.avail_out = (uInt)out.size();
                deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
                packed.append(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        const std::string path = test_home() + "/" + name;
        EXPECT_TRUE(test_write_file(path, imgb::png_signature() +
                                              imgb::png_chunk("IHDR", imgb::be32(w) + imgb::be32(h) +
                                                                          std::string{8, 2, 0, 0, 0}) +
                                              imgb::png_chunk("IDAT", packed) + imgb::png_chunk("IEND", "")));
        return path;
    };
    /* a grey TIFF of one row of zeros in one Deflate strip */
    auto thin_tiff = [](const std::string &name, uint32_t w) {
        const std::string packed = imgb::zlib_compress(std::string(w, '\0'));
        imgb::TiffBuilder b;
        b.longs(0, 256, {w});
        b.longs(0, 257, {1});
        b.shorts(0, 258, {8});
        b.shorts(0, 259, {8});
        b.shorts(0, 262, {1});
        b.blob_pointer(0, 273, b.add_blob(packed));
        b.longs(0, 278, {1});
        b.longs(0, 279, {(uint32_t)packed.size()});
        const std::string path = test_home() + "/" + name;
        EXPECT_TRUE(test_write_file(path, b.build()));
        return path;
    };
    struct Case {
        std::string path;
        uint32_t w, h, base_w, base_h;
    } cases[] = {
        {png_of("view-24.png", 6000, 4000), 6000, 4000, 6000, 4000},
        {png_of("view-25.png", 6001, 4000), 6001, 4000, 3000, 2000},
        {png_of("view-panorama.png", 20000, 2000), 20000, 2000, 6666, 666},
        /* one row of 50 million pixels: by its width alone, to the longest
         * side a display's bitmap holds (a base of 7142857 x 1 stayed a
         * memory bitmap, drawn black) */
        {thin_tiff("view-one-row.tif", 50000000), 50000000, 1, 16382, 1},
        /* within the pixels opened whole, but longer than that side */
        {png_of("view-long.png", 20000, 100), 20000, 100, 10000, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        PIPE_IMAGE *base = nullptr;
        char error[256] = "x";
        RAW_IMAGE *raw = nullptr;
        const double grew = peak_growth_mb([&] { raw = img_open_view(c.path.c_str(), &base, error, sizeof error); });
        ASSERT_NE(raw, nullptr) << error;
        EXPECT_STREQ(error, "");
        EXPECT_EQ(raw->width, c.w);
        EXPECT_EQ(raw->height, c.h);
        EXPECT_EQ(base->width, c.base_w);
        EXPECT_EQ(base->height, c.base_h);
        if (c.base_w < c.w) { /* read straight to the base: its memory, one row of its sums and little more */
            EXPECT_LT(grew, ((double)c.base_w * c.base_h * 12 + (double)c.base_w * 24) / (1 << 20) + 48) << "MB";
        }
        raw_image_free(&raw);
        pipe_image_free(&base);
    }
}

/* Grey JPEGs are read by the program's decoder; CMYK ones are refused in
 * words, and damaged ones as damaged: the thumbnail, the whole open and
 * the reduced open end at once, and no other loader is tried (on the two
 * damaged files of the hostile set another loader read past its buffer,
 * and never returned). */
TEST_F(ImgSmall, DamagedAndCmykJpegsAreRefusedAndGreyOnesRead)
{
    const std::string grey = write_jpeg("grey.jpg", 64, 48, 1, JCS_GRAYSCALE, [](int x, int, int) { return x * 4; });
    int code = -1;
    ALLEGRO_BITMAP *thumb = raw_thumb_load(grey.c_str(), 16, &code);
    ASSERT_NE(thumb, nullptr);
    const Pixels p = read_bitmap(thumb);
    al_destroy_bitmap(thumb);
    EXPECT_EQ(p.w, 16);
    EXPECT_EQ(p.h, 12);
    EXPECT_NEAR(p.at(5, 6)[0], 5 * 16 + 6, 3); /* x of 20..23 times 4 */
    EXPECT_EQ(p.at(5, 6)[0], p.at(5, 6)[2]);
    EXPECT_EQ(p.at(5, 6)[3], 255);

    const std::string hostile = std::string(VELT_TEST_DATA_DIR) + "/hostile/";
    const std::string cmyk = write_jpeg("cmyk.jpg", 32, 32, 4, JCS_CMYK, [](int, int, int k) { return k * 60; });
    /* the decoder's words are logged; the user reads why */
    struct Case {
        std::string path;
        int code;
        std::string logged, why;
    } cases[] = {
        {hostile + "jpeg-damaged-second-loader.jpg", IMG_ERR_DAMAGED,
         "the JPEG is damaged (JPEG datastream contains no image)", "the file is damaged or incomplete"},
        {hostile + "jpeg-damaged-endless.jpg", IMG_ERR_DAMAGED, "the JPEG is damaged (JPEG datastream contains no image)",
         "the file is damaged or incomplete"},
        {hostile + "jpeg-header-65000x65000.jpg", IMG_ERR_TOO_LARGE,
         "the picture is 4225 megapixels, more than this program opens",
         "the picture is 4225 megapixels, more than this program opens"},
        {cmyk, IMG_ERR_LAYOUT, "its colours are CMYK, which this program does not read",
         "its colours are CMYK, which this program does not read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(raw_thumb_load(c.path.c_str(), 256, &code), nullptr);
        EXPECT_EQ(code, RAW_ERR_READ);
        EXPECT_TRUE(log.has_message(c.path + ": " + c.logged)) << log.text();
        EXPECT_TRUE(log.has_message(c.path + ": could not be decoded for a thumbnail")) << log.text();
        char why[256];
        PIPE_IMAGE *image = nullptr;
        EXPECT_EQ(img_open_why(c.path.c_str(), &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::string(why), c.why);
        EXPECT_EQ(img_open_reduced(c.path.c_str(), 256, &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::string(why), c.why);
    }
}

/* A lossy WebP of w x h (or a lossless one, with its alpha, when
 * lossless), each pixel given by pixel(x, y, rgba); "" when it cannot be
 * encoded. */
template <typename F>
std::string webp_of(int w, int h, bool lossless, F pixel)
{
    WebPConfig config;
    WebPPicture pic;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return "";
    config.method = 0;
    config.quality = 90;
    config.lossless = lossless ? 1 : 0;
    pic.use_argb = lossless ? 1 : 0;
    pic.width = w;
    pic.height = h;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) pixel(x, y, &rgba[((size_t)y * w + x) * 4]);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    std::string out;
    if (WebPPictureImportRGBA(&pic, rgba.data(), w * 4) && WebPEncode(&config, &pic))
        out.assign((const char *)writer.mem, writer.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return out;
}

/* A WebP's thumbnail is decoded straight to its size: for a lossy 8000 x
 * 3000 picture it costs the memory of a thumbnail (the whole load takes
 * 96 MB for the decode and 96 MB for the bitmap), and it is the whole
 * load reduced within a few levels (the decoder's scaler weighs its
 * blocks a little differently), alpha multiplied in as the loader gives
 * it. One whose header declares 16383 x 16383 over the data of 16 rows is
 * refused in words for the same small memory. */
TEST_F(ImgSmall, WebpThumbnailsAreDecodedToTheirSize)
{
    const std::string lossy = test_home() + "/wide.webp", clear = test_home() + "/clear.webp";
    ASSERT_TRUE(test_write_file(lossy, webp_of(8000, 3000, false, [](int x, int y, uint8_t *p) {
        p[0] = (uint8_t)std::abs((x / 13 + y / 7) % 510 - 255);
        p[1] = (uint8_t)(y * 255 / 2999);
        p[2] = (uint8_t)(x * 255 / 7999);
        p[3] = 255;
    })));
    ASSERT_TRUE(test_write_file(clear, webp_of(600, 400, true, [](int x, int y, uint8_t *p) {
        p[0] = (uint8_t)(x % 256);
        p[1] = (uint8_t)(y % 256);
        p[2] = 200;
        p[3] = (uint8_t)(x * 255 / 599);
    })));
    for (const std::string &path : {lossy, clear}) {
        SCOPED_TRACE(path);
        ALLEGRO_BITMAP *thumb = nullptr;
        int code = -1;
        const double grew = peak_growth_mb([&] { thumb = raw_thumb_load(path.c_str(), 256, &code); });
        ASSERT_NE(thumb, nullptr);
        if (path == lossy) {
            EXPECT_LT(grew, 48.0) << "MB for a thumbnail";
        }
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *whole = al_load_bitmap(path.c_str());
        ASSERT_NE(whole, nullptr);
        ALLEGRO_BITMAP *want_b = raw_thumb_reduce(whole, 256);
        al_destroy_bitmap(whole);
        const Pixels want = read_bitmap(want_b), got = read_bitmap(thumb);
        al_destroy_bitmap(want_b);
        al_destroy_bitmap(thumb);
        ASSERT_EQ(got.w, want.w);
        ASSERT_EQ(got.h, want.h);
        double sum = 0;
        for (size_t i = 0; i < got.rgba.size(); i++) sum += std::abs(got.rgba[i] - want.rgba[i]);
        EXPECT_LE(sum / (double)got.rgba.size(), 2.0);
    }

    std::string bomb = webp_of(16383, 16, false, [](int x, int y, uint8_t *p) {
        p[0] = (uint8_t)(x * 7 + y);
        p[1] = (uint8_t)(x * 3);
        p[2] = (uint8_t)(y * 5);
        p[3] = 255;
    });
    ASSERT_GT(bomb.size(), 30u);
    ASSERT_EQ(bomb.substr(12, 4), "VP8 ");
    bomb[28] = (char)0xff; /* the height: 16383 */
    bomb[29] = (char)0x3f;
    const std::string tall = test_home() + "/tall.webp";
    ASSERT_TRUE(test_write_file(tall, bomb));
    LogCapture log;
    int code = -1;
    ALLEGRO_BITMAP *thumb = nullptr;
    const double grew = peak_growth_mb([&] { thumb = raw_thumb_load(tall.c_str(), 256, &code); });
    EXPECT_EQ(thumb, nullptr);
    EXPECT_EQ(code, RAW_ERR_READ);
    EXPECT_LT(grew, 48.0) << "MB for a refused thumbnail";
    EXPECT_TRUE(log.has_message(tall + ": the WebP is incomplete")) << log.text();
    if (thumb) al_destroy_bitmap(thumb);
}

/* A still WebP above the develop view's whole size opens from a base
 * decoded straight to its size, near the whole picture brought down the
 * same way (libwebp's scaler weighs its blocks a little differently): a
 * WebP of 16383 x 16383 pixels otherwise takes 3.2 GB as a whole base. */
TEST_F(ImgSmall, TheDevelopViewOpensALargeWebpFromASmallerBase)
{
    const std::string path = test_home() + "/view-25.webp";
    ASSERT_TRUE(test_write_file(path, webp_of(6001, 4000, false, [](int x, int y, uint8_t *p) {
        p[0] = (uint8_t)(x * 255 / 6000);
        p[1] = (uint8_t)(y * 255 / 3999);
        p[2] = (uint8_t)((x / 600 + y / 400) % 2 * 200);
        p[3] = 255;
    })));
    PIPE_IMAGE *base = nullptr;
    char error[256] = "x";
    RAW_IMAGE *raw = nullptr;
    const double grew = peak_growth_mb([&] { raw = img_open_view(path.c_str(), &base, error, sizeof error); });
    ASSERT_NE(raw, nullptr) << error;
    EXPECT_STREQ(error, "");
    EXPECT_EQ(raw->width, 6001u);
    EXPECT_EQ(raw->height, 4000u);
    ASSERT_EQ(base->width, 3000u);
    ASSERT_EQ(base->height, 2000u);
    /* the base's floats and the decode's bytes at its size, and little more */
    EXPECT_LT(grew, 3000.0 * 2000 * 16 / (1 << 20) + 48) << "MB";

    PIPE_IMAGE *whole = nullptr;
    int code = -1;
    RAW_IMAGE *all = img_open(path.c_str(), &whole, &code);
    ASSERT_NE(all, nullptr) << code;
    PIPE_IMAGE *want = pipe_image_reduce(whole, 3000, 2000);
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(want->width, 3000u);
    double sum = 0;
    for (size_t i = 0; i < (size_t)3000 * 2000 * 3; i++)
        sum += std::fabs(pipe_output_srgb_encode(base->rgb[i]) - pipe_output_srgb_encode(want->rgb[i]));
    EXPECT_LT(sum / (3000.0 * 2000 * 3) * 255, 2.0) << "levels apart on the mean";
    raw_image_free(&all);
    pipe_image_free(&whole);
    pipe_image_free(&want);
    raw_image_free(&raw);
    pipe_image_free(&base);
}

/* Run-length BMP and TGA of half a gigapixel and a quarter in a few
 * megabytes (Allegro's loader allocates 2 GB and 1 GB for them before it
 * reads a row, and crashed where that failed): their thumbnails, reduced
 * opens and the develop view's base cost the memory of the small picture,
 * and show the two halves of the picture. */
TEST_F(ImgSmall, RunLengthBombsCostTheMemoryOfTheirSmallPictures)
{
    struct Case {
        std::string path;
        uint32_t side;
        uint8_t top[3], bottom[3];
    } cases[] = {
        {test_home() + "/bomb.bmp", 23170, {255, 255, 255}, {200, 0, 0}},
        {test_home() + "/bomb.tga", 16383, {0, 0, 220}, {0, 180, 0}},
    };
    ASSERT_TRUE(test_write_file(cases[0].path, imgb::bmp_rle8_bomb(23170)));
    ASSERT_TRUE(test_write_file(cases[1].path, imgb::tga_rle_bomb(16383)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ALLEGRO_BITMAP *thumb = nullptr;
        int code = -1;
        double grew = peak_growth_mb([&] { thumb = raw_thumb_load(c.path.c_str(), 256, &code); });
        ASSERT_NE(thumb, nullptr) << code;
        EXPECT_LT(grew, 48.0) << "MB for a thumbnail";
        const Pixels p = read_bitmap(thumb);
        al_destroy_bitmap(thumb);
        ASSERT_EQ(p.w, p.h);
        ASSERT_GE(p.w, 128);
        ASSERT_LE(p.w, 256);
        for (int c3 = 0; c3 < 3; c3++) {
            EXPECT_EQ(p.at(p.w / 2, 2)[c3], c.top[c3]) << c3;
            EXPECT_EQ(p.at(p.w / 2, p.h - 3)[c3], c.bottom[c3]) << c3;
        }

        PIPE_IMAGE *small = nullptr;
        RAW_IMAGE *raw = nullptr;
        grew = peak_growth_mb([&] { raw = img_open_reduced(c.path.c_str(), 256, &small, &code, nullptr, 0); });
        ASSERT_NE(raw, nullptr) << code;
        EXPECT_LT(grew, 48.0) << "MB for a reduced open";
        EXPECT_EQ(raw->width, c.side);
        EXPECT_LE(small->width, 256u);
        EXPECT_NEAR(small->rgb[((size_t)small->height - 2) * small->width * 3 + 1],
                    img_srgb_to_linear(c.bottom[1] / 255.0f), 1e-6);
        raw_image_free(&raw);
        pipe_image_free(&small);

        char error[256] = "x";
        grew = peak_growth_mb([&] { raw = img_open_view(c.path.c_str(), &small, error, sizeof error); });
        ASSERT_NE(raw, nullptr) << error;
        EXPECT_LE((uint64_t)small->width * small->height, IMG_VIEW_BASE);
        EXPECT_LT(grew, (double)small->width * small->height * 12 / (1 << 20) + 48) << "MB for the view's base";
        raw_image_free(&raw);
        pipe_image_free(&small);
    }
}

/* A picture of six pixels whose strip tables declare four million
 * values each (a file of 32 MB, nearly all of it a hole): only the one
 * strip the picture reads is kept, so the open costs nothing of the
 * tables (32 MB read a value at a time, and 64 MB kept, before), and the
 * picture reads as written. */
TEST_F(ImgSmall, TiffStripTablesAreReadOnlyAsFarAsThePictureReads)
{
    const uint32_t values = 4u << 20;
    const std::string pixels = {10, 20, 30, 40, 50, 60};
    imgb::TiffBuilder b;
    b.longs(0, 256, {3});
    b.longs(0, 257, {2});
    b.shorts(0, 258, {8});
    b.shorts(0, 262, {1});
    b.longs(0, 278, {2});
    const int data = b.add_blob(pixels);
    b.blob_pointer(0, 273, data);
    b.longs(0, 279, {6});
    std::string bytes = b.build();
    /* the two tables after the file's end: their first values the strip's
     * offset and size, the rest a hole */
    const uint32_t at = (uint32_t)((bytes.size() + 3) / 4 * 4), table_bytes = values * 4;
    const size_t strip = bytes.find(pixels);
    ASSERT_NE(strip, std::string::npos);
    for (const uint16_t tag : {(uint16_t)273, (uint16_t)279}) {
        uint32_t ifd;
        memcpy(&ifd, bytes.data() + 4, 4);
        uint16_t n;
        memcpy(&n, bytes.data() + ifd, 2);
        for (uint16_t i = 0; i < n; i++) {
            const size_t e = ifd + 2 + (size_t)i * 12;
            uint16_t t;
            memcpy(&t, bytes.data() + e, 2);
            if (t != tag) continue;
            const uint32_t where = tag == 273 ? at : at + table_bytes, type = 4;
            memcpy(&bytes[e + 2], &type, 2);
            memcpy(&bytes[e + 4], &values, 4);
            memcpy(&bytes[e + 8], &where, 4);
        }
    }
    bytes.resize(at, '\0');
    bytes += imgb::le32((uint32_t)strip);
    const std::string path = sparse_file("long-tables.tif", bytes, (uint64_t)at + 2ull * table_bytes);
    {
        /* the size's first value, written into the hole */
        FILE *f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseek(f, (long)(at + table_bytes), SEEK_SET), 0);
        ASSERT_EQ(fwrite(imgb::le32(6).data(), 1, 4, f), 4u);
        ASSERT_EQ(fclose(f), 0);
    }
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    int code = -1;
    const double grew = peak_growth_mb([&] { raw = img_open(path.c_str(), &image, &code); });
    ASSERT_NE(raw, nullptr) << code;
    EXPECT_LT(grew, 16.0) << "MB for a picture of six pixels";
    ASSERT_EQ(image->width, 3u);
    ASSERT_EQ(image->height, 2u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(image->rgb[i * 3], img_srgb_to_linear(pixels[(size_t)i] / 255.0f)) << i;
    raw_image_free(&raw);
    pipe_image_free(&image);
}

} // namespace
