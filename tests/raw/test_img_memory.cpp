/* Pictures whose bitmaps cannot be had are refused in words, and nothing
 * stops the program: with every allocation of Allegro's of a megabyte or
 * more failing (the test hook of pipe_bitmap), the thumbnail of every kind
 * of picture and the small picture a plug-in's image is made of say "out
 * of memory", and so does Allegro's loader, whose bitmap is held up front;
 * once memory is there again each is made. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>
#include <vector>

#include "display_test.h"
#include "image_builder.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

class ImgMemory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }
    void TearDown() override { _pipe_bitmap_fail_from(0); }
};

} // namespace

TEST_F(ImgMemory, PicturesWhoseBitmapsCannotBeHadAreRefusedInWords)
{
    const std::string dir = test_make_dir("img-memory");
    /* 800 x 600: its bitmap at 1024 a side is 1.9 MB */
    ASSERT_EQ(display_run({"convert", "-size", "800x600", "gradient:red-blue", dir + "/a.jpg"}), 0);
    ASSERT_EQ(display_run({"convert", "-size", "800x600", "gradient:red-blue", dir + "/a.png"}), 0);
    ASSERT_EQ(display_run({"convert", "-size", "800x600", "gradient:red-blue", dir + "/a.webp"}), 0);
    ASSERT_EQ(display_run({"convert", "-size", "800x600", "gradient:red-blue", "BMP3:" + dir + "/a.bmp"}), 0);
    ASSERT_EQ(display_run({"convert", "-size", "800x600", "gradient:red-blue", dir + "/a.pcx"}), 0);
    ASSERT_EQ(display_run({"convert", "-size", "800x600", "gradient:red-blue", dir + "/a.tga"}), 0);
    const std::vector<std::string> files = {"a.jpg", "a.png", "a.webp", "a.bmp", "a.pcx", "a.tga"};
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const std::string path = dir + "/" + file;
        _pipe_bitmap_fail_from(1u << 20);
        int code = -1;
        ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 1024, &code);
        EXPECT_EQ(thumb, nullptr);
        EXPECT_EQ(code, RAW_ERR_MEMORY);
        char words[512];
        img_raw_failure(path.c_str(), code, words, sizeof words);
        EXPECT_EQ(std::string(words), file + ": out of memory");

        char why[256];
        ALLEGRO_BITMAP *small = img_picture_small(path.c_str(), 1024, 1u << 22, &code, why, sizeof why);
        EXPECT_EQ(small, nullptr);
        EXPECT_EQ(code, IMG_ERR_MEMORY);
        EXPECT_EQ(std::string(why).rfind("out of memory for the ", 0), 0u) << why;
        if (thumb) al_destroy_bitmap(thumb);
        if (small) al_destroy_bitmap(small);

        _pipe_bitmap_fail_from(0);
        thumb = raw_thumb_load(path.c_str(), 1024, &code);
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(al_get_bitmap_width(thumb), 800);
        al_destroy_bitmap(thumb);
    }

    /* Allegro's loader, its bitmap held up front: refused before it asks */
    _pipe_bitmap_fail_from(1u << 20);
    const uint64_t mark = pipe_bitmap_mark();
    EXPECT_EQ(img_load_bitmap((dir + "/a.bmp").c_str(), ALLEGRO_MEMORY_BITMAP), nullptr);
    EXPECT_TRUE(pipe_bitmap_failed_since(mark));
    _pipe_bitmap_fail_from(0);
    ALLEGRO_BITMAP *whole = img_load_bitmap((dir + "/a.bmp").c_str(), ALLEGRO_MEMORY_BITMAP);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(al_get_bitmap_height(whole), 600);
    al_destroy_bitmap(whole);
}
