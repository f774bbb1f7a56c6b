/* The develop plug-ins at the end of the edit develop, with the fixture
 * plug-ins: a slot's change shows in the developed picture, and a slot that
 * fails half way through is undone with a warning while the slots that
 * succeeded, before it and after it, keep their work. */
#include "plugin_test_util.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "raw/raw_image.h"

namespace {

class DevelopPlugins : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        ASSERT_EQ(load_folder(plugin_folder("develop", {"good", "beta", "output"})), 3);
        /* a photograph that is not a RAW: identity matrix, no sensor plane */
        raw.reset(new RAW_IMAGE());
        raw->width = 24;
        raw->height = 16;
        for (int c = 0; c < 3; c++) raw->rgb_cam[c][c] = 1.0f;
        base = pipe_image_new(24, 16);
        ASSERT_NE(base, nullptr);
        for (size_t i = 0; i < 24 * 16 * 3; i++) base->rgb[i] = 0.2f + 0.001f * (float)(i % 97);
        edit_params_init(&edit);
        plain = develop(nullptr);
        ASSERT_NE(plain, nullptr);
    }
    void TearDown() override
    {
        pipe_image_free(&plain);
        pipe_image_free(&base);
        PluginTest::TearDown();
    }
    EDIT_PLUGIN_SLOT *add(const char *id, std::initializer_list<float> values)
    {
        EDIT_PLUGIN_SLOT *s = &edit.plugins[edit.plugin_count++];
        memset(s, 0, sizeof *s);
        snprintf(s->id, sizeof s->id, "%s", id);
        s->enabled = 1;
        for (float v : values) s->values[s->value_count++] = v;
        return s;
    }
    PIPE_IMAGE *develop(int *status)
    {
        return pipe_develop_edit(raw.get(), base, &edit, status);
    }
    /* Largest difference from the plain develop plus shift, pixel 0 (the
     * fixture's probe) left out. */
    float off_by(const PIPE_IMAGE *img, float shift)
    {
        float worst = 0.0f;
        for (size_t i = 3; i < 24 * 16 * 3; i++) worst = fmaxf(worst, fabsf(img->rgb[i] - (plain->rgb[i] + shift)));
        return worst;
    }

    std::unique_ptr<RAW_IMAGE> raw;
    PIPE_IMAGE *base = nullptr, *plain = nullptr;
    EDIT_PARAMS edit;
};

} // namespace

TEST_F(DevelopPlugins, SlotsChangeTheDevelopedPicture)
{
    add("alpha-one", {0.1f});
    add("wm", {0.3f}); /* an output-stage plug-in: not in the develop */
    add("beta", {0.05f});
    LogCapture log;
    int status = -1;
    PIPE_IMAGE *got = develop(&status);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_LT(off_by(got, 0.15f), 1e-5f);
    EXPECT_EQ(got->rgb[0], 1.0f); /* the last develop slot's probe: one value */
    EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
    pipe_image_free(&got);
}

TEST_F(DevelopPlugins, AFailingSlotIsUndoneAndTheOthersKeepTheirWork)
{
    struct Case {
        const char *what;
        std::initializer_list<float> first, second, third; /* alpha-one, beta, alpha-one */
        float shift;                                         /* of the developed picture */
        const char *warning;                                 /* of the develop, or "" */
    } cases[] = {
        {"all succeed", {0.1f}, {0.2f}, {0.05f}, 0.35f, ""},
        /* beta adds 0.2 and then fails: its half-done work goes */
        {"the middle one fails half way", {0.1f}, {0.2f, 0.6f}, {0.05f}, 0.15f,
         "plug-in beta failed, the photograph is shown without it"},
        {"the first one fails before writing", {0.1f, 0.9f}, {0.2f}, {0.05f}, 0.25f,
         "plug-in alpha-one failed, the photograph is shown without it"},
        {"every one fails", {0.1f, 0.6f}, {0.2f, 0.6f}, {0.05f, 1.0f}, 0.0f,
         "plug-in alpha-one failed, the photograph is shown without it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        edit.plugin_count = 0;
        add("alpha-one", c.first);
        add("beta", c.second);
        add("alpha-one", c.third);
        LogCapture log;
        int status = -1;
        PIPE_IMAGE *got = develop(&status);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(status, 0); /* a plug-in never fails the develop */
        EXPECT_LT(off_by(got, c.shift), 1e-5f) << log.text();
        if (*c.warning) {
            EXPECT_TRUE(log.has_message(c.warning)) << log.text();
        } else {
            EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
        }
        pipe_image_free(&got);
    }
}
