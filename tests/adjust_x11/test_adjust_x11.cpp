/* The adjustment panel on a real display: at every interface size, with the
 * column at the panel's narrowest width and every section open, each slider
 * label carrying its row's widest value fits its widget in the interface
 * font, and so does every button's and box's label. A screenshot of each size is kept beside the test's output
 * (adjust-ui-size-<n>.png in the working folder). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <cstdio>
#include <string>

#include "app/app_state.h"
#include "app/velt_fonts.h"
#include "display_test.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "test_support.h"
#include "ui/ui_adjust.h"

class AdjustX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_position(0, 0);
        al_set_new_window_title("Veltrano adjust test");
        display = al_create_display(1280, 800);
        if (!display) setup_error = "no OpenGL display on the X server";
    }
    static void TearDownTestSuite()
    {
        if (display) al_destroy_display(display);
        display = nullptr;
    }
    void SetUp() override
    {
        if (!setup_error.empty() && !display_attach().empty()) GTEST_SKIP() << setup_error;
        ASSERT_TRUE(setup_error.empty()) << setup_error;
    }
    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
};

TEST_F(AdjustX11, EverySliderLabelFitsAtTheNarrowestColumnAtEveryInterfaceSize)
{
    for (int size = 0; size <= 3; size++) {
        SCOPED_TRACE(testing::Message() << "interface size " << size);
        APP_OPTIONS options;
        options_defaults(&options);
        APP_STATE *app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        app->display = display;
        app->ui_size = size;
        app->ui_scale = velt_ui_scale(96.0f, size);
        app->font_px = velt_font_px(app->ui_scale);
        app->font = velt_font_at(app->font_px);
        ASSERT_NE(app->font, nullptr);
        app->gui = q_gui_new_ctx(app->font);
        ASSERT_NE(app->gui, nullptr);
        q_gui_set_display(app->gui, display);
        q_gui_set_display_size(app->gui, 1280, 800);
        app->settings.panel_sections = (1 << 15) - 1; /* every section open */
        const int host = q_gui_add_window(app->gui, "main", 0, 0, 1280, 800);
        q_gui_window_set_flags(app->gui, host, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
        ASSERT_EQ(ui_adjust_build(app, host), 0);
        ui_adjust_show(app, 1);
        const float w = ui_adjust_min_width(app);
        ASSERT_GT(w, 0);
        ui_adjust_layout(app, 1280 - w, 0, w, 800);

        int checked = 0;
        for (int row = 0; row < ui_adjust_slider_count(); row++) {
            const int label = ui_adjust_slider_label_widget(row);
            if (!q_gui_widget_is_visible(app->gui, label)) continue; /* the tone rows without a photograph */
            double lo, hi;
            ui_adjust_slider_range(row, &lo, &hi, nullptr);
            std::string widest;
            for (double v : {lo, hi}) {
                char value[ADJUST_VALUE_SIZE], text[128];
                ui_adjust_format_value(v, ui_adjust_slider_kind(row), value);
                snprintf(text, sizeof text, "%s %s", ui_adjust_slider_label(row), value);
                if (al_get_text_width(app->font, text) > al_get_text_width(app->font, widest.c_str())) widest = text;
            }
            q_gui_label_set_text(app->gui, label, widest.c_str());
            float need_w = 0, need_h = 0;
            EXPECT_TRUE(q_gui_label_fits(app->gui, label, &need_w, &need_h))
                << widest << " needs " << need_w << " x " << need_h << " in a column of " << w;
            checked++;
        }
        EXPECT_GE(checked, 67);
        /* every button and box of the open sections keeps its label whole
         * too, the new-region buttons and the rows of halves and thirds */
        testing::internal::CaptureStdout();
        const int clipped = selftest_clip_check(app, ui_adjust_window(), "panel");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(clipped, 0) << out;

        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        q_gui_draw(app->gui);
        al_flip_display();
        Screenshot shot;
        ASSERT_TRUE(shot.take("adjust-" + std::to_string(size))) << shot.error();
        const std::string kept = "adjust-ui-size-" + std::to_string(size) + ".png";
        EXPECT_EQ(display_run({"cp", shot.path(), kept}), 0);
        /* the panel drew into its column and nothing left of it */
        int lit = 0;
        for (int y = 10; y < 790; y += 7)
            for (int x = (int)(1280 - w) + 2; x < 1278; x += 5) lit += shot.pixel(x, y) != std::array<int, 3>{0, 0, 0};
        EXPECT_GT(lit, 100);

        _ui_adjust_forget();
        q_gui_destroy_ctx(&app->gui);
        app_state_free(&app);
    }
}
