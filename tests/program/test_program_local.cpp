/* The real program's loupe tools on generated photographs, driven by the
 * pointer and the keyboard: the host's fixture plug-in (a mark at (slider
 * 2, 0.25), slider 3 wide, 0.1 high, which a drag moves by slider 2) in the
 * user plug-in folder, its mark dragged on the loupe, lands in the
 * sidecar; and "Pick white" (alt+W) with a click on a grey card lit by a
 * 3200 K light sets a white balance within 100 K of that light. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "display_test.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

class ProgramLocal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    /* Settings with only Basic open, so the loupe has no editing mode on. */
    static void basic_only(const ProgramRun &run)
    {
        const std::string config = run.home() + "/.config/veltrano";
        std::filesystem::create_directories(config);
        test_write_file(config + "/settings.json",
                        "{\n\t\"velt_settings\": 1,\n\t\"panel_sections\": 1\n}\n");
    }
    /* The displayed image's rectangle (window coordinates) once drawn. */
    static bool view_rect(ProgramRun &run, float *x, float *y, float *w, float *h)
    {
        const std::string rect = run.wait_log_prefix("view rect ", 120);
        return sscanf(rect.c_str(), "view rect %f %f %f %f", x, y, w, h) == 4;
    }
    static void quit(ProgramRun &run)
    {
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
};

} // namespace

#ifdef VELT_PLUGIN_FIXTURES
TEST_F(ProgramLocal, DraggingAPluginsMarkOnTheLoupeMovesItInTheSidecar)
{
    ProgramRun run(VELT_PROGRAM, "mark");
    basic_only(run);
    const std::string plugins = run.home() + "/.local/share/veltrano/plugins";
    std::filesystem::create_directories(plugins);
    std::filesystem::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_good.so", plugins + "/fx_good.so");
    const std::string photo = run.photos() + "/marked.dng";
    ASSERT_TRUE(test_dng_write(photo, TEST_DNG()));
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    EDIT_PLUGIN_SLOT &slot = e->plugins[0];
    snprintf(slot.id, sizeof slot.id, "%s", "alpha-one");
    slot.enabled = 1;
    slot.value_count = 4;
    slot.values[2] = 0.3f;  /* left edge */
    slot.values[3] = 0.25f; /* width */
    e->plugin_count = 1;
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), e), 0);

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    float x, y, w, h;
    ASSERT_TRUE(view_rect(run, &x, &y, &w, &h)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* the mark's middle, then 0.2 of the width to the right in steps */
    const float fy = 0.30f;
    auto at = [&](float fx) {
        return display_move_pointer(g.x + (int)lroundf(x + fx * w), g.y + (int)lroundf(y + fy * h));
    };
    ASSERT_TRUE(at(0.425f));
    ASSERT_TRUE(display_button(1, true));
    for (float fx = 0.45f; fx <= 0.6251f; fx += 0.025f) ASSERT_TRUE(at(fx));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(run.wait_log("marked.dng: sidecar written", 120)) << run.err();
    /* a step of the drag that rested a quarter of a second on a busy
     * machine is saved on its own; the sidecar holds the mark once the
     * last step is */
    test_wait_until([&] {
        edit_params_init(e);
        if (sidecar_read_edit(photo.c_str(), e) != SIDECAR_OK) return false;
        const int at_slot = edit_plugin_find(e, "alpha-one");
        return at_slot >= 0 && fabsf(e->plugins[at_slot].values[2] - 0.5f) <= 3.0f / w + 0.01f;
    });
    edit_params_init(e);
    ASSERT_EQ(sidecar_read_edit(photo.c_str(), e), SIDECAR_OK);
    const int i = edit_plugin_find(e, "alpha-one");
    ASSERT_GE(i, 0);
    /* a pixel of the pointer is 1 / w of the frame */
    EXPECT_NEAR(e->plugins[i].values[2], 0.5f, 3.0f / w + 0.01f);
    EXPECT_EQ(e->plugins[i].enabled, 1);
    delete e;
    quit(run);
}
#endif

TEST_F(ProgramLocal, PickWhiteOnAGreyCardSetsTheLightsTemperature)
{
    ProgramRun run(VELT_PROGRAM, "white");
    basic_only(run);
    TEST_DNG desc;
    float px, py;
    wb_planck_xy(3200.0f, &px, &py);
    const float xyz[3] = {px / py, 1.0f, (1.0f - px - py) / py};
    float cam[3];
    for (int r = 0; r < 3; r++)
        cam[r] = desc.color_matrix1[r * 3] * xyz[0] + desc.color_matrix1[r * 3 + 1] * xyz[1] +
                 desc.color_matrix1[r * 3 + 2] * xyz[2];
    const float top = std::max(cam[0], std::max(cam[1], cam[2]));
    desc.width = 256;
    desc.height = 160;
    desc.pixels.resize((size_t)desc.width * desc.height);
    for (uint32_t r = 0; r < desc.height; r++)
        for (uint32_t c = 0; c < desc.width; c++)
            desc.pixels[r * desc.width + c] =
                (uint16_t)lroundf(256.0f + 0.4f * (4095.0f - 256.0f) * cam[desc.cfa[(r % 2) * 2 + c % 2]] / top);
    const std::string photo = run.photos() + "/card.dng";
    ASSERT_TRUE(test_dng_write(photo, desc));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    float x, y, w, h;
    ASSERT_TRUE(view_rect(run, &x, &y, &w, &h)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(g.x + (int)(x + w / 2), g.y + (int)(y + h / 2)));
    ASSERT_TRUE(display_key("alt+w"));
    ASSERT_TRUE(run.wait_log("white-balance picker on", 60)) << run.err();
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    const std::string said = run.wait_log_prefix("white balance picked: ", 120);
    ASSERT_NE(said, "") << run.err();
    float kelvin = 0, tint = 0;
    ASSERT_EQ(sscanf(said.c_str(), "white balance picked: %f K, tint %f", &kelvin, &tint), 2) << said;
    EXPECT_NEAR(kelvin, 3200.0f, 100.0f) << said;
    ASSERT_TRUE(run.wait_log("card.dng: sidecar written", 120)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    ASSERT_EQ(sidecar_read_edit(photo.c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->temperature, kelvin, 0.5f);
    delete e;
    quit(run);
}
