/* The develop view's jobs on real files: a develop job on a copy of a real
 * Canon CRW, one on a missing file, a full frame of a JPEG, and renders
 * with and without a bitmap and through one soft-proof transform shared
 * by two renders at once. */
#include <gtest/gtest.h>

#include <allegro5/allegro_image.h>
#include <cstring>
#include <string>
#include <vector>

#include "app/velt_jobs_int.h"
#include "jobs_fixture.h"
#include "output/output.h"
#include "pipe/pipe_image.h"
#include "q_log.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "test_support.h"

namespace {

/* A small picture file of width x height with a colour ramp. */
std::string write_picture(const std::string &name, int w, int h)
{
    std::string path = test_make_dir("pictures-" + name) + "/" + name;
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    al_set_target_bitmap(b);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) al_put_pixel(x, y, al_map_rgb(x * 255 / w, y * 255 / h, (x + y) % 256));
    al_set_target_bitmap(nullptr);
    bool ok = al_save_bitmap(path.c_str(), b);
    al_destroy_bitmap(b);
    return ok ? path : std::string();
}

/* A 96 x 64 picture written under name and opened as a render's source:
 * the opened record, its image in *base; NULL when either failed. */
RAW_IMAGE *render_source(const std::string &name, PIPE_IMAGE **base)
{
    const std::string png = write_picture(name, 96, 64);
    return png.empty() ? nullptr : img_open_preview(png.c_str(), base, nullptr, 0);
}

std::vector<unsigned char> bitmap_bytes(ALLEGRO_BITMAP *b)
{
    const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
    std::vector<unsigned char> out((size_t)w * h * 4);
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lock) return {};
    for (int y = 0; y < h; y++) memcpy(&out[(size_t)y * w * 4], (char *)lock->data + (ptrdiff_t)y * lock->pitch, (size_t)w * 4);
    al_unlock_bitmap(b);
    return out;
}

/* A proof transform that swaps red and blue and darkens green, given as
 * the table the proof module reads. */
struct SwapProof {
    std::vector<unsigned char> lut = std::vector<unsigned char>(PROOF_NODES * 3);
    PROOF proof = {};
    SwapProof()
    {
        for (int b = 0; b < PROOF_GRID; b++)
            for (int g = 0; g < PROOF_GRID; g++)
                for (int r = 0; r < PROOF_GRID; r++) {
                    unsigned char *n = &lut[((size_t)(b * PROOF_GRID + g) * PROOF_GRID + r) * 3];
                    n[0] = (unsigned char)(b * 255 / (PROOF_GRID - 1));
                    n[1] = (unsigned char)(g * 200 / (PROOF_GRID - 1));
                    n[2] = (unsigned char)(r * 255 / (PROOF_GRID - 1));
                }
        proof.lut = lut.data();
    }
};

class DevelopJobs : public JobsTest {
protected:
    static void SetUpTestSuite()
    {
        JobsTest::SetUpTestSuite();
        ASSERT_TRUE(al_init_image_addon());
    }
};

} // namespace

TEST_F(DevelopJobs, ADevelopJobGivesTheRawItsBaseAndAReducedPreview)
{
    const std::string crw = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    if (!test_exists(crw)) GTEST_SKIP() << "no " << crw;
    const std::string copy = test_make_dir("develop") + "/CRW_0113.CRW";
    ASSERT_TRUE(test_write_file(copy, test_read_file(crw)));
    start();
    ASSERT_EQ(jobs_submit_develop(31, copy.c_str(), 1280), 0);
    JOB_RESULT *r = next(120);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, (uint32_t)JOB_DEVELOP);
    EXPECT_EQ(r->serial, 31u);
    EXPECT_EQ(std::string(r->text), copy);
    EXPECT_EQ(r->ok, 1);
    ASSERT_NE(r->raw, nullptr);
    ASSERT_NE(r->image, nullptr);
    ASSERT_NE(r->image2, nullptr);
    /* the half-size base of the 2312x1720 sensor, reduced by a whole factor to fit 1280 */
    EXPECT_NEAR(r->image->width, 1156, 8);
    EXPECT_NEAR(r->image->height, 860, 8);
    EXPECT_LE(std::max(r->image2->width, r->image2->height), 1280u);
    EXPECT_EQ(r->image2->width, r->image->width); /* it already fits: factor 1 */
    jobs_result_free(&r);

    ASSERT_EQ(jobs_submit_develop(32, copy.c_str(), 300), 0);
    r = next(120);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->image2, nullptr);
    const uint32_t n = (r->image->width + 299) / 300 > (r->image->height + 299) / 300
                           ? (r->image->width + 299) / 300
                           : (r->image->height + 299) / 300;
    EXPECT_EQ(r->image2->width, r->image->width / n);
    EXPECT_EQ(r->image2->height, r->image->height / n);
    EXPECT_LE(std::max(r->image2->width, r->image2->height), 300u);
    jobs_result_free(&r);
}

TEST_F(DevelopJobs, ADevelopJobForAMissingFileLogsTheOpenersTextAndSendsNoImages)
{
    const std::string missing = test_make_dir("missing") + "/gone.crw";
    char expected[256];
    PIPE_IMAGE *none = nullptr;
    ASSERT_EQ(img_open_preview(missing.c_str(), &none, expected, sizeof expected), nullptr);
    ASSERT_NE(expected[0], '\0');
    LogCapture &log = capture(3);
    start();
    ASSERT_EQ(jobs_submit_develop(4, missing.c_str(), 1280), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->raw, nullptr);
    EXPECT_EQ(r->image, nullptr);
    EXPECT_EQ(r->image2, nullptr);
    EXPECT_EQ(r->serial, 4u);
    EXPECT_TRUE(log.has_message(expected)) << log.text();
    jobs_result_free(&r);
}

TEST_F(DevelopJobs, AFullFrameOfAJpegComesAtFullSizeWithoutARawImage)
{
    const std::string jpeg = write_picture("frame.jpg", 150, 100);
    ASSERT_FALSE(jpeg.empty());
    start();
    ASSERT_EQ(jobs_submit_develop_full(8, jpeg.c_str()), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, (uint32_t)JOB_DEVELOP_FULL);
    EXPECT_EQ(r->ok, 1);
    EXPECT_EQ(r->serial, 8u);
    EXPECT_EQ(r->raw, nullptr);
    ASSERT_NE(r->image, nullptr);
    EXPECT_EQ(r->image->width, 150u);
    EXPECT_EQ(r->image->height, 100u);
    EXPECT_EQ(r->image2, nullptr);
    jobs_result_free(&r);
}

TEST_F(DevelopJobs, RendersCarryWhatWasAskedAndShareOneProofSafely)
{
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = render_source("render.png", &base);
    ASSERT_NE(raw, nullptr);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 0.5f;
    SwapProof swap;
    start();

    EXPECT_EQ(jobs_submit_render(1, 1, raw, nullptr, &edit, 0, nullptr), -1);
    EXPECT_EQ(jobs_submit_render(1, 1, nullptr, base, &edit, 0, nullptr), -1);
    EXPECT_EQ(jobs_submit_render(1, 1, raw, base, nullptr, 0, nullptr), -1);
    EXPECT_EQ(jobs_pending(), 0);

    /* no bitmap, even with a proof */
    ASSERT_EQ(jobs_submit_render(3, 10, raw, base, &edit, 7, &swap.proof), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, (uint32_t)JOB_RENDER);
    EXPECT_EQ(r->serial, 3u);
    EXPECT_EQ(r->render_serial, 10u);
    EXPECT_EQ(r->ok, 1);
    ASSERT_NE(r->image, nullptr);
    EXPECT_EQ(r->image->width, 96u);
    EXPECT_EQ(r->bitmap, nullptr);
    EXPECT_EQ(r->proofed, 0);
    ASSERT_EQ(r->histogram_ok, 1);
    uint64_t counted = 0;
    for (uint32_t v : r->histogram.bins[1]) counted += v;
    EXPECT_EQ(counted, 96u * 64u);
    jobs_result_free(&r);

    /* without a proof: the plain bitmap at the image's size */
    ASSERT_EQ(jobs_submit_render(3, 11, raw, base, &edit, 0, nullptr), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->bitmap, nullptr);
    EXPECT_EQ(r->proofed, 0);
    EXPECT_EQ(al_get_bitmap_width(r->bitmap), 96);
    EXPECT_EQ(al_get_bitmap_height(r->bitmap), 64);
    std::vector<unsigned char> expected = bitmap_bytes(r->bitmap);
    ASSERT_FALSE(expected.empty());
    jobs_result_free(&r);
    proof_apply(&swap.proof, expected.data(), 96, 64, 96 * 4);

    /* two renders at once through one proof give what one proof pass gives */
    /* (two photographs, so that neither supersedes the other) */
    ASSERT_EQ(jobs_submit_render(3, 12, raw, base, &edit, 0, &swap.proof), 0);
    ASSERT_EQ(jobs_submit_render(4, 13, raw, base, &edit, 0, &swap.proof), 0);
    for (int i = 0; i < 2; i++) {
        r = next();
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->bitmap, nullptr);
        EXPECT_EQ(r->proofed, 1);
        EXPECT_TRUE(bitmap_bytes(r->bitmap) == expected) << "render " << r->render_serial;
        jobs_result_free(&r);
    }
    pipe_image_free(&base);
    raw_image_free(&raw);
}

TEST_F(DevelopJobs, ARenderSupersededBeforeItStartsComesBackAtOnceWithoutAnImage)
{
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = render_source("superseded.png", &base);
    ASSERT_NE(raw, nullptr);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    start();
    ASSERT_EQ(jobs_submit_render(7, 20, raw, base, &edit, 1, nullptr), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ok, 1) << "the newest render is made";
    jobs_result_free(&r);

    /* after (7, 20): older renders of photograph 7 are superseded, the same
     * one, a newer one and any of another photograph are not (the sequence
     * may wrap) */
    const struct {
        unsigned serial, render_serial;
        int superseded;
    } cases[] = {{7, 19, 1}, {7, 1, 1}, {7, 20, 0}, {7, 21, 0}, {6, 19, 0}, {8, 19, 0}, {7, 0xfffffff0u, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(jobs_render_superseded(c.serial, c.render_serial), c.superseded)
            << c.serial << "/" << c.render_serial;

    /* a superseded render taken up by a worker makes nothing */
    JOB *job = jobs_job_new(JOB_RENDER);
    ASSERT_NE(job, nullptr);
    job->serial = 7;
    job->render_serial = 19;
    job->raw = raw;
    job->base = base;
    job->edit = edit;
    job->has_edit = 1;
    job->no_bitmap = 1;
    r = run_render(job);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, (uint32_t)JOB_RENDER);
    EXPECT_EQ(r->serial, 7u);
    EXPECT_EQ(r->render_serial, 19u);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->image, nullptr);
    jobs_result_free(&r);
    job->render_serial = 20; /* the newest one is made */
    r = run_render(job);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ok, 1);
    EXPECT_NE(r->image, nullptr);
    jobs_result_free(&r);
    jobs_job_free(job);
    pipe_image_free(&base);
    raw_image_free(&raw);
}
