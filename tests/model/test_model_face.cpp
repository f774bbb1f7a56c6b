/* Face and eye measures, run through the real ONNX Runtime on stand-in
 * models (tests/data/gen_onnx_fakes.py) that read their answers from the
 * picture:
 * - the detector: a 32 x 32 cell of its input (stride 32) whose mean blue
 *   is above 0.6 is a face centred on the cell, 256 x (mean red) / d
 *   pixels wide and high (d = 640 / the picture's longer side);
 * - the landmarks: the crop's centre pixel gives one eye an openness of
 *   its green value and the other half that; the face's score is 10 x its
 *   blue value.
 * Pictures are painted in sRGB-encoded values, decoded to linear. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "model/model.h"
#include "model_test_util.h"
#include "pipe/pipe_image.h"
#include "test_support.h"

static const char *const DETECTOR = "yunet-2023mar";
static const char *const LANDMARKS = "mediapipe-face-landmarks";

/* A dark picture to paint faces on. */
class Picture {
public:
    Picture(uint32_t width, uint32_t height) : img_(pipe_image_new(width, height)) {}
    ~Picture() { pipe_image_free(&img_); }
    /* Paints a block of sRGB-encoded colour. */
    void paint(uint32_t x, uint32_t y, uint32_t w, uint32_t h, float r, float g, float b)
    {
        for (uint32_t row = y; row < y + h; row++)
            for (uint32_t col = x; col < x + w; col++) {
                float *p = img_->rgb + ((size_t)row * img_->width + col) * 3;
                p[0] = pipe_output_srgb_decode(r);
                p[1] = pipe_output_srgb_decode(g);
                p[2] = pipe_output_srgb_decode(b);
            }
    }
    /* A face filling detector cell (row, column) of a picture whose longer
     * side is 640 (d = 1): width pixels wide, the eyes open by openness. */
    void face(int row, int column, float width, float openness)
    {
        paint((uint32_t)column * 32, (uint32_t)row * 32, 32, 32, width / 256.0f, openness, 1.0f);
    }
    PIPE_IMAGE *get() { return img_; }

private:
    PIPE_IMAGE *img_;
};

struct Measure {
    int rc = -2, count = -2;
    float openness = -2;
    std::string error;
};

static Measure measure(PIPE_IMAGE *img)
{
    Measure m;
    char error[256] = "unset";
    m.rc = model_face_measure(img, &m.openness, &m.count, error, sizeof error);
    m.error = error;
    return m;
}

class ModelFace : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        REQUIRE_REAL_ORT();
        use_runtime(real_ort_library());
        use_fixture_models({{DETECTOR, "face_detector.onnx"}, {LANDMARKS, "face_landmarks.onnx"}});
    }
    void TearDown() override
    {
        model_face_shutdown();
        _model_store_set_catalogue(NULL, 0);
        _model_runtime_reset();
    }
};

TEST(EyeOpenness, HeightOverWidth)
{
    std::vector<float> points(478 * 3, 0.0f);
    const int eye[6] = {33, 160, 158, 133, 153, 144};
    auto put = [&](int i, float x, float y) {
        points[i * 3] = x;
        points[i * 3 + 1] = y;
        points[i * 3 + 2] = 99.0f; /* depth plays no part */
    };
    /* Corners 30 apart on a slant (18, 24); lids 6 and 12 from the lower
     * points, also on slants (3.6, 4.8) and (0, 12): (6 + 12) / 60. */
    put(33, 10, 10);
    put(133, 28, 34);
    put(160, 13.6f, 14.8f);
    put(144, 10, 10);
    put(158, 20, 32);
    put(153, 20, 20);
    EXPECT_NEAR(eye_openness(points.data(), eye), 0.3f, 1e-6f);
    put(133, 10, 10);
    EXPECT_EQ(eye_openness(points.data(), eye), 0.0f);
    EXPECT_EQ(eye_openness(NULL, eye), 0.0f);
}

TEST_F(ModelFace, ReadyWhenBothModelsAreHere)
{
    EXPECT_EQ(model_face_ready(), 1);
    char path[4096];
    ASSERT_EQ(model_store_file_path(model_store_find(LANDMARKS), path, sizeof path), 0);
    ASSERT_EQ(unlink(path), 0);
    EXPECT_EQ(model_face_ready(), 0);
    use_fixture_models({{DETECTOR, "face_detector.onnx"}});
    EXPECT_EQ(model_face_ready(), 0);

    /* Without the landmark model a measure fails with the store's text. */
    Picture pic(640, 480);
    Measure m = measure(pic.get());
    EXPECT_EQ(m.rc, -1);
    EXPECT_EQ(m.error, "the model is not here yet");
    EXPECT_EQ(m.openness, -1.0f);
    EXPECT_EQ(m.count, 0);
}

TEST_F(ModelFace, MeasuresFacesAndEyes)
{
    struct Face {
        int row, column;
        float width, openness;
    };
    struct Case {
        const char *what;
        std::vector<Face> faces;
        int count;
        float openness;
    } cases[] = {
        {"no face", {}, 0, -1.0f},
        {"one face", {{3, 4, 100, 0.32f}}, 1, 0.32f},
        /* The smallest of each face's more open eye: the other eye, half
         * as open, plays no part. */
        {"three faces", {{2, 2, 60, 0.30f}, {2, 10, 60, 0.15f}, {10, 6, 60, 0.50f}}, 3, 0.15f},
        {"39 pixels wide", {{5, 5, 39, 0.2f}}, 0, -1.0f},
        {"39 and 41 pixels wide", {{5, 5, 39, 0.2f}, {12, 12, 41, 0.4f}}, 1, 0.4f},
        /* Neighbouring cells 32 apart, faces 100 wide: one face. */
        {"two detections of one face", {{6, 6, 100, 0.25f}, {6, 7, 100, 0.25f}}, 1, 0.25f},
        /* Two cells apart (64), faces 100 wide: two faces. */
        {"two faces side by side", {{6, 6, 100, 0.25f}, {6, 8, 100, 0.45f}}, 2, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(640, 480);
        for (const Face &f : c.faces) pic.face(f.row, f.column, f.width, f.openness);
        Measure m = measure(pic.get());
        EXPECT_EQ(m.rc, 0) << m.error;
        EXPECT_EQ(m.error, "");
        EXPECT_EQ(m.count, c.count);
        EXPECT_NEAR(m.openness, c.openness, 1e-4f);
    }
}

TEST_F(ModelFace, UnconvincingLandmarksAreSkipped)
{
    /* A face whose centre is not blue: detected (the cell's mean blue is
     * still high) but its landmark score is 0. */
    Picture pic(640, 480);
    pic.face(4, 4, 80, 0.3f);
    pic.face(9, 12, 80, 0.6f);
    pic.paint(12 * 32 + 14, 9 * 32 + 14, 4, 4, 80 / 256.0f, 0.6f, 0.0f);
    Measure m = measure(pic.get());
    EXPECT_EQ(m.rc, 0) << m.error;
    EXPECT_EQ(m.count, 1);
    EXPECT_NEAR(m.openness, 0.3f, 1e-4f);
}

TEST_F(ModelFace, DetectorSeesTheWholePictureScaledIntoItsTopLeft)
{
    /* 1280 x 640: d = 0.5, the picture fills the detector's top half. A
     * face painted over the bottom 64 rows, columns 64..127, lands in
     * detector cell (9, 1); were the picture stretched over the whole
     * input it would land in row 18 or 19. */
    Picture pic(1280, 640);
    pic.paint(64, 576, 64, 64, 0.25f, 0.3f, 1.0f);
    MODEL_FACE_BOX boxes[MODEL_FACES_MAX];
    char error[256] = "unset";
    ASSERT_EQ(face_detect(pic.get(), boxes, error, sizeof error), 1) << error;
    EXPECT_STREQ(error, "");
    /* Centre (1.5 x 32, 9.5 x 32) / 0.5, side 256 x 0.25 / 0.5. */
    EXPECT_NEAR(boxes[0].width, 128.0f, 1e-3f);
    EXPECT_NEAR(boxes[0].height, 128.0f, 1e-3f);
    EXPECT_NEAR(boxes[0].x + boxes[0].width / 2, 96.0f, 1e-3f);
    EXPECT_NEAR(boxes[0].y + boxes[0].height / 2, 608.0f, 1e-3f);
    EXPECT_NEAR(boxes[0].score, 1.0f, 1e-5f);

    /* The same picture on its side (640 x 1280) fills the left half. */
    Picture tall(640, 1280);
    tall.paint(576, 64, 64, 64, 0.25f, 0.3f, 1.0f);
    ASSERT_EQ(face_detect(tall.get(), boxes, error, sizeof error), 1) << error;
    EXPECT_NEAR(boxes[0].x + boxes[0].width / 2, 608.0f, 1e-3f);
    EXPECT_NEAR(boxes[0].y + boxes[0].height / 2, 96.0f, 1e-3f);
}

TEST_F(ModelFace, AtMostEightFacesHighestScoreFirst)
{
    /* Ten faces far apart; the dimmer blue of some lowers their score. */
    Picture pic(640, 640);
    for (int i = 0; i < 10; i++) {
        float blue = i == 7 ? 0.8f : 1.0f;
        pic.paint((uint32_t)(i % 5) * 128, (uint32_t)(i / 5) * 256, 32, 32, 30 / 256.0f, 0.3f, blue);
    }
    MODEL_FACE_BOX boxes[MODEL_FACES_MAX];
    char error[256];
    ASSERT_EQ(face_detect(pic.get(), boxes, error, sizeof error), MODEL_FACES_MAX) << error;
    for (int i = 1; i < MODEL_FACES_MAX; i++) EXPECT_GE(boxes[i - 1].score, boxes[i].score);
    /* The dim face sorts last and is dropped; of the equal ones the first
     * eight in the detector's walk (rows first) come in that order. */
    EXPECT_NEAR(boxes[0].x + boxes[0].width / 2, 16.0f, 1e-3f);
    EXPECT_NEAR(boxes[5].x + boxes[5].width / 2, 16.0f, 1e-3f);
    EXPECT_NEAR(boxes[5].y + boxes[5].height / 2, 272.0f, 1e-3f);
    EXPECT_NEAR(boxes[7].x + boxes[7].width / 2, 400.0f, 1e-3f);
    EXPECT_NEAR(boxes[7].y + boxes[7].height / 2, 272.0f, 1e-3f);
    EXPECT_NEAR(boxes[7].score, 1.0f, 1e-5f);
}

TEST_F(ModelFace, BadArguments)
{
    Picture pic(64, 64);
    float openness = 5;
    int count = 5;
    char error[64] = "unset";
    EXPECT_EQ(model_face_measure(pic.get(), NULL, &count, error, sizeof error), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(model_face_measure(NULL, &openness, &count, error, sizeof error), -1);
    EXPECT_EQ(openness, -1.0f);
    EXPECT_EQ(face_detect(NULL, NULL, error, sizeof error), -1);
    EXPECT_STREQ(error, "bad arguments");
}

TEST_F(ModelFace, MeasuresFromSeveralThreads)
{
    const int THREADS = 4;
    Measure results[THREADS];
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++)
        threads.emplace_back([&results, i] {
            Picture pic(640, 400);
            pic.face(3, 3 + i, 60, 0.1f * (float)(i + 1));
            results[i] = measure(pic.get());
        });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < THREADS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].rc, 0) << results[i].error;
        EXPECT_EQ(results[i].count, 1);
        EXPECT_NEAR(results[i].openness, 0.1f * (float)(i + 1), 1e-4f);
    }
}
