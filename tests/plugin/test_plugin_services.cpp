/* Host services: text stamps (shared, styled, laid out), image stamps,
 * release, the legacy copies, the parallel loop and measurement; files
 * named by an edit are opened only when they are regular files. */
#include "plugin_test_util.h"

#include "image_builder.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_image.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the host's services by calling them directly and through the legacy table, with Allegro's
// own font calls as the yardstick for text sizes. Set-up passes zero folders to the loader so that
// a stamp cache stands before each test begins. Tests then ask for stamps, compare pixel pointers
// to tell a shared stamp from a separate one, read the STAMP header lying just before the pixels,
// and give the stamps back. Image tests write their own files, and the last two run a loader
// plug-in over a small photo to see how a refusal reaches the run's messages.
class PluginServices : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        const char *none[1] = {nullptr};
        plugin_host_load_folders(none, 0); /* makes the stamp cache */
    }
    // The style only borrows the text and font pointers, so the strings behind them must outlive
    // every call that uses it.
    static VELT_PLUGIN_TEXT_STYLE style(const char *text, int px, const char *font = SYSTEM_SANS)
    {
        VELT_PLUGIN_TEXT_STYLE s;
        // Zero stands for the plain form of each remaining field, left aligned with no bold,
        // italic, underline or strike, so a test sets only the fields it is about.
        memset(&s, 0, sizeof s);
        s.text = text;
        s.pixel_size = px;
        s.font_path = font;
        return s;
    }
    // Steps back one STAMP from the first pixel. It needs an image the host filled in and has not
    // yet taken back, since release sets rgb to null.
    static const STAMP *header(const VELT_PLUGIN_IMAGE &img) { return (const STAMP *)img.rgb - 1; }
    static float alpha(const VELT_PLUGIN_IMAGE &img, unsigned x, unsigned y)
    {
        // Rows lie one after another with four floats a pixel, alpha last: in an image 3 wide,
        // pixel (2, 1) has its alpha at (1 * 3 + 2) * 4 + 3 = 23. Widening y first keeps the
        // product out of 32-bit arithmetic.
        return img.rgb[((size_t)y * img.width + x) * 4 + 3];
    }
    /* First column with ink in rows [y0, y1), -1 when none. */
    static int first_ink(const VELT_PLUGIN_IMAGE &img, unsigned y0, unsigned y1)
    {
        // Columns form the outer loop, so the first hit is the leftmost ink whichever row holds
        // it. The 0.2 threshold passes over the faint edge of a smoothed glyph, and a band
        // reaching below the image is cut at its height.
        for (unsigned x = 0; x < img.width; x++)
            for (unsigned y = y0; y < y1 && y < img.height; y++)
                if (alpha(img, x, y) > 0.2f) return (int)x;
        return -1;
    }
    static int text_width(const char *text, int px, const char *font = SYSTEM_SANS)
    {
        // The face is opened afresh at the same size, so the figure does not come from the host's
        // own layout. It measures a single line, so callers pass text without line feeds.
        ALLEGRO_FONT *f = al_load_ttf_font(font, px, 0);
        int w = al_get_text_width(f, text);
        al_destroy_font(f);
        return w;
    }
};

} // namespace

TEST_F(PluginServices, TheSameTextIsSharedAndDifferentStylesAreNot)
{
    VELT_PLUGIN_TEXT_STYLE s = style("Velt", 24);
    VELT_PLUGIN_IMAGE a = {}, b = {}, c = {};
    ASSERT_EQ(host_render_text_ex(&s, &a), 0);
    ASSERT_EQ(host_render_text_ex(&s, &b), 0);
    // Equal pointers, not merely equal pixels, show that the second request was answered with the
    // first one's stamp.
    EXPECT_EQ(a.rgb, b.rgb);
    EXPECT_EQ(a.channels, 4u);
    EXPECT_EQ(header(a)->owned, 0u);
    EXPECT_EQ((int)a.width, text_width("Velt", 24));
    // Release clears the record, so the address is kept apart. It is only compared from here on
    // and never read through.
    float *pixels = a.rgb;
    host_release(&a);
    host_release(&b);
    EXPECT_EQ(a.rgb, nullptr);
    EXPECT_EQ(a.width, 0u);
    ASSERT_EQ(host_render_text_ex(&s, &c), 0); /* still cached after both went back */
    EXPECT_EQ(c.rgb, pixels);
    host_release(&c);

    // Each copy differs from s in a single field, so a cache key that left that field out would
    // hand back the pixels of s and fail the check below.
    VELT_PLUGIN_TEXT_STYLE changes[4] = {s, s, s, s};
    changes[0].align = 1;
    changes[1].line_spacing = 1.5f;
    changes[2].underline = 1;
    changes[3].pixel_size = 25;
    for (auto &other : changes) {
        VELT_PLUGIN_IMAGE d = {};
        ASSERT_EQ(host_render_text_ex(&other, &d), 0);
        EXPECT_NE(d.rgb, pixels);
        host_release(&d);
    }
    /* spacing 0 and 1 are the same style */
    VELT_PLUGIN_TEXT_STYLE one = s;
    one.line_spacing = 1.0f;
    VELT_PLUGIN_IMAGE e = {};
    ASSERT_EQ(host_render_text_ex(&one, &e), 0);
    EXPECT_EQ(e.rgb, pixels);
    host_release(&e);
}

TEST_F(PluginServices, StampsAreWhiteTextOnTransparent)
{
    VELT_PLUGIN_IMAGE img = {};
    ASSERT_EQ(host_render_text("H", 40, &img), 0);
    int opaque = 0, clear = 0;
    for (size_t i = 0; i < (size_t)img.width * img.height; i++) {
        const float *p = img.rgb + 4 * i;
        // Colour must not be multiplied by alpha: an edge pixel of alpha 0.5 still has to read
        // about 1 in each colour, where a multiplied one would read 0.5. Fully clear pixels are
        // the exception and hold zeros throughout.
        if (p[3] == 0.0f) {
            EXPECT_EQ(p[0] + p[1] + p[2], 0.0f);
            clear++;
        } else {
            for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], 1.0f, 1.0f / 255) << i; /* straight colour */
            if (p[3] > 0.99f) opaque++;
        }
    }
    // Both counts are needed, because a blank stamp or a solid white one would pass every check in
    // the loop.
    EXPECT_GT(opaque, 20);
    EXPECT_GT(clear, 20);
    host_release(&img);
}

TEST_F(PluginServices, LegacyCallersGetTheirOwnCopies)
{
    const VELT_PLUGIN_HOST *legacy = plugin_host_services_legacy();
    VELT_PLUGIN_IMAGE a = {}, b = {};
    ASSERT_EQ(legacy->render_text("copy", 20, &a), 0);
    ASSERT_EQ(legacy->render_text("copy", 20, &b), 0);
    EXPECT_NE(a.rgb, b.rgb);
    EXPECT_EQ(header(a)->owned, 1u);
    ASSERT_EQ(a.width, b.width);
    // A pixel is four floats of four bytes, hence 16. The copies are separate blocks that must
    // still hold the same picture.
    EXPECT_EQ(memcmp(a.rgb, b.rgb, (size_t)a.width * a.height * 16), 0);
    legacy->release(&a);
    legacy->release(&b);
    // The parallel loop hands out no stamps, so both tables can share one function, while the
    // current table points straight at the host functions the other tests call.
    EXPECT_EQ(legacy->parallel_for, plugin_host_services()->parallel_for);
    EXPECT_EQ(plugin_host_services()->render_text, host_render_text);
    EXPECT_EQ(plugin_host_services()->load_image, host_load_image);
}

TEST_F(PluginServices, CentredLinesShiftByHalfTheDifference)
{
    // The first line is the narrower one, so it is the line that alignment can move inside a block
    // as wide as "bb".
    VELT_PLUGIN_TEXT_STYLE left = style("a\nbb", 32), centred = left, right = left;
    centred.align = 1;
    right.align = 2;
    VELT_PLUGIN_IMAGE l = {}, c = {}, r = {};
    ASSERT_EQ(host_render_text_ex(&left, &l), 0);
    ASSERT_EQ(host_render_text_ex(&centred, &c), 0);
    ASSERT_EQ(host_render_text_ex(&right, &r), 0);
    ALLEGRO_FONT *f = al_load_ttf_font(SYSTEM_SANS, 32, 0);
    int lh = al_get_font_line_height(f);
    al_destroy_font(f);
    float diff = (float)(text_width("bb", 32) - text_width("a", 32));
    // Alignment may shift lines but not resize the block; the column comparisons below rest on
    // that.
    ASSERT_EQ(l.width, c.width);
    // Subtracting the left-aligned column cancels the blank space before the glyph itself. With
    // widths of 20 and 40 the difference is 20, so the centred line moves 10 and the right-aligned
    // one 20, give or take a pixel of rounding.
    EXPECT_NEAR(first_ink(c, 0, lh) - first_ink(l, 0, lh), diff * 0.5f, 1.0f);
    EXPECT_NEAR(first_ink(r, 0, lh) - first_ink(l, 0, lh), diff, 1.0f);
    EXPECT_EQ(first_ink(c, lh, 2 * lh), first_ink(l, lh, 2 * lh)); /* the widest line does not move */
    EXPECT_EQ((int)l.height, 2 * lh);
    host_release(&l);
    host_release(&c);
    host_release(&r);
}

TEST_F(PluginServices, MeasuringMatchesTheLayout)
{
    ALLEGRO_FONT *f = al_load_ttf_font(SYSTEM_SANS, 30, 0);
    int lh = al_get_font_line_height(f), ascent = al_get_font_ascent(f), descent = al_get_font_descent(f);
    al_destroy_font(f);
    int w = 0, h = 0;
    VELT_PLUGIN_TEXT_STYLE s = style("ab", 30);
    ASSERT_EQ(host_measure_text(&s, &w, &h), 0);
    EXPECT_EQ(w, text_width("ab", 30));
    EXPECT_EQ(h, lh);
    s.text = "ab\n"; /* a final line feed: one line taller */
    ASSERT_EQ(host_measure_text(&s, &w, &h), 0);
    EXPECT_EQ(h, 2 * lh);
    // A carriage return with its line feed makes one break: the height is that of two lines, and
    // the return adds nothing to the width.
    s.text = "ab\r\ncd";
    s.line_spacing = 1.5f;
    ASSERT_EQ(host_measure_text(&s, &w, &h), 0);
    // Spacing stretches the step from one line to the next, rounded up, while the last line keeps
    // its plain height. With a line height of 35 this gives 53 + 35 = 88.
    EXPECT_EQ(h, (int)ceilf(1.5f * (float)lh) + lh);
    EXPECT_EQ(w, std::max(text_width("ab", 30), text_width("cd", 30)));

    /* synthetic italic: slanted about the baseline, wider on both sides */
    std::string dir = test_make_dir("plainfont");
    std::string plain = dir + "/Plain.ttf";
    // The face is copied alone into a new directory, so no italic face lies beside it and the
    // slant has to be made from the upright one.
    ASSERT_TRUE(test_write_file(plain, test_read_file(SYSTEM_SANS)));
    VELT_PLUGIN_TEXT_STYLE it = style("ab", 30, plain.c_str());
    it.italic = 1;
    ASSERT_EQ(host_measure_text(&it, &w, &h), 0);
    // The part below the baseline leans left and the part above leans right, each rounded up by
    // itself. With a descent of 7 and an ascent of 28 that is 2 + 6 = 8 pixels more.
    EXPECT_EQ(w, text_width("ab", 30) + (int)ceilf(descent * 0.2126f) + (int)ceilf(ascent * 0.2126f));

    int bad = 0;
    // A missing style, a missing result pointer, an empty text and a size of zero are all refused
    // with -1.
    EXPECT_EQ(host_measure_text(nullptr, &w, &h), -1);
    EXPECT_EQ(host_measure_text(&s, nullptr, &h), -1);
    VELT_PLUGIN_TEXT_STYLE empty = style("", 30);
    EXPECT_EQ(host_measure_text(&empty, &w, &bad), -1);
    VELT_PLUGIN_TEXT_STYLE zero = style("x", 0);
    EXPECT_EQ(host_measure_text(&zero, &w, &bad), -1);
    /* negative sizes are read as unsigned and capped at 4096 */
    VELT_PLUGIN_TEXT_STYLE huge = style("x", -1), big = style("x", 4096);
    int hw = 0, hh = 0, bw = 0, bh = 0;
    ASSERT_EQ(host_measure_text(&huge, &hw, &hh), 0);
    ASSERT_EQ(host_measure_text(&big, &bw, &bh), 0);
    EXPECT_EQ(hw, bw);
    EXPECT_EQ(hh, bh);
}

TEST_F(PluginServices, SyntheticBoldOverprints)
{
    std::string dir = test_make_dir("boldless");
    std::string plain = dir + "/Plain.ttf";
    ASSERT_TRUE(test_write_file(plain, test_read_file(SYSTEM_SANS)));
    // The pairs agree with a whole division of the size by 28: 55 gives 1, 56 gives 2 and 84 gives
    // 3. Sizes 55 and 56 stand on either side of a step, so a change in rounding shows up here.
    struct Case {
        int px, strokes;
    } cases[] = {{60, 2}, {40, 1}, {56, 2}, {55, 1}, {84, 3}};
    for (const Case &c : cases) {
        VELT_PLUGIN_TEXT_STYLE s = style("Hi", c.px, plain.c_str());
        s.bold = 1;
        TEXT_SET set;
        ASSERT_EQ(text_set_open(&s, 1, &set), 0);
        EXPECT_EQ(set.strokes, c.strokes) << c.px;
        // Each extra stroke widens the text by one pixel, so "Hi" at 60 is 2 pixels wider than its
        // plain setting.
        EXPECT_EQ(set.width, text_width("Hi", c.px) + c.strokes);
        EXPECT_EQ(set.shear, 0.0f);
        text_set_close(&set);
    }
    /* a family with its own bold face draws it plainly */
    VELT_PLUGIN_TEXT_STYLE s = style("Hi", 60);
    s.bold = 1;
    TEXT_SET set;
    // This time the style names the system face itself, whose bold sibling is used: no strokes are
    // added, and the width is that of the bold file.
    ASSERT_EQ(text_set_open(&s, 1, &set), 0);
    EXPECT_EQ(set.strokes, 0);
    EXPECT_EQ(set.width, text_width("Hi", 60, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    text_set_close(&set);
    EXPECT_EQ(text_set_open(nullptr, 1, &set), -1);
    // The set was closed just before and is used again here; a failed open has to leave its font
    // null.
    EXPECT_EQ(set.font, nullptr);
}

TEST_F(PluginServices, UnderlineAndStrikeAreWholePixelBars)
{
    VELT_PLUGIN_TEXT_STYLE s = style("__", 20); /* glyph-free rows above the bar */
    s.text = "mm";
    s.underline = 1;
    VELT_PLUGIN_IMAGE img = {};
    ASSERT_EQ(host_render_text_ex(&s, &img), 0);
    ALLEGRO_FONT *f = al_load_ttf_font(SYSTEM_SANS, 20, 0);
    int ascent = al_get_font_ascent(f), descent = al_get_font_descent(f);
    al_destroy_font(f);
    // The bar starts at least one row below the baseline: a descent of 5 gives 5 / 3 = 1, and a
    // descent of 2 or less takes the fixed 1.
    unsigned row = (unsigned)(ascent + (descent > 2 ? descent / 3 : 1));
    ASSERT_LT(row, img.height);
    // The comparison is exact on purpose. A bar placed between two rows would be smoothed over
    // both, and no column would reach full alpha.
    for (unsigned x = 0; x < (unsigned)text_width("mm", 20); x++) EXPECT_EQ(alpha(img, x, row), 1.0f) << x;
    host_release(&img);

    // The underline is switched off so that the strike bar is tested by itself.
    s.underline = 0;
    s.strike = 1;
    ASSERT_EQ(host_render_text_ex(&s, &img), 0);
    // With an ascent of 19 this is 19 - 5.7 - 0.5 = 12.8, and the row read below is its floor, 12.
    float top = (float)ascent - 0.3f * (float)ascent - 0.5f;
    for (unsigned x = 0; x < (unsigned)text_width("mm", 20); x++)
        EXPECT_EQ(alpha(img, x, (unsigned)floorf(top)), 1.0f) << x;
    host_release(&img);
}

TEST_F(PluginServices, AMissingFontFallsBackToTheProgramFace)
{
    // A null font path asks for the program's own face, which gives the size that the missing font
    // must fall back to.
    VELT_PLUGIN_TEXT_STYLE s = style("Velt", 24, "/no/such/font.ttf"), plain = style("Velt", 24, nullptr);
    LogCapture log;
    int w = 0, h = 0, pw = 0, ph = 0;
    ASSERT_EQ(host_measure_text(&s, &w, &h), 0);
    ASSERT_EQ(host_measure_text(&plain, &pw, &ph), 0);
    EXPECT_EQ(w, pw);
    EXPECT_EQ(h, ph);
    EXPECT_EQ(log.text().find("is not here"), std::string::npos); /* measuring stays quiet */
    VELT_PLUGIN_IMAGE img = {};
    ASSERT_EQ(host_render_text_ex(&s, &img), 0);
    EXPECT_TRUE(log.has_message("plugins: the font /no/such/font.ttf is not here, the text is set in DejaVu Sans"));
    host_release(&img);

    /* a named pipe where the font should be is never opened */
    std::string dir = test_make_dir("fifo");
    std::string pipe = dir + "/trap.ttf";
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here,
    // so a host that opened it would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    VELT_PLUGIN_TEXT_STYLE trap = style("Velt", 24, pipe.c_str());
    ASSERT_EQ(host_measure_text(&trap, &w, &h), 0);
    EXPECT_EQ(w, pw);
}

TEST_F(PluginServices, LongTextsAreDrawnUncachedAndOwned)
{
    std::string path = SYSTEM_SANS;
    // The text is sized so that path and text together make 1047 bytes: a path of 47 bytes leaves
    // 1000 letters. One letter more, added below, takes the pair past what is cached.
    std::string text(1047 - path.size(), 'i');
    VELT_PLUGIN_TEXT_STYLE s = style(text.c_str(), 8);
    VELT_PLUGIN_IMAGE a = {}, b = {};
    ASSERT_EQ(host_render_text_ex(&s, &a), 0);
    ASSERT_EQ(host_render_text_ex(&s, &b), 0);
    EXPECT_EQ(a.rgb, b.rgb); /* 1047 bytes: still cached */
    host_release(&a);
    host_release(&b);
    text += "i";
    // Appending may move the string's storage, so the pointer in the style has to be taken again.
    s.text = text.c_str();
    ASSERT_EQ(host_render_text_ex(&s, &a), 0);
    ASSERT_EQ(host_render_text_ex(&s, &b), 0);
    EXPECT_NE(a.rgb, b.rgb);
    EXPECT_EQ(header(a)->owned, 1u);
    host_release(&a);
    host_release(&b);
}

TEST_F(PluginServices, ReleaseIsSafeToRepeat)
{
    VELT_PLUGIN_IMAGE img = {};
    host_release(&img);
    host_release(nullptr);
    ASSERT_EQ(host_render_text("x", 12, &img), 0);
    host_release(&img);
    EXPECT_EQ(img.rgb, nullptr);
    EXPECT_EQ(img.channels, 0u);
    host_release(&img); /* the record was cleared: nothing happens */

    STAMP *stray = stamp_new(2, 2); /* owned 0, but not the cache's */
    ASSERT_NE(stray, nullptr);
    // Built by hand to look like a record from the host, with the pixels directly after the
    // header.
    VELT_PLUGIN_IMAGE fake = {(float *)(stray + 1), 2, 2, 4};
    LogCapture log;
    host_release(&fake);
    EXPECT_TRUE(log.has_message("plugins: a stamp was given back that the host does not hold"));
    EXPECT_EQ(fake.rgb, nullptr);
    // The host clears the record but does not free a block it does not hold, so the block is still
    // the test's to free.
    free(stray);
}

TEST_F(PluginServices, StampBlocks)
{
    EXPECT_EQ(stamp_new(0, 5), nullptr);
    EXPECT_EQ(stamp_new(5, 0), nullptr);
    STAMP *s = stamp_new(3, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 3u);
    EXPECT_EQ(s->height, 2u);
    EXPECT_EQ(s->owned, 0u);
    // The pixels start right after the header, so both the block's own alignment and the header's
    // size have to keep them on a 16-byte boundary.
    EXPECT_EQ((uintptr_t)(s + 1) % 16, 0u);
    free(s);
    LogCapture log;
    EXPECT_EQ(stamp_new(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr); /* 2^64 / 16 pixels cannot be allocated */
}

TEST_F(PluginServices, ImagesAreDecodedOnceUntilTheFileChanges)
{
    std::string dir = test_make_dir("images");
    std::string path = dir + "/logo.png";
    // A memory bitmap needs no display, so the picture can be drawn and saved without a window.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(3, 2);
    ALLEGRO_STATE state;
    // The target and the blender are global drawing state of the thread, so they are put back
    // before the bitmap is saved and destroyed.
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(bmp);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_put_pixel(0, 0, al_map_rgba(255, 0, 0, 255));
    al_put_pixel(1, 0, al_map_rgba(0, 128, 0, 128)); /* PNG keeps it straight; Allegro premultiplies on loading */
    al_put_pixel(2, 1, al_map_rgba(51, 102, 153, 255));
    al_restore_state(&state);
    ASSERT_TRUE(al_save_bitmap(path.c_str(), bmp));
    al_destroy_bitmap(bmp);

    VELT_PLUGIN_IMAGE a = {}, b = {};
    ASSERT_EQ(host_load_image(path.c_str(), &a), 0);
    ASSERT_EQ(a.width, 3u);
    ASSERT_EQ(a.height, 2u);
    EXPECT_EQ(a.channels, 4u);
    // Pixel (x, y) is entry x + 3 * y, so (2, 1) is the last one, with 51 / 255 = 0.2 as its red.
    // The half-clear green stays at 128 / 255; multiplied by its alpha it would be about 0.25 and
    // fail.
    const float want[6][4] = {{1, 0, 0, 1}, {0, 128 / 255.0f, 0, 128 / 255.0f}, {0, 0, 0, 0},
                              {0, 0, 0, 0}, {0, 0, 0, 0},            {0.2f, 0.4f, 0.6f, 1}};
    for (int i = 0; i < 6; i++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(a.rgb[4 * i + c], want[i][c], 1.0f / 255) << i << " " << c;
    ASSERT_EQ(host_load_image(path.c_str(), &b), 0);
    EXPECT_EQ(a.rgb, b.rgb);
    host_release(&b);

    /* replaced by an image of another size: decoded again */
    bmp = al_create_bitmap(5, 1);
    ASSERT_TRUE(al_save_bitmap((dir + "/new.png").c_str(), bmp));
    al_destroy_bitmap(bmp);
    ASSERT_EQ(rename((dir + "/new.png").c_str(), path.c_str()), 0);
    ASSERT_EQ(host_load_image(path.c_str(), &b), 0);
    EXPECT_EQ(b.width, 5u);
    // The first stamp is still held here, so its memory cannot have been used again for the new
    // one, and different addresses really mean two stamps.
    EXPECT_NE(a.rgb, b.rgb);
    host_release(&a);
    host_release(&b);

    const VELT_PLUGIN_HOST *legacy = plugin_host_services_legacy();
    ASSERT_EQ(legacy->load_image(path.c_str(), &a), 0);
    EXPECT_EQ(header(a)->owned, 1u);
    legacy->release(&a);
}

/* A logo replaced by another of the same size that keeps the old one's
 * modification time to the nanosecond (a copy that keeps times, cp -p,
 * written over it or renamed over it) is read anew, not stamped as the
 * old one until the program ends: its change time, and its inode when it
 * is another file, tell it apart. */
TEST_F(PluginServices, ALogoReplacedBySameSizeAndTimeIsStampedAnew)
{
    const std::string dir = test_make_dir("same-time");
    // Returns the bytes of a 4 x 2 BMP in one colour and removes the file it went through.
    // Failures in it use EXPECT, because ASSERT returns without a value and cannot stand in a
    // function that returns a string.
    auto bmp_of = [&](unsigned char r, unsigned char g, unsigned char b) {
        const std::string made = dir + "/made.bmp";
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *bmp = al_create_bitmap(4, 2);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgb(r, g, b));
        al_restore_state(&state);
        EXPECT_TRUE(al_save_bitmap(made.c_str(), bmp));
        al_destroy_bitmap(bmp);
        const std::string bytes = test_read_file(made);
        unlink(made.c_str());
        return bytes;
    };
    const std::string red = bmp_of(255, 0, 0), blue = bmp_of(0, 0, 255);
    // Equal length and different bytes are what the test depends on: size must not give the
    // replacement away, and the colour must.
    ASSERT_EQ(red.size(), blue.size());
    ASSERT_NE(red, blue);
    const struct {
        const char *what;
        bool in_place;
    } cases[] = {{"written over in place", true}, {"renamed over it", false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a path of its own, so a stamp cached for the case before cannot answer
        // for it.
        const std::string path = dir + "/logo-" + std::to_string(n++) + ".bmp";
        ASSERT_TRUE(test_write_file(path, red));
        VELT_PLUGIN_IMAGE img = {};
        ASSERT_EQ(host_load_image(path.c_str(), &img), 0);
        ASSERT_EQ(img.width, 4u);
        EXPECT_NEAR(img.rgb[0], 1.0f, 1.0f / 255);
        EXPECT_NEAR(img.rgb[2], 0.0f, 1.0f / 255);
        host_release(&img);

        struct stat before, after;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        // File times move in steps. Without the wait the new file could carry the old change time,
        // and in the case written in place nothing would be left to tell the two apart.
        ASSERT_TRUE(test_wait_past_change_time(path));
        if (c.in_place) {
            ASSERT_TRUE(test_write_file(path, blue));
        } else {
            ASSERT_TRUE(test_write_file(dir + "/copy.bmp", blue));
            ASSERT_EQ(rename((dir + "/copy.bmp").c_str(), path.c_str()), 0);
        }
        // Puts back the access time, then the modification time. The call itself moves the change
        // time to now, and that one cannot be set back, which leaves it as the sign of the
        // replacement.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Confirms the set-up: writing in place keeps the inode, while the rename brings in that
        // of the copied file.
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);

        ASSERT_EQ(host_load_image(path.c_str(), &img), 0);
        ASSERT_EQ(img.width, 4u);
        EXPECT_NEAR(img.rgb[0], 0.0f, 1.0f / 255) << "the old logo's red";
        EXPECT_NEAR(img.rgb[2], 1.0f, 1.0f / 255);
        EXPECT_NEAR(img.rgb[3], 1.0f, 1.0f / 255);
        host_release(&img);
    }
}

TEST_F(PluginServices, UnreadableImagesFailWithoutBlocking)
{
    std::string dir = test_make_dir("badimages");
    ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0644), 0);
    ASSERT_TRUE(test_write_file(dir + "/junk.png", "not an image"));
    LogCapture log;
    VELT_PLUGIN_IMAGE img = {};
    // The empty name leaves the directory itself as the path, which exists but is no regular file.
    // The same record is used throughout and has to stay without pixels.
    for (const std::string name : {"/pipe.png", "/junk.png", "/missing.png", ""}) {
        std::string path = dir + name;
        EXPECT_EQ(host_load_image(path.c_str(), &img), -1) << name;
        EXPECT_EQ(img.rgb, nullptr);
        EXPECT_TRUE(log.has_message("plugins: cannot read the image " + path)) << name;
    }
    // An empty path, a null path and a null record are refused with -1 as well.
    EXPECT_EQ(host_load_image("", &img), -1);
    EXPECT_EQ(host_load_image(nullptr, &img), -1);
    EXPECT_EQ(host_load_image((dir + "/junk.png").c_str(), nullptr), -1);
}

TEST_F(PluginServices, WithoutACacheEveryStampIsOwned)
{
    // Undoes the load from the set-up, and the stamp cache goes with it. Release then has to
    // manage with no cache to ask.
    plugin_host_unload();
    VELT_PLUGIN_IMAGE a = {}, b = {};
    ASSERT_EQ(host_render_text("same", 16, &a), 0);
    ASSERT_EQ(host_render_text("same", 16, &b), 0);
    EXPECT_NE(a.rgb, b.rgb);
    EXPECT_EQ(header(a)->owned, 1u);
    host_release(&a);
    host_release(&b);
}

namespace {

// The parts may run on several threads at once and share this record, so both counters are atomic.
struct SUM {
    std::atomic<uint64_t> total{0};
    std::atomic<int> calls{0};
};

void sum_part(size_t first, size_t last, void *user)
{
    SUM *s = (SUM *)user;
    // The part is summed locally over the half-open range [first, last) and added once, so threads
    // do not contend for the total at every index.
    uint64_t t = 0;
    for (size_t i = first; i < last; i++) t += i;
    s->total += t;
    s->calls++;
}

} // namespace

TEST_F(PluginServices, TheParallelLoopCoversTheRangeOnce)
{
    SUM s;
    int parts = host_parallel_for(10, 10010, 100, sum_part, &s);
    EXPECT_GE(parts, 1);
    EXPECT_EQ(s.calls.load(), parts);
    // The end is exclusive, so the indices run from 10 to 10009 and sum to 10019 * 5000 =
    // 50095000. A skipped index changes the sum, and so does one that is visited twice.
    EXPECT_EQ(s.total.load(), (uint64_t)(10 + 10009) * 10000 / 2);
    // Without a function, or over an empty range, no part runs and the count is 0.
    EXPECT_EQ(host_parallel_for(0, 10, 1, nullptr, &s), 0);
    EXPECT_EQ(host_parallel_for(5, 5, 1, sum_part, &s), 0);
}

namespace {

long status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    // A line reads like "VmRSS:   1234 kB". The colon test keeps a key from matching a longer name
    // that begins with it, and strtol skips the blanks and stops at the unit. The result stays -1
    // when no line matches.
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, NULL, 10);
    fclose(f);
    return kb;
}

/* How far the peak resident memory rose while fn ran, in MB. */
template <typename Fn> double peak_growth_mb(Fn fn)
{
    // On Linux, writing 5 here resets the peak resident size to the current one. Otherwise a peak
    // left by an earlier test would count as growth of this one.
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
    const long start = status_kb("VmRSS");
    fn();
    // The peak less the size at the start, both in kB: a rise of 51200 gives 50 MB.
    return (double)(status_kb("VmHWM") - start) / 1024.0;
}

/* A slot of the loader fixture, which loads "image:<path>" through the
 * host and fails when it is refused. */
EDIT_PARAMS *loader_edit(const std::string &image)
{
    // The caller owns the record and deletes it after the run.
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    snprintf(e->plugins[0].id, sizeof e->plugins[0].id, "loader");
    e->plugins[0].enabled = 1;
    e->plugins[0].text_count = 1;
    // A path too long for the field is cut short instead of running past it.
    snprintf(e->plugins[0].texts[0], sizeof e->plugins[0].texts[0], "image:%s", image.c_str());
    e->plugin_count = 1;
    return e;
}

} // namespace

/* An image stamp is read by the thumbnails' own readers, brought down to a
 * stamp's size: a run-length BMP of 23170 x 23170 (half a gigapixel in 4
 * MB, which Allegro's loader made whole, 2.1 GB, and under an address limit
 * stopped the program on) becomes a stamp of at most 4096 a side and 4
 * megapixels, white above red, for the memory of the stamp. What the
 * readers refuse is refused in their words, and the run of the plug-in
 * that asked for it says so under the plug-in's name. */
TEST_F(PluginServices, ImagesAreReadBroughtDownToAStampAndRefusedInTheirReadersWords)
{
    const std::string dir = test_make_dir("stamps");
    const std::string bomb = dir + "/bomb.bmp";
    ASSERT_TRUE(test_write_file(bomb, imgb::bmp_rle8_bomb(23170)));
    VELT_PLUGIN_IMAGE img = {};
    int rc = -1;
    const double grew = peak_growth_mb([&] { rc = host_load_image(bomb.c_str(), &img); });
    ASSERT_EQ(rc, 0);
    // A stamp of 4194304 pixels at 16 bytes each takes 64 MB, so the limit leaves the reader room
    // to work yet stays far below the whole picture.
    EXPECT_LT(grew, 600.0) << "MB for the stamp of a half-gigapixel picture, whole 2.1 GB";
    EXPECT_LE(img.width, 4096u);
    // For a square picture this is the tighter limit: 2048 * 2048 is exactly 4194304, so a side
    // cannot reach 4096. The lower bound that follows keeps a needlessly tiny stamp from passing.
    EXPECT_LE((uint64_t)img.width * img.height, 4194304u);
    EXPECT_GT(img.width, 1000u);
    EXPECT_EQ(img.width, img.height);
    // The middle pixels of the first and last rows show that the rows come out from top to bottom
    // and that the picture was read to its end.
    const float *top = img.rgb + ((size_t)img.width / 2) * 4;
    const float *bottom = img.rgb + ((size_t)(img.height - 1) * img.width + img.width / 2) * 4;
    EXPECT_NEAR(top[0], 1.0f, 0.01f);
    EXPECT_NEAR(top[2], 1.0f, 0.01f);
    EXPECT_NEAR(bottom[0], 200 / 255.0f, 0.01f);
    EXPECT_NEAR(bottom[1], 0.0f, 0.01f);
    EXPECT_NEAR(bottom[3], 1.0f, 0.01f);
    host_release(&img);

    /* refused in the readers' words: too large, damaged, of a kind not
     * read here, missing */
    ASSERT_TRUE(test_write_file(dir + "/cap.bmp", "BM" + imgb::le32(54) + imgb::le32(0) + imgb::le32(54) +
                                                      imgb::le32(40) + imgb::le32(40000) + imgb::le32(40000) +
                                                      std::string{1, 0, 24, 0} + std::string(24, '\0')));
    // The explicit length of 13 keeps the zero byte inside the text. Of those 13 bytes four are
    // set aside for the chunk's checksum, which leaves the 9 named in the message expected below.
    ASSERT_TRUE(test_write_file(dir + "/text.png",
                                imgb::png_signature() +
                                    imgb::png_chunk("IHDR", imgb::be32(1) + imgb::be32(1) + std::string{8, 2, 0, 0, 0}) +
                                    imgb::be32(1946157093) + "tEXt" + std::string("date:modify\0x", 13)));
    ASSERT_TRUE(test_write_file(dir + "/logo.tif", imgb::tiff_of_one_row(8)));
    /* a text named as a PNG: its bytes, read as a chunk after a signature
     * it does not have, would claim more than the file holds */
    ASSERT_TRUE(test_write_file(dir + "/words.png", "the logo goes here, in words for now\n"));
    const std::string logo = dir + "/logo.png";
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(6, 4);
    ASSERT_TRUE(al_save_bitmap(logo.c_str(), bmp));
    al_destroy_bitmap(bmp);
    // Empty words mark the picture that must succeed. The file cap.bmp holds 54 bytes of header
    // and no pixels, so its 40000 * 40000 = 1600 megapixels have to be refused from the header
    // alone.
    struct Case {
        const char *file, *words;
    } cases[] = {
        {"cap.bmp", "cap.bmp: the picture is 1600 megapixels, more than this program opens"},
        {"text.png", "text.png: its tEXt chunk declares 1946157093 bytes, more than the 9 left in the file: it is damaged"},
        {"words.png", "words.png: not a PNG picture"},
        {"logo.tif", "logo.tif: only a JPEG, PNG, WebP, BMP, TGA or PCX picture is read here"},
        {"missing.png", "missing.png: the file does not exist"},
        {"logo.png", ""},
    };
    ASSERT_EQ(load_folder(plugin_folder("loader", {"loader"})), 1);
    PIPE_IMAGE *photo = pipe_image_new(8, 8);
    ASSERT_NE(photo, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        // A new capture for each case, so a message logged for an earlier file cannot satisfy this
        // one.
        LogCapture log;
        EDIT_PARAMS *edit = loader_edit(path);
        EXPECT_EQ(plugin_host_run_output(photo, edit), c.words[0] ? -1 : 0);
        // The good picture comes last, after five refusals, so its empty strings also show that a
        // successful run clears what the failed ones left.
        EXPECT_EQ(std::string(plugin_host_failure()), c.words[0] ? std::string("Loader: ") + c.words : "");
        /* the run tells that an image it asked for was what failed it */
        EXPECT_EQ(std::string(plugin_host_image_failure()), c.words);
        if (c.words[0]) {
            EXPECT_TRUE(log.has_message("plugins: cannot read the image " + path)) << log.text();
        }
        delete edit;
    }
    pipe_image_free(&photo);
}

/* With every allocation of Allegro's of 64 KB or more failing, text and
 * image stamps are refused in words and nothing stops the program: the
 * glyph bitmaps of a font are lent the spare block and the text is then
 * given up, the image's small picture cannot be made. */
TEST_F(PluginServices, StampsWhoseMemoryCannotBeHadAreRefusedInWords)
{
    const std::string dir = test_make_dir("stamps-memory");
    const std::string logo = dir + "/logo.bmp";
    // At four bytes a pixel, 400 x 400 takes 640000 bytes, well over the 65536 from which
    // allocations are made to fail below.
    ASSERT_TRUE(test_write_file(logo, imgb::bmp_rle8_bomb(400)));
    ASSERT_EQ(load_folder(plugin_folder("loader-memory", {"loader"})), 1);
    PIPE_IMAGE *photo = pipe_image_new(8, 8);
    ASSERT_NE(photo, nullptr);
    EDIT_PARAMS *edit = loader_edit(logo);
    // Switched on only after the plug-in, the photo and the edit are made, so that the failures
    // meet the stamps and not the preparations.
    _pipe_bitmap_fail_from(65536);
    VELT_PLUGIN_TEXT_STYLE s = style("Velt", 120);
    VELT_PLUGIN_IMAGE text = {};
    const int text_rc = host_render_text_ex(&s, &text);
    const int run_rc = plugin_host_run_output(photo, edit);
    // The messages are copied into strings because the host's own text may change with the next
    // run.
    const std::string failure = plugin_host_failure(), image = plugin_host_image_failure();
    // Allocation is restored before anything is checked, so a failed check cannot leave the switch
    // on for the tests that follow.
    _pipe_bitmap_fail_from(0);
    EXPECT_EQ(text_rc, -1);
    EXPECT_EQ(text.rgb, nullptr);
    EXPECT_EQ(run_rc, -1);
    EXPECT_EQ(failure, "Loader: logo.bmp: out of memory for the picture");
    EXPECT_EQ(image, "logo.bmp: out of memory for the picture");
    /* and once memory is there, both are made */
    ASSERT_EQ(host_render_text_ex(&s, &text), 0);
    host_release(&text);
    EXPECT_EQ(plugin_host_run_output(photo, edit), 0);
    delete edit;
    pipe_image_free(&photo);
}
