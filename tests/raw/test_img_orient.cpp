/* Photographs stored on their side with an EXIF Orientation tag, as phones
 * write portrait frames: the tag of each kind read as the decoder's flip
 * code, the thumbnails (the grid's, Compare's, the contact sheet's) and the
 * develop (the loupe's and the export's) showing the upright picture; a
 * plain TIFF's thumbnail through the program's own reader. The files are the
 * shared Nikon D90 JPEG marked in three corners, turned by ImageMagick and
 * tagged by exiftool (orient_fixture.h). And the walks of markers, chunks
 * and entries that find the tag, on files whose bytes end or lie where the
 * walk would step: each stops at the bytes read, and the picture of a WebP
 * whose last chunk lacks its pad byte is still shown. */
#include <gtest/gtest.h>

#include <algorithm>
#include <allegro5/allegro.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <webp/encode.h>

#include "display_test.h"
#include "edit/edit_params.h"
#include "image_builder.h"
#include "orient_fixture.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "raw/img_int.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "raw/raw_info.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

/* The decoder's flip code of each EXIF value. */
const int FLIP_OF[9] = {0, 0, 1, 3, 2, 4, 6, 7, 5};

class OrientedImages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(raw_test_allegro());
        dir_ = test_make_dir("oriented");
        upright_ = orient_make_upright(dir_);
        ASSERT_FALSE(upright_.empty());
        for (int n = 1; n <= 8; n++) ASSERT_TRUE(orient_make_stored(upright_, jpeg(n), n)) << n;
        for (const char *ext : {".png", ".webp", ".tif"})
            for (int n : {3, 6, 8}) ASSERT_TRUE(orient_make_stored_as(upright_, other(n, ext), n)) << ext << n;
    }
    static std::string jpeg(int n) { return dir_ + "/phone-" + std::to_string(n) + ".jpg"; }
    static std::string other(int n, const std::string &ext) { return dir_ + "/scan-" + std::to_string(n) + ext; }

    static std::string dir_, upright_;
};
std::string OrientedImages::dir_, OrientedImages::upright_;

std::string check_bitmap(ALLEGRO_BITMAP *b)
{
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!r) return "the bitmap cannot be locked";
    std::string why = orient_check(
        [&](int x, int y) {
            const uint8_t *p = (const uint8_t *)r->data + (ptrdiff_t)y * r->pitch + x * 4;
            return std::array<int, 3>{p[0], p[1], p[2]};
        },
        0, 0, al_get_bitmap_width(b), al_get_bitmap_height(b), true);
    al_unlock_bitmap(b);
    return why;
}

/* A developed picture as the display shows it (sRGB bytes). */
std::string check_image(const PIPE_IMAGE *img)
{
    return orient_check(
        [&](int x, int y) {
            const float *p = img->rgb + ((size_t)y * img->width + x) * 3;
            return std::array<int, 3>{(int)(pipe_output_srgb_encode(p[0]) * 255 + 0.5f),
                                      (int)(pipe_output_srgb_encode(p[1]) * 255 + 0.5f),
                                      (int)(pipe_output_srgb_encode(p[2]) * 255 + 0.5f)};
        },
        0, 0, (int)img->width, (int)img->height, true);
}

} // namespace

TEST_F(OrientedImages, TheTagOfEachKindIsTheDecodersFlipCode)
{
    struct Case {
        std::string path;
        int flip;
        uint32_t stored_w, stored_h;
    };
    std::vector<Case> cases;
    for (int n = 1; n <= 8; n++) cases.push_back({jpeg(n), FLIP_OF[n], n >= 5 ? 600u : 400u, n >= 5 ? 400u : 600u});
    for (const char *ext : {".png", ".webp", ".tif"}) {
        cases.push_back({other(3, ext), 3, 400, 600});
        cases.push_back({other(6, ext), 6, 600, 400});
        cases.push_back({other(8, ext), 5, 600, 400});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(img_orientation_flip(c.path.c_str()), c.flip);
        RAW_INFO info;
        ASSERT_EQ(raw_read_info(c.path.c_str(), &info), 0);
        EXPECT_EQ(info.flip, c.flip);
        /* the header's size is the stored one, as a RAW's is (the EXIF
         * reader reads no WebP's size) */
        if (c.path.find(".webp") == std::string::npos) {
            EXPECT_EQ(info.width, c.stored_w);
            EXPECT_EQ(info.height, c.stored_h);
        }
    }
    /* no tag, or a kind that has none, turns nothing */
    const std::string bare = dir_ + "/bare.jpg", bmp = dir_ + "/plain.bmp";
    ASSERT_EQ(display_run({"exiftool", "-q", "-Orientation=", "-o", bare, jpeg(6)}, nullptr, nullptr, 60), 0);
    ASSERT_EQ(display_run({"convert", jpeg(6), bmp}, nullptr, nullptr, 60), 0);
    EXPECT_EQ(img_orientation_flip(bare.c_str()), 0);
    EXPECT_EQ(img_orientation_flip(bmp.c_str()), 0);
    EXPECT_EQ(img_orientation_flip((dir_ + "/missing.jpg").c_str()), 0);
    EXPECT_EQ(img_orientation_flip(nullptr), 0);
}

TEST_F(OrientedImages, ThumbnailsAreUpright)
{
    std::vector<std::string> paths;
    for (int n = 1; n <= 8; n++) paths.push_back(jpeg(n));
    for (const char *ext : {".png", ".webp", ".tif"}) paths.push_back(other(6, ext));
    paths.push_back(other(8, ".tif"));
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        int code = -1;
        ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 150, &code);
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(code, 0);
        /* 400 x 600 upright, reduced by 4 */
        EXPECT_EQ(al_get_bitmap_width(thumb), 100);
        EXPECT_EQ(al_get_bitmap_height(thumb), 150);
        EXPECT_EQ(check_bitmap(thumb), "");
        al_destroy_bitmap(thumb);
    }
}

TEST_F(OrientedImages, ThePlainTiffsThumbnailIsItsPictureReducedToTheEdge)
{
    /* a scanner's RGB TIFF without an embedded preview or a tag */
    const std::string tif = dir_ + "/scan-1.tif";
    ASSERT_TRUE(orient_make_stored_as(upright_, tif, 1));
    for (int edge : {600, 256, 100}) {
        SCOPED_TRACE(edge);
        ALLEGRO_BITMAP *thumb = raw_thumb_load(tif.c_str(), edge, nullptr);
        ASSERT_NE(thumb, nullptr);
        EXPECT_LE(al_get_bitmap_width(thumb), edge);
        EXPECT_LE(al_get_bitmap_height(thumb), edge);
        EXPECT_GE(al_get_bitmap_height(thumb), edge / 2);
        EXPECT_EQ(check_bitmap(thumb), "");
        al_destroy_bitmap(thumb);
    }
}

TEST_F(OrientedImages, TheDevelopTurnsThePictureAsItTurnsARaw)
{
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    for (int n = 1; n <= 8; n++) {
        SCOPED_TRACE(n);
        PIPE_IMAGE *base = nullptr;
        char error[256];
        RAW_IMAGE *raw = img_open_preview(jpeg(n).c_str(), &base, error, sizeof error);
        ASSERT_NE(raw, nullptr) << error;
        EXPECT_EQ(raw->flip, FLIP_OF[n]);
        PIPE_IMAGE *shown = pipe_develop_edit(raw, base, edit, nullptr);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->width, 400u);
        EXPECT_EQ(shown->height, 600u);
        EXPECT_EQ(check_image(shown), "");
        pipe_image_free(&shown);
        /* the edit's quarter turn turns what the photographer saw */
        edit->rotation = 1;
        shown = pipe_develop_edit(raw, base, edit, nullptr);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->width, 600u);
        EXPECT_EQ(shown->height, 400u);
        const int w = (int)shown->width;
        /* turned clockwise: the magenta corner is now top right */
        const float *top_right = shown->rgb + ((size_t)30 * w + (w - 30)) * 3;
        EXPECT_GT(top_right[0], 0.8f);
        EXPECT_GT(top_right[2], 0.8f);
        EXPECT_LT(top_right[1], 0.3f);
        edit->rotation = 0;
        pipe_image_free(&shown);
        pipe_image_free(&base);
        raw_image_free(&raw);
    }
    delete edit;
}

// ---- the walks over damaged and unusual files ----

namespace {

/* An EXIF payload: a little-endian TIFF structure whose first directory
 * holds Orientation n. */
std::string exif_block(int n)
{
    imgb::TiffBuilder b;
    b.shorts(0, 274, {(uint32_t)n});
    return b.build();
}

/* A 12 x 10 lossless WebP of libwebp's own writing: its RIFF chunks
 * (after "RIFF", the size and "WEBP"), and its pixels in *rgba (opaque,
 * or with alpha growing across). */
std::string webp_chunks_12x10(std::vector<uint8_t> *rgba, bool alpha = false)
{
    rgba->resize(12 * 10 * 4);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++) {
            uint8_t *p = &(*rgba)[(y * 12 + x) * 4];
            p[0] = (uint8_t)(x * 20);
            p[1] = (uint8_t)(y * 25);
            p[2] = (uint8_t)(200 - x * 10);
            p[3] = alpha ? (uint8_t)(x * 23) : 255;
        }
    uint8_t *out = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(rgba->data(), 12, 10, 12 * 4, &out);
    std::string file((const char *)out, n);
    WebPFree(out);
    return n > 12 ? file.substr(12) : std::string();
}

/* A RIFF chunk without the pad byte an odd size asks for, as the last
 * chunk of some writers' files. */
std::string unpadded_chunk(const char *fourcc, const std::string &data)
{
    return std::string(fourcc, 4) + imgb::le32((uint32_t)data.size()) + data;
}

/* A TIFF of 2 x 2 grey bytes whose directory holds Orientation n. */
std::string tiff_oriented(int n)
{
    imgb::TiffBuilder b;
    b.longs(0, 256, {2});
    b.longs(0, 257, {2});
    b.shorts(0, 258, {8});
    b.shorts(0, 262, {1});
    int pixels = b.add_blob(std::string(4, '\x80'));
    b.blob_pointer(0, 273, pixels);
    b.shorts(0, 274, {(uint32_t)n});
    b.longs(0, 278, {2});
    b.longs(0, 279, {4});
    return b.build();
}

/* The walker of a file's kind over exactly length bytes of memory. */
int walk(const std::string &ext, const uint8_t *data, size_t length)
{
    if (ext == ".jpg") return img_orientation_jpeg(data, length);
    if (ext == ".png") return img_orientation_png(data, length);
    if (ext == ".webp") return img_orientation_webp(data, length);
    return img_orientation_exif(data, length);
}

} // namespace

/* Files whose segments, chunks or entries end or point where the walk
 * would step next: the tag is found where it lies within the bytes, and
 * no walk reads a byte past those it was given (every prefix of every
 * file walked from a buffer of exactly its length, which AddressSanitizer
 * guards), nor past the file's end when reading the file itself. */
TEST(OrientationWalkers, EveryStepStaysWithinTheBytesRead)
{
    std::vector<uint8_t> rgba;
    const std::string vp8l = webp_chunks_12x10(&rgba);
    ASSERT_EQ(vp8l.substr(0, 4), "VP8L");
    const std::string exif6 = std::string("Exif\0\0", 6) + exif_block(6);
    const std::string idat = imgb::png_chunk("IDAT", imgb::zlib_compress(std::string(4, '\0')));
    std::string tiff_far = tiff_oriented(6), tiff_many = tiff_oriented(6);
    tiff_far.replace(4, 4, imgb::le32(100000)); /* the directory past the end */
    tiff_many.replace(8, 2, std::string("\xff\xff", 2)); /* 65535 entries, the file ends first */
    struct Case {
        const char *what, *ext;
        std::string bytes;
        int orientation;
    } cases[] = {
        {"a WebP whose last chunk has an odd size and no pad byte", ".webp",
         imgb::webp_file(vp8l + unpadded_chunk("XMP ", "abc")), 0},
        {"its EXIF chunk before that last chunk", ".webp",
         imgb::webp_file(vp8l + imgb::webp_chunk("EXIF", exif6) + unpadded_chunk("XMP ", "abc")), 6},
        {"its EXIF chunk last, of an odd size, no pad byte", ".webp",
         imgb::webp_file(vp8l + unpadded_chunk("EXIF", exif6 + "x")), 6},
        {"a WebP chunk claiming more than the file holds", ".webp",
         imgb::webp_file(vp8l + "XMP " + imgb::le32(1000) + "abc" + imgb::webp_chunk("EXIF", exif6)), 0},
        {"a JPEG with its EXIF", ".jpg", imgb::jpeg_file(imgb::jpeg_app1_exif(exif_block(3))), 3},
        {"a JPEG whose segment runs past the end", ".jpg",
         std::string("\xFF\xD8\xFF\xE0", 4) + imgb::be16(0xFFF0) + "JFIF", 0},
        {"a JPEG whose EXIF segment is cut short", ".jpg",
         std::string("\xFF\xD8\xFF\xE1", 4) + imgb::be16(4000) + exif6, 6},
        {"a PNG with its eXIf", ".png", imgb::png_file(imgb::png_chunk("eXIf", exif_block(8))), 8},
        {"a PNG whose chunk runs past the end", ".png",
         imgb::png_signature() + imgb::png_ihdr(1, 1) + imgb::be32(5000) + "tEXtabc", 0},
        {"a PNG ending inside its eXIf", ".png",
         (imgb::png_signature() + imgb::png_ihdr(1, 1) + imgb::png_chunk("eXIf", exif_block(8))).substr(0, 40), 0},
        {"a TIFF with its tag", ".tif", tiff_oriented(6), 6},
        {"a TIFF whose directory lies past the end", ".tif", tiff_far, 0},
        {"a TIFF whose entries run past the end", ".tif", tiff_many, 0},
    };
    const std::string dir = test_make_dir("walkers");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/case-" + std::to_string(n++) + c.ext;
        ASSERT_TRUE(test_write_file(path, c.bytes));
        EXPECT_EQ(img_orientation_flip(path.c_str()), img_flip_of_orientation(c.orientation));
        for (size_t length = 0; length <= c.bytes.size(); length++) {
            /* exactly length bytes: a read past them is caught */
            std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
            memcpy(copy.get(), c.bytes.data(), length);
            const int got = walk(c.ext, copy.get(), length);
            if (length == c.bytes.size()) {
                EXPECT_EQ(got, c.orientation);
            }
        }
    }
}

/* A lossless WebP whose last chunk has an odd size and no pad byte (dwebp
 * and ImageMagick read it) gets its thumbnail and opens whole with its
 * pixels; one whose chunks are broken is refused in words. */
TEST(OrientationWalkers, AWebpMissingItsLastPadIsShownAndABrokenOneRefused)
{
    ASSERT_TRUE(raw_test_allegro());
    std::vector<uint8_t> rgba;
    const std::string vp8l = webp_chunks_12x10(&rgba);
    ASSERT_EQ(vp8l.substr(0, 4), "VP8L");
    const std::string dir = test_make_dir("webp-chunks");
    const std::string odd = dir + "/odd.webp";
    ASSERT_TRUE(test_write_file(odd, imgb::webp_file(vp8l + unpadded_chunk("XMP ", "abc"))));

    int code = -1;
    ALLEGRO_BITMAP *thumb = raw_thumb_load(odd.c_str(), 256, &code);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(code, RAW_OK);
    ASSERT_EQ(al_get_bitmap_width(thumb), 12);
    ASSERT_EQ(al_get_bitmap_height(thumb), 10);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(thumb, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    ASSERT_NE(r, nullptr);
    int worst = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12 * 4; x++)
            worst = std::max(worst, std::abs(((const uint8_t *)r->data)[(ptrdiff_t)y * r->pitch + x] - rgba[y * 48 + x]));
    al_unlock_bitmap(thumb);
    al_destroy_bitmap(thumb);
    EXPECT_EQ(worst, 0) << "a lossless picture";
    PIPE_IMAGE *base = nullptr;
    char error[256] = "";
    RAW_IMAGE *raw = img_open_preview(odd.c_str(), &base, error, sizeof error);
    ASSERT_NE(raw, nullptr) << error;
    EXPECT_EQ(base->width, 12u);
    EXPECT_EQ(base->height, 10u);
    EXPECT_EQ(raw->flip, 0);
    float worst_light = 0;
    for (size_t i = 0; i < 12 * 10; i++)
        for (int c = 0; c < 3; c++)
            worst_light = std::max(worst_light, std::fabs(base->rgb[i * 3 + c] - img_srgb_to_linear(rgba[i * 4 + c] / 255.0f)));
    EXPECT_LE(worst_light, 1e-6f);
    pipe_image_free(&base);
    raw_image_free(&raw);

    /* with alpha, the whole picture as Allegro's loader gives it */
    std::vector<uint8_t> clear_rgba;
    const std::string clear = dir + "/clear.webp";
    ASSERT_TRUE(test_write_file(clear, imgb::webp_file(webp_chunks_12x10(&clear_rgba, true))));
    raw = img_open_preview(clear.c_str(), &base, error, sizeof error);
    ASSERT_NE(raw, nullptr) << error;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *loaded = al_load_bitmap(clear.c_str());
    ASSERT_NE(loaded, nullptr);
    r = al_lock_bitmap(loaded, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    ASSERT_NE(r, nullptr);
    worst_light = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++)
            for (int c = 0; c < 3; c++) {
                const uint8_t v = ((const uint8_t *)r->data)[(ptrdiff_t)y * r->pitch + x * 4 + c];
                worst_light = std::max(worst_light, std::fabs(base->rgb[(y * 12 + x) * 3 + c] - img_srgb_to_linear(v / 255.0f)));
            }
    al_unlock_bitmap(loaded);
    al_destroy_bitmap(loaded);
    EXPECT_LE(worst_light, 1e-6f);
    EXPECT_LT(base->rgb[0], img_srgb_to_linear(clear_rgba[0] / 255.0f) + 1e-6f) << "alpha multiplied in";
    pipe_image_free(&base);
    raw_image_free(&raw);

    /* the picture's chunk claiming more than the file; the file shorter
     * than its RIFF header says */
    std::string bad_chunk = imgb::webp_file(vp8l + unpadded_chunk("XMP ", "abc"));
    bad_chunk.replace(16, 4, imgb::le32((uint32_t)vp8l.size() + 100));
    std::string short_riff = imgb::webp_file(vp8l);
    short_riff.replace(4, 4, imgb::le32(1000));
    struct Case {
        std::string name, bytes, why;
    } cases[] = {
        {"bad-chunk.webp", bad_chunk, "the WebP is damaged"},
        {"short-riff.webp", short_riff, "the WebP is incomplete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(test_write_file(path, c.bytes));
        LogCapture log;
        code = -1;
        EXPECT_EQ(raw_thumb_load(path.c_str(), 256, &code), nullptr);
        EXPECT_EQ(code, RAW_ERR_READ);
        EXPECT_TRUE(log.has_message(path + ": " + c.why)) << log.text();
        EXPECT_EQ(img_orientation_flip(path.c_str()), 0);
        base = nullptr;
        EXPECT_EQ(img_open_preview(path.c_str(), &base, error, sizeof error), nullptr);
        EXPECT_EQ(std::string(error), c.name + ": " + c.why);
    }
}
