/* The whole road on a real photograph: the Canon PowerShot S40 CRW of the
 * shared test data, decoded, developed through the base develop at half
 * size and then through the edit develop. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstring>
#include <string>

#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "raw/raw.h"
#include "test_support.h"

namespace {

struct Photo {
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *base = nullptr;
    Photo()
    {
        al_init();
        std::string path = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
        int code = -1;
        raw = raw_open(path.c_str(), &code);
        int status = -1;
        if (raw) base = develop_base(raw, 0 /* half size */, PIPE_DEMOSAIC_BILINEAR, nullptr, &status);
    }
    ~Photo()
    {
        pipe_image_free(&base);
        raw_image_free(&raw);
    }
};

void means(const PIPE_IMAGE *img, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    size_t n = (size_t)img->width * img->height;
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) out[c] += img->rgb[i * 3 + c];
    for (int c = 0; c < 3; c++) out[c] /= (double)n;
}

} // namespace

TEST(DevelopRealPhoto, DefaultEditGivesAPlausiblePicture)
{
    Photo photo;
    ASSERT_NE(photo.raw, nullptr);
    ASSERT_NE(photo.base, nullptr);
    EXPECT_EQ(photo.base->width, 2312u / 2);
    EXPECT_EQ(photo.base->height, 1720u / 2);
    PIPE_IMAGE *out = pipe_develop_edit(photo.raw, photo.base, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    double m[3];
    means(out, m);
    /* A daylight scene, developed with its as-shot balance: a mid-tone
     * picture, neither black nor blown, with no strong colour cast. */
    double luma = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
    EXPECT_GT(luma, 0.15) << m[0] << " " << m[1] << " " << m[2];
    EXPECT_LT(luma, 0.6);
    EXPECT_NEAR(m[0] / m[1], 1.0, 0.15);
    EXPECT_NEAR(m[2] / m[1], 1.0, 0.15);
    size_t n = (size_t)out->width * out->height * 3, finite = 0;
    for (size_t i = 0; i < n; i++) finite += std::isfinite(out->rgb[i]) ? 1 : 0;
    EXPECT_EQ(finite, n);
    pipe_image_free(&out);
}

TEST(DevelopRealPhoto, ExposurePlusOneDoublesTheLinearValuesBeforeTheCurve)
{
    Photo photo;
    ASSERT_NE(photo.base, nullptr);
    /* Without a noise floor the develop runs no noise-dependent stage, so
     * exposure +1 on the base must equal the default develop of a base with
     * every value doubled, wherever the doubled values stay well below the
     * clip levels (highlight reconstruction sees different pixels there). */
    for (float &f : photo.raw->noise_floor) f = 0.0f;
    PIPE_IMAGE *doubled = pipe_image_new(photo.base->width, photo.base->height);
    ASSERT_NE(doubled, nullptr);
    memcpy(doubled->wb, photo.base->wb, sizeof doubled->wb);
    size_t n = (size_t)photo.base->width * photo.base->height;
    for (size_t i = 0; i < n * 3; i++) doubled->rgb[i] = 2.0f * photo.base->rgb[i];
    EDIT_PARAMS *edit = new EDIT_PARAMS;
    edit_params_init(edit);
    edit->exposure = 1.0f;
    PIPE_IMAGE *a = pipe_develop_edit(photo.raw, photo.base, edit, nullptr);
    PIPE_IMAGE *b = pipe_develop_edit(photo.raw, doubled, nullptr, nullptr);
    PIPE_IMAGE *d = pipe_develop_edit(photo.raw, photo.base, nullptr, nullptr);
    ASSERT_TRUE(a && b && d);
    size_t compared = 0, equal = 0, brighter = 0;
    for (size_t i = 0; i < n; i++) {
        const float *p = photo.base->rgb + i * 3;
        if (std::max(p[0], std::max(p[1], p[2])) > 0.2f) continue;
        compared++;
        bool same = true;
        for (int c = 0; c < 3; c++) same = same && std::fabs(a->rgb[i * 3 + c] - b->rgb[i * 3 + c]) < 1e-4f;
        equal += same ? 1 : 0;
        brighter += a->rgb[i * 3 + 1] > d->rgb[i * 3 + 1] ? 1 : 0;
    }
    ASSERT_GT(compared, n / 4);
    EXPECT_GE((double)equal, 0.995 * (double)compared) << equal << " of " << compared;
    EXPECT_GE((double)brighter, 0.99 * (double)compared);
    pipe_image_free(&a);
    pipe_image_free(&b);
    pipe_image_free(&d);
    pipe_image_free(&doubled);
    delete edit;
}
