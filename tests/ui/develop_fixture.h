/* What the develop view's tests share: Allegro without a display, an
 * application state with a GUI context over the built-in font and one
 * window holding the loupe, generated DNG photographs in a private folder,
 * memory-bitmap probes, and a teardown that closes the view and frees
 * everything it kept. */
#ifndef VELT_DEVELOP_FIXTURE_H
#define VELT_DEVELOP_FIXTURE_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <array>
#include <string>

#include "app/app_state.h"
#include "dng_writer.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_develop.h"

/* Byte values of one pixel of a bitmap. */
inline std::array<int, 4> pixel_bytes(ALLEGRO_BITMAP *bmp, int x, int y)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, x, y), &r, &g, &b, &a);
    return {r, g, b, a};
}

class DevelopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_TRUE(al_init_image_addon());
    }
    void SetUp() override
    {
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        app->gui = q_gui_new_ctx(font);
        ASSERT_NE(app->gui, nullptr);
        window = q_gui_add_window(app->gui, "Photograph", 0, 0, 400, 300);
        q_gui_window_set_flags(app->gui, window, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
        ASSERT_EQ(ui_develop_init(app, window), 0);
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        ui_develop_close(app);
        ui_develop_drop_kept();
        app->settings.display_profile_mode = 0;
        ui_develop_apply_monitor_profile(app);
        ui_develop_set_soft_proof(app, 0);
        ui_develop_free_retired();
        ui_develop_set_preview_edge(nullptr, 1280);
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
    }
    /* A generated DNG of w x h sites in the test's folder; its path. */
    std::string dng(const std::string &name, uint32_t w = 96, uint32_t h = 64, TEST_DNG desc = TEST_DNG())
    {
        desc.width = w;
        desc.height = h;
        std::string path = dir + "/" + name;
        EXPECT_TRUE(test_dng_write(path, desc));
        return path;
    }
    APP_STATE *app = nullptr;
    ALLEGRO_FONT *font = nullptr;
    int window = -1;
    std::string dir;
};

#endif
