/* Painting primitives: the text-measure cache and forgetting fonts, line
 * extraction, texts fitted with "...", clipping, the device-pixel rule, the
 * themed box and the scrollbar painters, checked by pixel probes on memory
 * bitmaps. */
#include <cstring>
#include <string>

#include "gui_test.h"
#include "q_str.h"

namespace {

class GuiPaint : public GuiTest {
protected:
    /* Slots of the cache holding a measurement of the font. */
    int slots_of(const ALLEGRO_FONT *f, size_t length = 0)
    {
        const Q_GUI_TEXT_SLOT *cache = _q_gui_text_cache();
        int n = 0;
        for (int i = 0; i < Q_GUI_TEXT_CACHE_SLOTS; i++)
            if (cache[i].font == f && (!length || cache[i].length == length)) n++;
        return n;
    }
    /* Index of the slot holding this text of the font, or -1. */
    int slot_of(const ALLEGRO_FONT *f, const std::string &text)
    {
        const Q_GUI_TEXT_SLOT *cache = _q_gui_text_cache();
        for (int i = 0; i < Q_GUI_TEXT_CACHE_SLOTS; i++)
            if (cache[i].font == f && cache[i].length == text.size() &&
                memcmp(cache[i].text, text.data(), text.size()) == 0)
                return i;
        return -1;
    }
    /* Writes the source colour as it is (no blending), so probes read the
     * painters' colours exactly. */
    void copy_blending() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO); }
    void scale_transform(float s)
    {
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_scale_transform(&t, s, s);
        al_use_transform(&t);
    }
    /* Every pixel of two bitmaps of one size is the same. */
    bool same_pixels(ALLEGRO_BITMAP *a, ALLEGRO_BITMAP *b) { return gui_first_difference(a, b).empty(); }
    std::string fit(const ALLEGRO_FONT *f, const char *text, float max_w, int mode, size_t size = 256,
                    int *rc = nullptr)
    {
        char dst[256];
        int r = q_gui_text_fit(f, text, max_w, mode, dst, size);
        if (rc) *rc = r;
        return dst;
    }
};

ALLEGRO_COLOR rgb(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

} // namespace

TEST_F(GuiPaint, CacheKeepsTextsShorterThanThirtyTwoBytes)
{
    q_gui_forget_font(NULL);
    std::string t31(31, 'x'), t32(32, 'y');
    EXPECT_FLOAT_EQ(_text_width_cached(font, t32.c_str()), 256);
    EXPECT_EQ(slots_of(font), 0);
    EXPECT_FLOAT_EQ(_text_width_cached(font, t31.c_str()), 248);
    EXPECT_EQ(slots_of(font), 1);
    int i = slot_of(font, t31);
    ASSERT_GE(i, 0);
    EXPECT_EQ(_q_gui_text_cache()[i].width_valid, 1);
    EXPECT_EQ(_q_gui_text_cache()[i].bbox_valid, 0); /* each measure is taken when first asked */
    int x, y, w, h;
    _text_dims_cached(font, t31.c_str(), &x, &y, &w, &h);
    Q_GUI_TEXT_BOUNDS b = q_gui_text_bounds(font, t31.c_str());
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{b.x, b.y, b.w, b.h}));
    EXPECT_EQ(_q_gui_text_cache()[i].bbox_valid, 1);
    _text_dims_cached(font, t32.c_str(), &x, &y, &w, &h);
    b = q_gui_text_bounds(font, t32.c_str());
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{b.x, b.y, b.w, b.h}));
    EXPECT_EQ(slots_of(font), 1);

    /* missing and empty texts measure as nothing */
    EXPECT_FLOAT_EQ(_text_width_cached(font, ""), 0);
    EXPECT_FLOAT_EQ(_text_width_cached(NULL, "abc"), 0);
    _text_dims_cached(font, "", &x, &y, &w, &h);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{0, 0, 0, 0}));
    b = q_gui_text_bounds(NULL, "abc");
    EXPECT_EQ(b.w, 0);
}

TEST_F(GuiPaint, FontsOfTwoSizesKeepSeparateMeasurements)
{
    ALLEGRO_FONT *small = al_load_ttf_font(GUI_TEST_TTF, 12, 0);
    ALLEGRO_FONT *large = dejavu(30);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    int ws = al_get_text_width(small, "Hello"), wl = al_get_text_width(large, "Hello");
    ASSERT_LT(ws, wl);
    for (int round = 0; round < 2; round++) {
        EXPECT_FLOAT_EQ(_text_width_cached(small, "Hello"), ws);
        EXPECT_FLOAT_EQ(_text_width_cached(large, "Hello"), wl);
    }
    EXPECT_GE(slot_of(small, "Hello"), 0);
    EXPECT_GE(slot_of(large, "Hello"), 0);
    q_gui_forget_font(small);
    al_destroy_font(small);
}

TEST_F(GuiPaint, TextsSharingASlotEvictEachOtherAndStillMeasureRight)
{
    q_gui_forget_font(NULL);
    _text_width_cached(font, "k0");
    int first = slot_of(font, "k0");
    ASSERT_GE(first, 0);
    std::string rival;
    for (int i = 1; i < 200000 && rival.empty(); i++) {
        std::string t = "k" + std::to_string(i);
        _text_width_cached(font, t.c_str());
        if (slot_of(font, t) == first) rival = t;
    }
    ASSERT_FALSE(rival.empty());
    EXPECT_EQ(slot_of(font, "k0"), -1); /* evicted */
    EXPECT_FLOAT_EQ(_text_width_cached(font, "k0"), 16);
    EXPECT_EQ(slot_of(font, rival), -1);
    EXPECT_FLOAT_EQ(_text_width_cached(font, rival.c_str()), 8.0f * rival.size());
    EXPECT_EQ(slot_of(font, "k0"), -1);
}

TEST_F(GuiPaint, ForgottenFontsAreMeasuredAfresh)
{
    ALLEGRO_FONT *other = dejavu(14);
    auto poison = [&](const char *text) {
        _text_width_cached(font, text);
        _text_cache_slot(font, text, strlen(text))->width = 999; /* what a dead font left behind */
        _text_width_cached(other, text);
        _text_cache_slot(other, text, strlen(text))->width = 777;
    };
    poison("abc");
    EXPECT_FLOAT_EQ(_text_width_cached(font, "abc"), 999);
    q_gui_forget_font(other);
    EXPECT_FLOAT_EQ(_text_width_cached(font, "abc"), 999); /* only the named font goes */
    EXPECT_FLOAT_EQ(_text_width_cached(other, "abc"), al_get_text_width(other, "abc"));
    q_gui_forget_font(font);
    EXPECT_FLOAT_EQ(_text_width_cached(font, "abc"), 24);

    poison("abc");
    EXPECT_EQ(q_gui_set_default_font(ctx, font), 1);
    EXPECT_FLOAT_EQ(_text_width_cached(font, "abc"), 24);
    EXPECT_FLOAT_EQ(_text_width_cached(other, "abc"), al_get_text_width(other, "abc"));

    poison("abc");
    q_gui_destroy_ctx(&ctx);
    EXPECT_FLOAT_EQ(_text_width_cached(font, "abc"), 24);
    EXPECT_FLOAT_EQ(_text_width_cached(other, "abc"), al_get_text_width(other, "abc"));
}

TEST_F(GuiPaint, LinesAreTakenOneByOne)
{
    struct Case {
        const char *text;
        int n, offset;
        const char *line;
    } cases[] = {
        {"a\r\nb", 0, 0, "a"}, {"a\r\nb", 1, 3, "b"}, {"a\r\nb", 2, -1, ""},
        {"one", 0, 0, "one"},  {"x\n", 1, 2, ""},     {"\n\nthird\r", 2, 2, "third"},
        {"", 0, 0, ""},        {"a", -1, -1, ""},
    };
    char dst[Q_GUI_FIT_BUFFER];
    for (const Case &c : cases) {
        EXPECT_EQ(_text_get_line(c.text, c.n, dst), c.offset) << c.text << " " << c.n;
        EXPECT_STREQ(dst, c.line);
    }
    EXPECT_EQ(_text_get_line(NULL, 0, dst), -1);
    /* a long line keeps 4095 bytes, never half a character */
    std::string longline = std::string(4094, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(_text_get_line(longline.c_str(), 0, dst), 0);
    EXPECT_EQ(strlen(dst), 4094u);
    int lines = 0;
    al_do_multiline_text(font, 1000, "a\nbb\nccc", _count_lines_cb, &lines);
    EXPECT_EQ(lines, 3);
}

TEST_F(GuiPaint, TextFitCutsByMode)
{
    /* the built-in font: 8 pixels a character, "..." is 24 */
    struct Case {
        const char *text;
        float max_w;
        int mode;
        size_t size;
        int rc;
        const char *out;
    } cases[] = {
        {"hello", 40, 0, 64, 0, "hello"},
        {"hello world", 64, 0, 64, 1, "hello..."},
        {"hello world", 20, 0, 64, 1, "..."},
        {"hello world", 1000, 0, 8, 1, "hell..."}, /* the buffer bounds the prefix */
        {"hello world", 64, 1, 64, 1, "...world"},
        {"hello", 16, 1, 64, 1, "..."},
        {"long/b/c.txt", 96, 2, 64, 0, "long/b/c.txt"},
        {"long/b/c.txt", 95, 2, 64, 1, ".../b/c.txt"},
        {"long/b/c.txt", 87, 2, 64, 1, ".../c.txt"},
        {"long/b/c.txt", 71, 2, 64, 1, "....txt"}, /* then the start of the last part */
        {"a/b/", 24, 2, 64, 1, "..."},
        {"plain", 39, 2, 64, 1, "...n"}, /* no separator: the start is cut */
        {"hello", 40, 0, 5, 1, "h..."},    /* fits by width, not by the buffer */
        /* a name gives way in its middle: its start and its end both show */
        {"IMG_0001_long.crw", 136, 3, 64, 0, "IMG_0001_long.crw"},
        {"IMG_0001_long.crw", 135, 3, 64, 1, "IMG_000...ng.crw"},
        {"IMG_0001_long.crw", 88, 3, 64, 1, "IMG_....crw"},
        {"IMG_0001_long.crw", 30, 3, 64, 1, "..."},
        {"IMG_0001_long.crw", 1000, 3, 12, 1, "IMG_....crw"}, /* the buffer bounds both ends */
        {"a message too long", 80, 4, 64, 1, "a messa..."}, /* a message ends in "..." */
    };
    for (const Case &c : cases) {
        int rc = 99;
        EXPECT_EQ(fit(font, c.text, c.max_w, c.mode, c.size, &rc), c.out)
            << c.text << " " << c.max_w << " mode " << c.mode;
        EXPECT_EQ(rc, c.rc) << c.text << " " << c.max_w << " mode " << c.mode;
    }
    char dst[8] = "junk";
    EXPECT_EQ(q_gui_text_fit(font, "hello", 100, 0, dst, 4), -1);
    EXPECT_STREQ(dst, "");
    strcpy(dst, "junk");
    EXPECT_EQ(q_gui_text_fit(NULL, "hello", 100, 0, dst, 8), -1);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(q_gui_text_fit(font, "hello", 100, 0, NULL, 8), -1);
}

TEST_F(GuiPaint, PathFitTreatsARunOfSeparatorsAsOne)
{
    ALLEGRO_FONT *f = dejavu(16);
    const char *text = "dir\\sub//file.txt";
    float whole = al_get_text_width(f, text), first = al_get_text_width(f, ".../sub//file.txt");
    float second = al_get_text_width(f, ".../file.txt");
    ASSERT_LT(first, whole);
    EXPECT_EQ(fit(f, text, whole, 2), text);
    EXPECT_EQ(fit(f, text, first, 2), ".../sub//file.txt");
    EXPECT_EQ(fit(f, text, first - 1, 2), ".../file.txt");
    EXPECT_EQ(fit(f, text, second, 2), ".../file.txt");
    std::string tail = fit(f, text, second - 1, 2);
    EXPECT_EQ(tail.rfind("...", 0), 0u);
    EXPECT_LE(al_get_text_width(f, tail.c_str()), second - 1);
    EXPECT_NE(tail.find("txt"), std::string::npos);
}

TEST_F(GuiPaint, FittedTextsKeepWholeCharacters)
{
    ALLEGRO_FONT *f = dejavu(16);
    const char *text = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC \xF0\x9F\x93\xB7 caf\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich";
    float whole = al_get_text_width(f, text);
    for (int mode = 0; mode <= 4; mode++) {
        for (float w = 0; w < whole; w += 3) {
            for (size_t size : {(size_t)256, (size_t)9}) {
                std::string out = fit(f, text, w, mode, size);
                EXPECT_TRUE(str_is_valid_utf8(out.data(), out.size())) << mode << " " << w << " " << size;
                EXPECT_LT(out.size(), size);
            }
        }
    }
}

TEST_F(GuiPaint, TextCutToABufferSaysItWasCut)
{
    struct Case {
        const char *text;
        int mode;
        size_t size;
        int rc;
        const char *out;
    } cases[] = {
        {"short", Q_GUI_FIT_END, 6, 0, "short"},
        {"a status line too long", Q_GUI_FIT_END, 12, 1, "a status..."},
        {"a status line too long", Q_GUI_FIT_MESSAGE, 12, 1, "a status..."},
        {"2003-05-12_Canon_PowerShot_G2_0001.crw", Q_GUI_FIT_MIDDLE, 20, 1, "2003-05-...0001.crw"},
        {"2003-05-12_Canon_PowerShot_G2_0001.crw", Q_GUI_FIT_MIDDLE, 4, 1, "..."},
        /* never half a character: an e acute at either end of the cut stays whole or goes */
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", Q_GUI_FIT_MIDDLE, 10, 1,
         "\xc3\xa9...\xc3\xa9\xc3\xa9"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", Q_GUI_FIT_END, 8, 1, "\xc3\xa9\xc3\xa9..."},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", Q_GUI_FIT_END, 7, 1, "\xc3\xa9..."},
        {nullptr, Q_GUI_FIT_END, 8, 0, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        memset(out, '#', sizeof out);
        EXPECT_EQ(q_gui_text_cut(c.text, c.mode, out, c.size), c.rc) << (c.text ? c.text : "NULL") << " " << c.size;
        EXPECT_STREQ(out, c.out) << (c.text ? c.text : "NULL") << " " << c.size;
        EXPECT_LT(strlen(out), c.size);
    }
    char out[8] = "junk";
    EXPECT_EQ(q_gui_text_cut("abc", Q_GUI_FIT_END, out, 3), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(q_gui_text_cut("abc", Q_GUI_FIT_END, nullptr, 8), -1);
}

TEST_F(GuiPaint, DrawnTextIsCutToItsWidth)
{
    struct Case {
        float max_w;
        const char *shown;
    } cases[] = {{80, "abcdefghij"}, {1000, "abcdefghij"}, {79, "abcdef..."}, {40, "ab..."}, {31, "..."}, {20, "..."}};
    ALLEGRO_COLOR white = rgb(255, 255, 255);
    for (const Case &c : cases) {
        target(100, 10);
        ALLEGRO_BITMAP *want = al_create_bitmap(100, 10);
        al_set_target_bitmap(want);
        al_clear_to_color(rgb(0, 0, 0));
        al_draw_text(font, white, 2, 1, 0, c.shown);
        al_set_target_bitmap(bitmap);
        _draw_text_fit(font, white, 2, 1, c.max_w, "abcdefghij");
        EXPECT_TRUE(same_pixels(bitmap, want)) << c.max_w;
        al_destroy_bitmap(want);
    }
    target(100, 10);
    _draw_text_fit(font, white, 0, 0, 100, "");
    _draw_text_fit(NULL, white, 0, 0, 100, "abc");
    for (int x = 0; x < 100; x++) EXPECT_FALSE(lit(x, 3));
}

TEST_F(GuiPaint, ClipNarrowsToTheTransformedRectangle)
{
    target(100, 100);
    al_set_clipping_rectangle(10, 10, 50, 50);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_scale_transform(&t, 2, 2);
    al_translate_transform(&t, 5, 5);
    al_use_transform(&t);
    _clip_to_rect(0, 0, 10, 10); /* (5, 5)-(25, 25) on the bitmap */
    int x, y, w, h;
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{10, 10, 15, 15}));

    /* outside the clip nothing is left to draw on */
    al_set_clipping_rectangle(10, 10, 50, 50);
    _clip_to_rect(40, 40, 10, 10);
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_TRUE(w == 0 || h == 0);
    ALLEGRO_TRANSFORM identity;
    al_identity_transform(&identity);
    al_use_transform(&identity);
    al_draw_filled_rectangle(0, 0, 100, 100, rgb(255, 255, 255));
    for (int i = 0; i < 100; i += 3) EXPECT_FALSE(lit(i, i)) << i;
}

TEST_F(GuiPaint, OutlinesAreAtLeastOneDevicePixel)
{
    target(10, 10);
    struct Case {
        float scale, thickness, used;
    } cases[] = {{1, 0, 1}, {1, 2.5f, 2.5f}, {0.5f, 1, 2}, {0.5f, 3, 3}, {4, 0.1f, 0.25f}, {0.001f, 1, 100}};
    for (const Case &c : cases) {
        scale_transform(c.scale);
        EXPECT_FLOAT_EQ(_device_px(c.thickness), c.used) << c.scale << " " << c.thickness;
    }
    /* a rotation is not a scale */
    ALLEGRO_TRANSFORM r;
    al_identity_transform(&r);
    al_rotate_transform(&r, 0.7f);
    al_use_transform(&r);
    EXPECT_NEAR(_device_px(0.5f), 1.0f, 1e-5);

    /* at a quarter scale a 1-unit outline would be a quarter pixel, missing
     * every pixel centre; it is drawn as one whole pixel */
    target(40, 40);
    copy_blending();
    scale_transform(0.25f);
    Q_GUI_THEME theme = q_gui_default_theme();
    theme.bg_normal = rgb(200, 0, 0);
    theme.border_normal = rgb(0, 0, 200);
    theme.border_thickness = 1;
    _draw_theme_box(&theme, 0, 0, 0, 80, 80, 0);
    EXPECT_TRUE(px_is(10, 0, theme.border_normal)) << px(10, 0)[2];
    EXPECT_TRUE(px_is(0, 10, theme.border_normal));
    EXPECT_TRUE(px_is(10, 19, theme.border_normal));
    EXPECT_TRUE(px_is(10, 1, theme.bg_normal));
    EXPECT_TRUE(px_is(10, 10, theme.bg_normal));
    EXPECT_TRUE(px_is(10, 20, rgb(0, 0, 0)));
}

TEST_F(GuiPaint, ThemedBoxTakesTheColoursOfItsState)
{
    Q_GUI_THEME theme = q_gui_default_theme();
    theme.bg_normal = rgb(200, 0, 0);
    theme.bg_hover = rgb(0, 200, 0);
    theme.bg_active = rgb(0, 0, 200);
    theme.border_normal = rgb(250, 250, 0);
    theme.border_hover = rgb(0, 250, 250);
    theme.border_active = rgb(250, 0, 250);
    theme.border_thickness = 2;
    struct Case {
        int state;
        ALLEGRO_COLOR fill, line;
    } cases[] = {
        {0, theme.bg_normal, theme.border_normal},
        {Q_GUI_STATE_HOVER, theme.bg_hover, theme.border_hover},
        {Q_GUI_STATE_PRESSED | Q_GUI_STATE_HOVER, theme.bg_active, theme.border_active},
        {Q_GUI_STATE_FOCUSED, theme.bg_normal, theme.border_normal},
    };
    for (const Case &c : cases) {
        target(100, 100);
        copy_blending();
        _draw_theme_box(&theme, c.state, 10, 10, 40, 30, 0);
        EXPECT_TRUE(px_is(10, 10, c.line)) << c.state;
        EXPECT_TRUE(px_is(11, 25, c.line)) << c.state; /* two pixels thick */
        EXPECT_TRUE(px_is(49, 39, c.line)) << c.state;
        EXPECT_TRUE(px_is(12, 25, c.fill)) << c.state;
        EXPECT_TRUE(px_is(30, 20, c.fill)) << c.state;
        EXPECT_TRUE(px_is(50, 25, rgb(0, 0, 0))) << c.state;
        EXPECT_TRUE(px_is(30, 40, rgb(0, 0, 0))) << c.state;
    }
    /* rounded: the corner stays empty, the edges are drawn */
    target(100, 100);
    copy_blending();
    _draw_theme_box(&theme, 0, 10, 10, 40, 30, 1);
    EXPECT_TRUE(px_is(10, 10, rgb(0, 0, 0)));
    EXPECT_TRUE(px_is(30, 11, theme.border_normal));
    EXPECT_TRUE(px_is(30, 25, theme.bg_normal));
}

TEST_F(GuiPaint, WidgetScrollbarsPlaceTheirThumbs)
{
    const Q_GUI_STYLE *st = &ctx->style;
    const Q_GUI_THEME *th = &ctx->theme;
    ALLEGRO_COLOR track = st->scrollbar_track_color, thumb = st->scrollbar_thumb_color;
    ALLEGRO_COLOR sep = th->border_normal;

    /* fewer rows than fit: the thumb fills the bar from the top */
    target(200, 200);
    copy_blending();
    Q_GUI_ZONE zone = {};
    _draw_widget_vscroll_items(0, 0, 100, 100, 3, 5, 0, &zone, st, th);
    EXPECT_FLOAT_EQ(zone.x, 88);
    EXPECT_FLOAT_EQ(zone.w, 12);
    EXPECT_FLOAT_EQ(zone.h, 100);
    EXPECT_TRUE(px_is(88, 50, sep));
    EXPECT_TRUE(px_is(89, 50, track));
    EXPECT_TRUE(px_is(94, 3, thumb));
    EXPECT_TRUE(px_is(94, 96, thumb));
    EXPECT_TRUE(px_is(98, 50, track));

    /* 100 rows, 10 shown from row 45: a 16-pixel thumb at 42 */
    target(200, 200);
    copy_blending();
    _draw_widget_vscroll_items(0, 0, 100, 100, 100, 10, 45, &zone, st, th);
    EXPECT_TRUE(px_is(94, 50, thumb));
    EXPECT_TRUE(px_is(94, 43, thumb));
    EXPECT_TRUE(px_is(94, 40, track));
    EXPECT_TRUE(px_is(94, 59, track));

    /* by pixels: half scrolled down a content twice the view */
    target(200, 200);
    copy_blending();
    _draw_widget_vscroll(0, 0, 100, 100, 200, 100, NULL, st, th);
    EXPECT_TRUE(px_is(94, 52, thumb));
    EXPECT_TRUE(px_is(94, 97, thumb));
    EXPECT_TRUE(px_is(94, 47, track));

    /* horizontal, hovered: the thumb leans 30 % toward the hover border */
    target(200, 200);
    copy_blending();
    zone = {};
    zone.in = 1;
    _draw_widget_hscroll(0, 150, 200, 400, 100, &zone, st, th);
    EXPECT_FLOAT_EQ(zone.y, 150);
    EXPECT_FLOAT_EQ(zone.w, 200);
    EXPECT_FLOAT_EQ(zone.h, 12);
    ALLEGRO_COLOR hover = thumb;
    hover.r += (th->border_hover.r - thumb.r) * 0.3f;
    hover.g += (th->border_hover.g - thumb.g) * 0.3f;
    hover.b += (th->border_hover.b - thumb.b) * 0.3f;
    EXPECT_TRUE(px_is(100, 156, hover));
    EXPECT_TRUE(px_is(25, 156, track));
    EXPECT_TRUE(px_is(175, 156, track));
    EXPECT_TRUE(px_is(100, 150, sep));
}

TEST_F(GuiPaint, ScrollbarTrackAndThumbStates)
{
    Q_GUI_THEME thick = ctx->theme;
    thick.border_thickness = 2; /* outlines cover whole pixels */
    const Q_GUI_THEME *th = &thick;
    Q_GUI_SCROLL_LOOK look = {};
    look.track_color = rgb(10, 60, 10);
    look.thumb_color = rgb(100, 100, 100);
    look.thumb_padding = 2;
    look.thumb_corner_r = 0;
    look.rounded_track = 1;
    look.track_inset = 5;

    /* a rounded track is shortened by its inset; the hit record adds hover */
    target(60, 130);
    copy_blending();
    Q_GUI_ZONE zone = {};
    zone.in = 1;
    _draw_scrollbar(10, 10, 12, 100, 80, 10, 1, 0, &zone, &look, th);
    EXPECT_FLOAT_EQ(zone.x, 10);
    EXPECT_FLOAT_EQ(zone.h, 100);
    EXPECT_TRUE(px_is(16, 12, rgb(0, 0, 0)));
    EXPECT_TRUE(px_is(16, 50, look.track_color));
    EXPECT_TRUE(px_is(16, 107, rgb(0, 0, 0)));
    ALLEGRO_COLOR hover = look.thumb_color;
    hover.r += (th->border_hover.r - hover.r) * 0.3f;
    hover.g += (th->border_hover.g - hover.g) * 0.3f;
    hover.b += (th->border_hover.b - hover.b) * 0.3f;
    EXPECT_TRUE(px_is(16, 95, hover));
    EXPECT_TRUE(px_is(12, 95, th->border_hover)); /* its outline */

    /* pressed or dragged pulls 45 % toward the active border */
    target(60, 60);
    copy_blending();
    for (int state : {Q_GUI_STATE_PRESSED, Q_GUI_STATE_DRAGGING}) {
        _draw_scroll_thumb(10, 10, 30, 30, state, &look, th);
        ALLEGRO_COLOR pressed = look.thumb_color;
        pressed.r += (th->border_active.r - pressed.r) * 0.45f;
        pressed.g += (th->border_active.g - pressed.g) * 0.45f;
        pressed.b += (th->border_active.b - pressed.b) * 0.45f;
        EXPECT_TRUE(px_is(25, 25, pressed)) << state;
        EXPECT_TRUE(px_is(10, 25, th->border_active)) << state;
    }
    /* a negative size draws nothing */
    target(60, 60);
    _draw_scroll_thumb(10, 10, -5, 30, 0, &look, th);
    _draw_scroll_thumb(10, 10, 30, -1, 0, &look, th);
    for (int i = 0; i < 60; i += 2) EXPECT_FALSE(lit(i, 20)) << i;
}

/* Shapes queued and drawn as one draw give the very pixels of the
 * primitives drawn one by one: translucent colours show any shape drawn
 * twice, left out or out of order; the cases cover the slider's and the
 * themed box's shapes, the radii the primitives draw as plain rectangles or
 * not at all, arcs too long to queue, a queue that fills up and
 * transforms that scale, move and rotate. */
TEST_F(GuiPaint, QueuedShapesDrawThePixelsOfThePrimitives)
{
    struct Shape {
        int kind; /* 0 filled rectangle, 1 outline, 2 filled rounded, 3 rounded outline, 4 disc, 5 circle */
        float a, b, c, d, r, t;
    };
    const Shape shapes[] = {
        {2, 10, 20, 90, 26, 3, 0},      /* a slider's track */
        {3, 10, 20, 90, 26, 3, 1},      /* its outline */
        {2, 10, 20, 50, 26, 3, 0},      /* its fill */
        {4, 50, 23, 6, 0, 0, 0},        /* its handle */
        {5, 50, 23, 6, 0, 0, 1.5f},     /* the handle's ring */
        {0, 5, 40, 70, 60, 0, 0},       /* a square box */
        {1, 5.5f, 40.5f, 69.5f, 59.5f, 0, 1},
        {2, 80, 40, 140, 70, 12, 0},    /* a large corner */
        {3, 80, 40, 140, 70, 12, 2.5f},
        {2, 20, 75, 60, 95, 0.5f, 0},   /* too small a corner: a plain rectangle */
        {3, 20, 75, 60, 95, 0.5f, 1},
        {2, 62, 75, 75, 95, 0, 0},      /* no corner */
        {4, 100, 90, 0.004f, 0, 0, 0},  /* too small to draw */
        {4, 120, 100, 45, 0, 0, 0},     /* more points than are queued */
        {5, 120, 100, 45, 0, 0, 3},
        {2, 130, 10, 130, 30, 4, 0},    /* no width */
        {5, 30, 100, 9, 0, 0, 20},      /* a ring thicker than its radius */
    };
    auto draw_direct = [](const Shape &s, ALLEGRO_COLOR col) {
        switch (s.kind) {
        case 0: al_draw_filled_rectangle(s.a, s.b, s.c, s.d, col); break;
        case 1: al_draw_rectangle(s.a, s.b, s.c, s.d, col, s.t); break;
        case 2: al_draw_filled_rounded_rectangle(s.a, s.b, s.c, s.d, s.r, s.r, col); break;
        case 3: al_draw_rounded_rectangle(s.a, s.b, s.c, s.d, s.r, s.r, col, s.t); break;
        case 4: al_draw_filled_circle(s.a, s.b, s.c, col); break;
        default: al_draw_circle(s.a, s.b, s.c, col, s.t); break;
        }
    };
    auto draw_queued = [](const Shape &s, ALLEGRO_COLOR col) {
        switch (s.kind) {
        case 0: _batch_filled_rect(s.a, s.b, s.c, s.d, col); break;
        case 1: _batch_rect(s.a, s.b, s.c, s.d, col, s.t); break;
        case 2: _batch_filled_rounded_rect(s.a, s.b, s.c, s.d, s.r, s.r, col); break;
        case 3: _batch_rounded_rect(s.a, s.b, s.c, s.d, s.r, s.r, col, s.t); break;
        case 4: _batch_filled_circle(s.a, s.b, s.c, col); break;
        default: _batch_circle(s.a, s.b, s.c, col, s.t); break;
        }
    };
    struct View {
        const char *name;
        float scale, dx, dy, turn;
        int repeat; /* the list drawn this many times, shifted: fills the queue */
    } views[] = {{"identity", 1, 0, 0, 0, 1},   {"scale 2", 2, 0, 0, 0, 1}, {"scale 1.5, moved", 1.5f, 3.25f, -7.5f, 0, 1},
                 {"turned", 1, 60, -20, 0.3f, 1}, {"queue filled", 1, 0, 0, 0, 40}};
    for (const View &v : views) {
        ALLEGRO_BITMAP *out[3] = {nullptr, nullptr, nullptr};
        for (int way = 0; way < 3; way++) { /* the primitives, the queue, nothing */
            out[way] = gui_viewed_canvas(320, 240, v.turn, v.scale, v.dx, v.dy);
            ASSERT_NE(out[way], nullptr);
            for (int k = 0; way < 2 && k < v.repeat; k++) {
                const float sx = (float)(k % 8), sy = (float)(k / 8);
                int i = 0;
                for (Shape s : shapes) {
                    s.a += sx;
                    s.b += sy;
                    if (s.kind < 4) {
                        s.c += sx;
                        s.d += sy;
                    }
                    const ALLEGRO_COLOR col = al_map_rgba(40 + 12 * i, 200 - 9 * i, 90 + 5 * i, 110);
                    i++;
                    if (way == 0)
                        draw_direct(s, col);
                    else
                        draw_queued(s, col);
                }
                if (way == 1 && k % 7 == 6) _batch_flush(); /* a flush now and then, as painters do */
            }
            if (way == 1) _batch_flush();
        }
        EXPECT_FALSE(same_pixels(out[0], out[2])) << v.name << ": nothing drawn";
        EXPECT_TRUE(same_pixels(out[0], out[1])) << v.name;
        al_set_target_bitmap(NULL);
        for (ALLEGRO_BITMAP *b : out) al_destroy_bitmap(b);
    }
}

/* Shapes and texts queued while a window's painter defers give the very
 * pixels of the same calls made one by one: a shape over an earlier text
 * (the text's glyphs, accents and descenders included, must stay under
 * it), a text over an earlier shape, shapes and texts apart that may
 * commute. Translucent colours show any pair drawn out of order. Under a
 * turned transform the texts are drawn at once. */
TEST_F(GuiPaint, DeferredShapesAndTextsKeepThePaintersOrder)
{
    ASSERT_TRUE(al_init_ttf_addon());
    ALLEGRO_FONT *dejavu = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 15, 0);
    ASSERT_NE(dejavu, nullptr) << "fonts-dejavu-core is needed";
    struct Step {
        int kind; /* 0 filled rectangle, 1 outline, 2 filled rounded, 3 disc, 4 text */
        float a, b, c, d;
        const char *text;
    };
    const Step steps[] = {
        {4, 10, 10, 0, 0, "Bg gyp"},       /* a text */
        {0, 12, 16, 60, 30, nullptr},      /* a box over its lower half */
        {4, 14, 20, 0, 0, "over"},         /* a text over the box */
        {3, 30, 28, 8, 0, nullptr},        /* a disc over both */
        {4, 90, 10, 0, 0, "apart"},        /* far from all: may commute */
        {1, 86, 6, 150, 34, nullptr},      /* an outline around it, touching no glyph */
        {4, 6, 44, 0, 0, "\xc3\x80\xc3\x89 jq"}, /* accents above, descenders below */
        {2, 4, 57, 70, 66, nullptr},       /* a bar across the descenders */
        {0, 4, 38, 70, 43, nullptr},       /* a bar across the accents */
        {4, 100, 60, 0, 0, "y"},
        {0, 60, 74, 160, 80, nullptr},     /* a bar just under the last text */
    };
    struct View {
        const char *name;
        float scale, dx, dy, turn;
    } views[] = {{"identity", 1, 0, 0, 0}, {"scale 2, moved", 2, 3.5f, -4.25f, 0}, {"turned", 1, 40, -10, 0.3f}};
    for (ALLEGRO_FONT *f : {font, dejavu})
        for (const View &v : views) {
            ALLEGRO_BITMAP *out[3] = {nullptr, nullptr, nullptr};
            for (int way = 0; way < 3; way++) { /* one by one, deferred, nothing */
                out[way] = gui_viewed_canvas(340, 180, v.turn, v.scale, v.dx, v.dy);
                ASSERT_NE(out[way], nullptr);
                if (way == 1) _batch_defer(1);
                int i = 0;
                for (const Step &s : steps) {
                    const ALLEGRO_COLOR col = al_map_rgba(60 + 15 * i, 220 - 12 * i, 80 + 9 * i, 120);
                    i++;
                    if (way == 2) continue;
                    switch (s.kind) {
                    case 0: way ? _batch_filled_rect(s.a, s.b, s.c, s.d, col) : al_draw_filled_rectangle(s.a, s.b, s.c, s.d, col); break;
                    case 1: way ? _batch_rect(s.a, s.b, s.c, s.d, col, 1) : al_draw_rectangle(s.a, s.b, s.c, s.d, col, 1); break;
                    case 2:
                        way ? _batch_filled_rounded_rect(s.a, s.b, s.c, s.d, s.d - s.b, s.d - s.b, col)
                            : al_draw_filled_rounded_rectangle(s.a, s.b, s.c, s.d, s.d - s.b, s.d - s.b, col);
                        break;
                    case 3: way ? _batch_filled_circle(s.a, s.b, s.c, col) : al_draw_filled_circle(s.a, s.b, s.c, col); break;
                    default: way ? _batch_text(f, col, s.a, s.b, s.text) : al_draw_text(f, col, s.a, s.b, 0, s.text); break;
                    }
                    if (way == 1) _batch_end(); /* as each painter ends: nothing drawn yet */
                }
                if (way == 1) _batch_defer(0);
            }
            const std::string what = std::string(f == font ? "built-in font, " : "DejaVu, ") + v.name;
            EXPECT_FALSE(same_pixels(out[0], out[2])) << what << ": nothing drawn";
            EXPECT_TRUE(same_pixels(out[0], out[1])) << what;
            al_set_target_bitmap(NULL);
            for (ALLEGRO_BITMAP *b : out) al_destroy_bitmap(b);
        }
    al_destroy_font(dejavu);
}

/* A text of any bytes reaches the fonts well-formed: a byte that is no
 * part of a UTF-8 character shows as "\xhh", the rest as it is. Allegro
 * would otherwise end the text at such a byte, and one that decodes past
 * U+10FFFF (F4 90 80 80 to F4 BF BF BF) held every measure and drawing of
 * the text in a loop for ever. Each text goes through the measure, the
 * fits, the cut, a one-line and a wrapped label, a tooltip, a field, a
 * list's row and a window's title, drawn, in both fonts, each step given
 * 20 seconds. */
TEST_F(GuiPaint, TextsOfAnyBytesAreShownWholeAndEscapedAndNeverHoldTheToolkit)
{
    struct Case {
        const char *text, *shown;
    } cases[] = {
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},             /* the first form past U+10FFFF */
        {"a\xf4\xbf\xbf\xbf" "b", "a\\xf4\\xbf\\xbf\\xbfb"},      /* the last, between letters */
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                 /* U+10FFFF itself is a character */
        {"caf\xc3", "caf\\xc3"},                                  /* cut short by the end */
        {"caf\xc3 au lait", "caf\\xc3 au lait"},                  /* cut short by the next letter */
        {"\xf5\x80\x80\x80z", "\\xf5\\x80\\x80\\x80z"},           /* a lead byte no character has */
        {"\xf8\x88\x80\x80\x80z", "\\xf8\\x88\\x80\\x80\\x80z"},  /* an old five-byte form */
        {"\xc0\xaf/", "\\xc0\\xaf/"},                             /* an overlong slash */
        {"\xed\xa0\x80x", "\\xed\\xa0\\x80x"},                    /* a surrogate */
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},                     /* the euro sign, whole */
    };
    target(400, 200);
    q_gui_set_display_size(ctx, 400, 200);
    for (const Case &c : cases) {
        const std::string what = testing::PrintToString(std::string(c.text));
        SCOPED_TRACE(what);
        for (ALLEGRO_FONT *f : {font, dejavu(14)}) {
            const float whole = (float)al_get_text_width(f, c.shown);
            test_returns_within(20, "measuring and fitting " + what, [&] {
                EXPECT_EQ(q_gui_text_width(f, c.text), whole);
                char out[256];
                EXPECT_EQ(q_gui_text_fit(f, c.text, whole, Q_GUI_FIT_END, out, sizeof out), 0);
                EXPECT_STREQ(out, c.shown);
                for (int mode = Q_GUI_FIT_END; mode <= Q_GUI_FIT_MESSAGE; mode++)
                    for (float w : {whole - 1, whole / 2, 4.0f}) {
                        ASSERT_EQ(q_gui_text_fit(f, c.text, w, mode, out, sizeof out), 1) << mode << " " << w;
                        EXPECT_TRUE(str_is_valid_utf8(out, strlen(out))) << out;
                        EXPECT_NE(strstr(out, "..."), nullptr) << out;
                    }
                EXPECT_EQ(q_gui_text_cut(c.text, Q_GUI_FIT_END, out, sizeof out), 0);
                EXPECT_STREQ(out, c.shown);
                EXPECT_EQ(q_gui_text_cut(c.text, Q_GUI_FIT_MIDDLE, out, 8), (int)(strlen(c.shown) >= 8));
                EXPECT_TRUE(str_is_valid_utf8(out, strlen(out))) << out;
            });
        }
        test_returns_within(20, "the widgets of " + what, [&] {
            const int window = q_gui_add_window(ctx, c.text, 10, 10, 300, 160);
            ASSERT_GE(window, 0);
            const int line = q_gui_add_label(ctx, window, c.text, 10, 10, 200, 20, 0);
            const int wrapped = q_gui_add_label(ctx, window, (std::string(c.text) + " " + c.text).c_str(), 10, 40, 60,
                                                60, 3);
            const int field = q_gui_add_textarea(ctx, window, 10, 100, 200, 20, 0, 0, nullptr, nullptr);
            const int list = q_gui_add_listbox(ctx, window, 220, 10, 70, 80, 0, nullptr, nullptr);
            q_gui_widget_set_tooltip(ctx, line, c.text);
            q_gui_textarea_set_text(ctx, field, c.text);
            q_gui_listbox_add_item(ctx, list, c.text);
            EXPECT_STREQ(q_gui_get_window(ctx, window)->title, c.shown);
            EXPECT_STREQ(q_gui_label_get_text(ctx, line), c.shown);
            EXPECT_EQ(q_gui_label_get_text(ctx, wrapped), std::string(c.shown) + " " + c.shown);
            EXPECT_STREQ(q_gui_get_widget(ctx, line)->tooltip, c.shown);
            EXPECT_STREQ(q_gui_textarea_get_text(ctx, field), c.shown);
            EXPECT_STREQ(q_gui_listbox_get_item_text(ctx, list, 0), c.shown);
            float need = 0;
            EXPECT_EQ(q_gui_label_fits(ctx, line, &need, nullptr), 1);
            EXPECT_EQ(need, q_gui_text_width(font, c.shown) + 2 * ctx->style.label_padding);
            q_gui_label_fits(ctx, wrapped, nullptr, nullptr);
            al_clear_to_color(ALLEGRO_COLOR{0, 0, 0, 1});
            q_gui_draw(ctx);
            q_gui_close_window(ctx, window);
        });
    }
}
