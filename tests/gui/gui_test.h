/* The fixture of the toolkit's headless tests: Allegro started without a
 * display, a context over Allegro's built-in font (every glyph 8 pixels
 * wide, lines 8 pixels high, so text widths are exact), DejaVu Sans for
 * proportional and multi-byte text, a memory bitmap as drawing target with
 * pixel probes, a settable clock and log lines with their levels. */
#ifndef VELT_GUI_TEST_H
#define VELT_GUI_TEST_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <array>
#include <cstring>
#include <sstream>
#include <string>

#include "q_gui.h"
#include "q_gui_int.h"
#include "test_support.h"

#define GUI_TEST_TTF "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

/* The time the toolkit sees while a test's clock is installed. */
inline double gui_test_time = 0;
inline double gui_test_clock(void)
{
    return gui_test_time;
}

/* Byte values of a colour, as al_unmap_rgba gives them. */
inline std::array<int, 4> colour_bytes(ALLEGRO_COLOR c)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    return {r, g, b, a};
}

/* A w x h bitmap of R, G, B, A bytes cleared to (10, 20, 30), made the
 * target and viewed through a turn, an even scale and a shift: a memory
 * bitmap, which Allegro's own rasteriser draws on, or with video one of the
 * current display, which its driver draws on. NULL when it could not be
 * made. */
inline ALLEGRO_BITMAP *gui_viewed_canvas(int w, int h, float turn, float scale, float dx, float dy,
                                         bool video = false)
{
    if (!video) al_set_target_bitmap(NULL);
    const int flags = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(video ? ALLEGRO_VIDEO_BITMAP : ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
    ALLEGRO_BITMAP *canvas = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    al_set_new_bitmap_format(format);
    if (!canvas) return NULL;
    al_set_target_bitmap(canvas);
    al_clear_to_color(ALLEGRO_COLOR{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1});
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_rotate_transform(&t, turn);
    al_scale_transform(&t, scale, scale);
    al_translate_transform(&t, dx, dy);
    al_use_transform(&t);
    return canvas;
}

/* The first pixel at which two bitmaps of one size differ, as "x,y", or ""
 * when every byte is the same. */
inline std::string gui_first_difference(ALLEGRO_BITMAP *a, ALLEGRO_BITMAP *b)
{
    ALLEGRO_LOCKED_REGION *la = al_lock_bitmap(a, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    ALLEGRO_LOCKED_REGION *lb = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    std::string where = la && lb ? "" : "not locked";
    for (int y = 0; where.empty() && y < al_get_bitmap_height(a); y++) {
        const uint8_t *ra = (const uint8_t *)la->data + (ptrdiff_t)y * la->pitch;
        const uint8_t *rb = (const uint8_t *)lb->data + (ptrdiff_t)y * lb->pitch;
        for (int x = 0; x < al_get_bitmap_width(a); x++)
            if (memcmp(ra + 4 * x, rb + 4 * x, 4) != 0) {
                where = std::to_string(x) + "," + std::to_string(y);
                break;
            }
    }
    if (la) al_unlock_bitmap(a);
    if (lb) al_unlock_bitmap(b);
    return where;
}

/* The whole line of the log that carries exactly this message (level name
 * first), or "" when none does. */
inline std::string log_line(LogCapture &log, const std::string &msg)
{
    std::istringstream lines(log.text());
    std::string line;
    while (std::getline(lines, line)) {
        size_t arrow = line.find("->");
        if (arrow == std::string::npos) continue;
        size_t space = line.find(' ', arrow);
        if (space != std::string::npos && line.compare(space + 1, std::string::npos, msg) == 0) return line;
    }
    return "";
}

/* True when the log holds the toolkit's argument check for this condition
 * from one of its own files. */
inline bool logged_check(LogCapture &log, const std::string &cond)
{
    std::istringstream lines(log.text());
    std::string line, head = "if( !(" + cond + ") ) assert at line ";
    while (std::getline(lines, line)) {
        size_t at = line.find(head);
        if (at != std::string::npos && line.find("q_gui", at) != std::string::npos &&
            line.rfind("DEBUG:", 0) == 0)
            return true;
    }
    return false;
}

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_primitives_addon());
    }

    void SetUp() override
    {
        /* the blender is the thread's: a test that copied colours must not
         * leave the next one drawing without blending */
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(al_get_text_width(font, "abc"), 24);
        ctx = q_gui_new_ctx(font);
        ASSERT_NE(ctx, nullptr);
        gui_test_time = 100;
        _q_gui_set_clock(gui_test_clock);
    }

    void TearDown() override
    {
        _q_gui_set_clock(NULL);
        _q_gui_fail_alloc(0);
        if (ctx) q_gui_destroy_ctx(&ctx);
        al_set_target_bitmap(NULL);
        if (bitmap) al_destroy_bitmap(bitmap);
        if (ttf) al_destroy_font(ttf);
        q_gui_forget_font(NULL);
        al_destroy_font(font);
    }

    /* DejaVu Sans at px pixels, destroyed with the fixture. */
    ALLEGRO_FONT *dejavu(int px)
    {
        if (ttf) al_destroy_font(ttf);
        ttf = al_load_ttf_font(GUI_TEST_TTF, px, 0);
        EXPECT_NE(ttf, nullptr) << "fonts-dejavu-core is needed";
        return ttf;
    }

    /* A w x h memory bitmap of the colour as the target, identity transform,
     * no clipping beyond the bitmap. */
    void target(int w, int h, ALLEGRO_COLOR bg = ALLEGRO_COLOR{0, 0, 0, 1})
    {
        al_set_target_bitmap(NULL);
        if (bitmap) al_destroy_bitmap(bitmap);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        bitmap = al_create_bitmap(w, h);
        ASSERT_NE(bitmap, nullptr);
        al_set_target_bitmap(bitmap);
        ALLEGRO_TRANSFORM identity;
        al_identity_transform(&identity);
        al_use_transform(&identity);
        al_clear_to_color(bg);
    }

    std::array<int, 4> px(int x, int y) { return colour_bytes(al_get_pixel(bitmap, x, y)); }
    /* The pixel's red, green and blue are each within tol of the colour's. */
    bool px_is(int x, int y, ALLEGRO_COLOR c, int tol = 1)
    {
        std::array<int, 4> got = px(x, y), want = colour_bytes(c);
        for (int i = 0; i < 3; i++)
            if (abs(got[i] - want[i]) > tol) return false;
        return true;
    }
    bool lit(int x, int y)
    {
        std::array<int, 4> p = px(x, y);
        return p[0] + p[1] + p[2] > 30;
    }

    /* A widget of a kind without kind data, in the window. */
    int widget(int window, int kind, float x, float y, float w, float h)
    {
        return _add_widget(ctx, window, kind, x, y, w, h, 0, NULL, NULL, NULL);
    }

    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_FONT *ttf = nullptr;
    ALLEGRO_BITMAP *bitmap = nullptr;
    Q_GUI_CTX *ctx = nullptr;
};

#endif
