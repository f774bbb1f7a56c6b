/* Preview and binned opening: the path chosen by kind (RAW and unknown
 * extensions through the RAW decoder, other kinds through img_open at full
 * size), the sizes of the half-size and binned bases of a real Canon CRW,
 * and the error texts ready for the user. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <string>
#include <unistd.h>

#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

class ImgPreview : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }

    std::string png(const std::string &name, int w, int h)
    {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        EXPECT_NE(b, nullptr);
        std::string path = test_home() + "/" + name;
        EXPECT_TRUE(al_save_bitmap(path.c_str(), b));
        al_destroy_bitmap(b);
        return path;
    }
};

TEST_F(ImgPreview, Other_kinds_come_at_full_size_from_both_openers)
{
    std::string path = png("wide.png", 300, 120);
    char error[256] = "stale";
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &img, error, sizeof(error));
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(img->width, 300u);
    EXPECT_EQ(img->height, 120u);
    EXPECT_EQ(raw->developed, 1u);
    raw_image_free(&raw);
    pipe_image_free(&img);

    raw = img_open_binned(path.c_str(), 64, &img, error, sizeof(error));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(img->width, 300u); /* not binned */
    EXPECT_EQ(img->height, 120u);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

TEST_F(ImgPreview, Missing_arguments_give_null_and_no_message)
{
    std::string path = png("small.png", 4, 4);
    char error[64] = "stale";
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(img_open_binned(path.c_str(), 0, &img, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(img, nullptr);
    snprintf(error, sizeof(error), "stale");
    EXPECT_EQ(img_open_preview(nullptr, &img, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(img_open_preview(path.c_str(), nullptr, error, sizeof(error)), nullptr);
    EXPECT_EQ(img_open_binned(path.c_str(), 10, nullptr, error, sizeof(error)), nullptr);
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &img, nullptr, 0); /* no buffer is fine */
    EXPECT_NE(raw, nullptr);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

TEST_F(ImgPreview, Failures_name_the_file_and_the_reason)
{
    /* an unknown extension goes to the RAW decoder, which refuses junk:
     * no picture this program opens */
    std::string junk = test_home() + "/notes.qqq";
    ASSERT_TRUE(test_write_file(junk, std::string(4096, 'j')));
    int raw_code = 0;
    RAW_IMAGE *direct = raw_open(junk.c_str(), &raw_code);
    ASSERT_EQ(direct, nullptr);
    char error[512];
    PIPE_IMAGE *img = (PIPE_IMAGE *)error; /* must stay untouched */
    EXPECT_EQ(img_open_preview(junk.c_str(), &img, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "notes.qqq is not a picture this program opens");
    EXPECT_EQ(img_open_binned(junk.c_str(), 100, &img, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "notes.qqq is not a picture this program opens");
    EXPECT_EQ((void *)img, (void *)error);

    /* other kinds: a file that is there and may be read, but that the
     * reader cannot read, is damaged; one that is not there says so */
    std::string broken = test_home() + "/broken.png";
    ASSERT_TRUE(test_write_file(broken, "\x89PNG\r\n\x1a\n not a png"));
    EXPECT_EQ(img_open_preview(broken.c_str(), &img, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "broken.png: the file is damaged or incomplete");
    EXPECT_EQ(img_open_preview((test_home() + "/gone.png").c_str(), &img, error, sizeof(error)), nullptr);
    EXPECT_STREQ(error, "gone.png: the file does not exist");

    /* a long file name is cut to its first 180 characters */
    std::string name(300, 'n');
    name += ".qqq";
    std::string missing = test_home() + "/" + name;
    EXPECT_EQ(img_open_preview(missing.c_str(), &img, error, sizeof(error)), nullptr);
    ASSERT_EQ(raw_open(missing.c_str(), &raw_code), nullptr);
    EXPECT_EQ(std::string(error), std::string(180, 'n') + ": " + raw_open_strerror(raw_code));

    /* a small buffer is cut, never overrun */
    char tiny[8];
    EXPECT_EQ(img_open_preview(broken.c_str(), &img, tiny, sizeof(tiny)), nullptr);
    EXPECT_STREQ(tiny, "broken.");
}

TEST_F(ImgPreview, Raw_files_open_at_half_size_or_binned_and_unknown_extensions_take_the_raw_path)
{
    std::string crw = real_crw_path();
    if (access(crw.c_str(), R_OK) != 0) GTEST_SKIP() << "shared RAW file missing: " << crw;
    char error[256];
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = img_open_preview(crw.c_str(), &img, error, sizeof(error));
    ASSERT_NE(raw, nullptr) << error;
    EXPECT_EQ(img->width, raw->width / 2);
    EXPECT_EQ(img->height, raw->height / 2);
    uint32_t full_w = raw->width, full_h = raw->height;
    raw_image_free(&raw);
    pipe_image_free(&img);

    raw = img_open_binned(crw.c_str(), 200, &img, error, sizeof(error));
    ASSERT_NE(raw, nullptr) << error;
    EXPECT_LE(std::max(img->width, img->height), 200u);
    EXPECT_GT(std::max(img->width, img->height), 100u);
    raw_image_free(&raw);
    pipe_image_free(&img);

    /* the same file under an extension the table does not know */
    std::string link = test_home() + "/camera_file.velt";
    ASSERT_EQ(symlink(crw.c_str(), link.c_str()), 0);
    raw = img_open_preview(link.c_str(), &img, error, sizeof(error));
    ASSERT_NE(raw, nullptr) << error;
    EXPECT_EQ(raw->width, full_w);
    EXPECT_EQ(raw->height, full_h);
    EXPECT_EQ(img->width, full_w / 2);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

} // namespace
