/* Photographs stored on their side with an EXIF Orientation tag, as phones
 * write portrait frames: the tag of each kind read as the decoder's flip
 * code, the thumbnails (the grid's, Compare's, the contact sheet's) and the
 * develop (the loupe's and the export's) showing the upright picture; a
 * plain TIFF's thumbnail through the program's own reader. The files are the
 * shared Nikon D90 JPEG marked in three corners, turned by ImageMagick and
 * tagged by exiftool (orient_fixture.h). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>

#include "display_test.h"
#include "edit/edit_params.h"
#include "orient_fixture.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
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
