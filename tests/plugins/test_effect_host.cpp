/* The built effect libraries through the program's own plug-in host: the
 * host loads all ten from a folder and accepts their descriptors, runs
 * them at their stages from an edit that names them, with its real
 * parallel loop on any number of processors, sets watermarks in DejaVu
 * Sans through its text service, loads image stamps from files (and never
 * from a pipe), and passes marks and drags. */
#include "effect_test_host.h"

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>

#include "app/velt_paths.h"
#include "plugin/plugin_host.h"
#include "q_parallel.h"
#include "test_support.h"

namespace {

// Runs the built effect libraries through the program's plug-in host, from files on disk to
// finished pixels. The fixture copies the libraries into a folder of its own, has the host load
// them, writes a colour look and starts an empty edit; a test then adds slots to that edit and
// runs the develop and output stages on a copy of a test image. Expected pixels come from calling
// the libraries directly, from runs with other processor counts, or from the host's own text
// service. The host's loaded libraries and the processor count are shared by the whole process, so
// teardown resets both after each test.
const char *const LIBRARIES[] = {"dehaze",     "onepass",  "watermark", "lookgrid", "edgelift",
                                 "huekeeper",  "silverdust", "vignette", "monomix",  "warmcool"};
// Used both as the number the host must load and as the bound of loops over its entries and over
// the slots of the full edit.
const int LIBRARY_COUNT = (int)(sizeof LIBRARIES / sizeof LIBRARIES[0]);

/* The six colours of a huekeeper slot: red and blue kept, the rest unused. */
const std::vector<float> KEPT = {0.85f, 0.1f, 0.1f, 1, 0.95f, 0.6f, 0.1f, 0, 0.2f, 0.7f, 0.2f, 0,
                                 0.1f,  0.7f, 0.8f, 0, 0.15f, 0.3f, 0.9f, 1, 0.8f, 0.2f, 0.75f, 0};

class EffectHost : public ::testing::Test {
protected:
    // The order matters: Allegro and its add-ons come first, then the library files, then the
    // load, and last the edit. A failed ASSERT here skips the test body, while TearDown still
    // runs.
    void SetUp() override
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
        /* a folder of our own: the host refuses folders others may change */
        dir = test_make_dir("effects");
        // Sets the mode exactly, whatever the umask left: only the owner may write. The library
        // files get the same mode below.
        chmod(dir.c_str(), 0755);
        for (const char *name : LIBRARIES) {
            std::string bytes = test_read_file(std::string(VELT_PLUGIN_BUILD_DIR) + "/" + name + ".so");
            // An empty read stops here with the library's name, which says more than a wrong count
            // from the load further down.
            ASSERT_FALSE(bytes.empty()) << name;
            std::string path = dir + "/" + name + ".so";
            ASSERT_TRUE(test_write_file(path, bytes));
            chmod(path.c_str(), 0755);
        }
        const char *folders[1] = {dir.c_str()};
        // One refused library is enough to fail this, and with it every test of the fixture.
        ASSERT_EQ(plugin_host_load_folders(folders, 1), LIBRARY_COUNT);
        /* a look for lookgrid: warmer and lifted blacks, 9^3 */
        std::string look = "TITLE \"warm\"\nLUT_3D_SIZE 9\n";
        char row[96];
        for (int b = 0; b < 9; b++)
            for (int g = 0; g < 9; g++)
                for (int r = 0; r < 9; r++) {
                    // Red is the innermost loop because a .cube table lists red fastest. The first
                    // of the 729 rows is 0.04 0.03 0.02 (black lifted) and the last is 1.00 0.98
                    // 0.92 (white turned warm).
                    snprintf(row, sizeof row, "%.6f %.6f %.6f\n", 0.04 + 0.96 * std::pow(r / 8.0, 0.9),
                             0.03 + 0.95 * g / 8.0, 0.02 + 0.9 * std::pow(b / 8.0, 1.1));
                    look += row;
                }
        cube = dir + "/warm.cube";
        ASSERT_TRUE(test_write_file(cube, look));
        edit.reset(new EDIT_PARAMS);
        edit_params_init(edit.get());
    }
    void TearDown() override
    {
        // The count is not held by the fixture, so without this a test that set 8 would pass it on
        // to the next one.
        _q_parallel_set_processors(0);
        plugin_host_unload();
    }
    // Appends an enabled slot to the edit and returns a pointer into it, valid as long as the edit
    // is. The slot is zeroed first, and value_count holds only the values given, so a test can
    // leave out trailing parameters. The caller keeps the lists within the slot's arrays.
    EDIT_PLUGIN_SLOT *add(const char *id, std::vector<float> values, std::vector<std::string> texts = {},
                          std::vector<float> color = {})
    {
        EDIT_PLUGIN_SLOT *s = &edit->plugins[edit->plugin_count++];
        memset(s, 0, sizeof *s);
        snprintf(s->id, sizeof s->id, "%s", id);
        s->enabled = 1;
        for (float v : values) s->values[s->value_count++] = v;
        for (const std::string &t : texts) snprintf(s->texts[s->text_count++], EDIT_PLUGIN_TEXT_SIZE, "%s", t.c_str());
        // The colours arrive as one flat list of four floats each: the 24 floats of KEPT make 6
        // colours.
        s->color_count = (int)color.size() / 4;
        // One copy fills consecutive colours from the first on. The test for empty keeps a
        // possibly null data() out of memcpy.
        if (!color.empty()) memcpy(s->colors[0], color.data(), color.size() * sizeof(float));
        return s;
    }
    /* A pipeline image holding a copy of a test image. */
    static PIPE_IMAGE *pipe_copy(const TestImage &from)
    {
        PIPE_IMAGE *image = pipe_image_new(from.width, from.height);
        // ASSERT cannot be used in a function that returns a value, so a failed allocation is
        // recorded here and null goes back to the caller.
        EXPECT_NE(image, nullptr);
        // The byte count comes from the test image, which must therefore have three floats per
        // pixel like rgb. The caller frees the result with pipe_image_free.
        if (image) memcpy(image->rgb, from.px.data(), from.px.size() * sizeof(float));
        return image;
    }
    // Copies the pixels out, so the result stays valid after the pipeline image is freed; the
    // caller still owns that image.
    static TestImage test_copy(const PIPE_IMAGE *from)
    {
        TestImage image(from->width, from->height);
        memcpy(image.px.data(), from->rgb, image.px.size() * sizeof(float));
        return image;
    }

    // Both are written afresh for each test, so a test may delete the look or add files to the
    // folder.
    std::string dir, cube;
    std::unique_ptr<EDIT_PARAMS> edit;
};

/* Bounding box and summed value of the pixels brighter than 0 in red. */
struct Lit {
    // The box starts inside out so that the first lit pixel sets all four sides. With nothing lit
    // it stays that way, x1 below x0, and count is 0.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    double sum = 0;
    int count = 0;
};

// Both ends of the box are inclusive: x1 - x0 is one less than the width in pixels.
Lit lit_of(const TestImage &image)
{
    Lit l;
    for (unsigned y = 0; y < image.height; y++)
        for (unsigned x = 0; x < image.width; x++) {
            float v = image.at(x, y)[0];
            if (v <= 0.0f) continue;
            l.x0 = std::min(l.x0, (int)x), l.x1 = std::max(l.x1, (int)x);
            l.y0 = std::min(l.y0, (int)y), l.y1 = std::max(l.y1, (int)y);
            l.sum += v;
            l.count++;
        }
    return l;
}

} // namespace

TEST_F(EffectHost, HostAcceptsTheLibrariesAsTheyAre)
{
    // Must hold before the loop below, which uses the same count as its index range.
    ASSERT_EQ(plugin_host_count(), LIBRARY_COUNT);
    /* the host lists them by name */
    const char *names[] = {"Colour look (.cube)", "Dehaze",   "Huekeeper", "Onepass",  "Selective black and white",
                           "Sharpen, two radii",  "Silverdust", "Vignette", "Warmcool", "Watermark"};
    for (int i = 0; i < LIBRARY_COUNT; i++) {
        const PLUGIN_HOST_ENTRY *e = plugin_host_entry(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->usable, 1) << e->error;
        EXPECT_EQ(e->abi, 7);
        // Entries are ordered by display name, not by id or load order, so the checks below look
        // up each index by id instead of assuming it.
        EXPECT_STREQ(e->descriptor->name, names[i]);
    }
    const PLUGIN_HOST_ENTRY *wm = plugin_host_entry(plugin_host_find("watermark"));
    ASSERT_NE(wm, nullptr);
    EXPECT_EQ(wm->max_instances, 4);
    // Bits 9 to 12 are set, four in all.
    EXPECT_EQ(wm->toggle_params, 0x1e00u);
    // This third text is both a path and a font; the font pipe test below passes its file name
    // there.
    EXPECT_EQ(wm->text_flags[2], VELT_PLUGIN_TEXT_PATH | VELT_PLUGIN_TEXT_FONT);
    EXPECT_NE(wm->drag, nullptr);
    const PLUGIN_HOST_ENTRY *hk = plugin_host_entry(plugin_host_find("huekeeper"));
    ASSERT_NE(hk, nullptr);
    EXPECT_EQ(hk->color_count, 6);
    EXPECT_EQ(hk->colors_optional, 1);
    ASSERT_NE(hk->color_params, nullptr);
    EXPECT_EQ(hk->color_params[5], 5);
    const PLUGIN_HOST_ENTRY *lg = plugin_host_entry(plugin_host_find("lookgrid"));
    ASSERT_NE(lg, nullptr);
    EXPECT_EQ(lg->text_flags[0], VELT_PLUGIN_TEXT_PATH);
    for (const char *id : {"lookgrid", "edgelift", "huekeeper", "silverdust", "vignette", "monomix", "warmcool"}) {
        const PLUGIN_HOST_ENTRY *e = plugin_host_entry(plugin_host_find(id));
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->descriptor->stage, VELT_PLUGIN_STAGE_DEVELOP) << id;
        EXPECT_EQ(e->max_instances, 1) << id;
    }
}

TEST_F(EffectHost, EveryDevelopLibraryRunsFromTheEditAsItDoesAlone)
{
    const TestImage scene = test_scene(240, 160);
    struct Slot {
        const char *id;
        std::vector<float> values;
        std::vector<std::string> texts;
        std::vector<float> colors;
    };
    const std::vector<Slot> slots = {
        {"lookgrid", {85}, {cube}, {}},
        {"vignette", {-60, 40, 20, 50}, {}, {}},
        {"edgelift", {120, 60, 1.2f, 60, 10}, {}, {}},
        {"huekeeper", {40, 30, 30, 30, 60, 30, 30, 80}, {}, KEPT},
        {"warmcool", {40, -30, 10}, {}, {}},
        {"silverdust", {50, 2, 40}, {}, {}},
        {"monomix", {60, 120, 80, 20, 30}, {}, {}},
    };
    for (const Slot &s : slots) add(s.id, s.values, s.texts, s.colors);
    add("watermark", {}, {"(c)"}); /* an output-stage slot among them */

    /* the same calls straight to the libraries, in slot order */
    TestImage expected = scene;
    {
        FakeHost host;
        for (const Slot &s : slots) {
            SCOPED_TRACE(s.id);
            TestCall call(s.values, s.texts, s.colors);
            // Works on expected in place, so each slot receives what the one before it produced,
            // as in a chain.
            ASSERT_EQ(EffectLibrary::get(s.id).plugin()->apply(call.make(expected, host.host())), 0);
            // A second run from the untouched scene shows that this slot has an effect by itself;
            // otherwise two chains that did nothing would also agree.
            TestImage alone = scene;
            ASSERT_EQ(EffectLibrary::get(s.id).plugin()->apply(call.make(alone, host.host())), 0);
            EXPECT_FALSE(alone == scene) << "each slot changes the photograph";
        }
    }
    PIPE_IMAGE *image = pipe_copy(scene);
    ASSERT_EQ(plugin_host_run_develop(image, edit.get()), 0);
    // The watermark slot was in the edit but not in the direct calls, so equality also shows that
    // the develop stage passed over it.
    EXPECT_TRUE(test_copy(image) == expected);

    /* a look that is gone fails the develop; the others still run */
    ASSERT_EQ(unlink(cube.c_str()), 0);
    LogCapture log;
    PIPE_IMAGE *again = pipe_copy(scene);
    // The same look ran well just before, so this also shows that an earlier successful load does
    // not stand in for the missing file.
    EXPECT_EQ(plugin_host_run_develop(again, edit.get()), -1);
    EXPECT_TRUE(log.has_message("plugins: lookgrid failed on this image")) << log.text();
    // The result is -1, yet the image has changed: a failing slot does not stop the slots after
    // it.
    EXPECT_FALSE(test_copy(again) == scene);
    pipe_image_free(&again);
    pipe_image_free(&image);
}

TEST_F(EffectHost, DevelopStageRunsDehazeThenOnepassAsTheLibrariesDo)
{
    const TestImage scene = test_scene(320, 200);
    add("dehaze", {55});
    add("onepass", {}); /* an edit with no values: the full correction */
    add("watermark", {}, {"(c)"});

    /* the same two calls straight to the libraries, through the test host */
    TestImage expected = scene;
    {
        FakeHost host;
        TestCall dehaze({55}), onepass;
        // Dehaze must go first, matching the slot order in the edit, since onepass then works on
        // the dehazed pixels.
        ASSERT_EQ(EffectLibrary::get("dehaze").plugin()->apply(dehaze.make(expected, host.host())), 0);
        ASSERT_EQ(EffectLibrary::get("onepass").plugin()->apply(onepass.make(expected, host.host())), 0);
    }
    PIPE_IMAGE *image = pipe_copy(scene);
    ASSERT_EQ(plugin_host_run_develop(image, edit.get()), 0);
    EXPECT_TRUE(test_copy(image) == expected);
    EXPECT_FALSE(test_copy(image) == scene);

    /* the output stage runs only the watermark: the rest of the frame stays */
    TestImage developed = test_copy(image);
    // Continues on the developed image, so any difference from the copy taken above comes from the
    // output stage alone.
    ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
    TestImage marked = test_copy(image);
    PLUGIN_MARK marks[4];
    // Three slots give one mark, the watermark's. Its position and size are fractions of the
    // frame.
    ASSERT_EQ(plugin_host_marks(edit.get(), 320, 200, marks, 4), 1);
    int changed_outside = 0, changed_inside = 0;
    for (unsigned y = 0; y < 200; y++)
        for (unsigned x = 0; x < 320; x++) {
            // Scales the mark to pixels and allows 2 more on every side for soft edges. A mark
            // starting at 0.25 of 320 begins at pixel 80, so columns from 78 on count as inside.
            bool inside = x + 2 >= marks[0].x * 320 && x <= (marks[0].x + marks[0].w) * 320 + 2 &&
                          y + 2 >= marks[0].y * 200 && y <= (marks[0].y + marks[0].h) * 200 + 2;
            // Twelve bytes are the three floats of a pixel, compared bit for bit, so the smallest
            // change outside the mark counts.
            bool changed = std::memcmp(marked.at(x, y), developed.at(x, y), 12) != 0;
            (inside ? changed_inside : changed_outside) += changed;
        }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_GT(changed_inside, 20);
    pipe_image_free(&image);
}

TEST_F(EffectHost, EachLibrarySameOnOneTwoOrManyProcessors)
{
    // A long edge of 1200 or more makes the grid shared by dehaze and onepass use blocks of 2,
    // here 650 x 24 cells, so splitting the work by rows is tested on a reduced grid too.
    const TestImage scene = test_scene(1300, 48); /* blocks of 2 */
    add("dehaze", {-40});
    add("onepass", {80, 100, 60, 50, 70, 40, 30});
    add("watermark", {4, 80, 60, 33}, {"Veltrano\nsecond line"}, {1, 0.8f, 0.6f, 1});
    add("lookgrid", {70}, {cube});
    add("edgelift", {150, 90, 0.8f, 40, 30});
    add("huekeeper", {50, 30, 30, 30, 30, 30, 50, 90}, {}, KEPT);
    add("silverdust", {80, 1.5f, 60});
    add("vignette", {-70, 30, 50, 70});
    add("monomix", {20, 150, 90, -40, 80});
    add("warmcool", {-50, 60, -30});
    // The loops below index the slots up to LIBRARY_COUNT, so every library needs exactly one slot
    // here.
    ASSERT_EQ(edit->plugin_count, LIBRARY_COUNT);
    for (int only = 0; only < LIBRARY_COUNT; only++) {
        SCOPED_TRACE(edit->plugins[only].id);
        // Leaves one slot on at a time, so a difference between processor counts points to a
        // single library.
        for (int i = 0; i < LIBRARY_COUNT; i++) edit->plugins[i].enabled = i == only;
        TestImage results[3];
        const int processors[3] = {1, 2, 8};
        for (int i = 0; i < 3; i++) {
            _q_parallel_set_processors(processors[i]);
            PIPE_IMAGE *image = pipe_copy(scene);
            ASSERT_EQ(plugin_host_run_develop(image, edit.get()), 0);
            // Both stages run for every library, since a slot takes effect in only one of them and
            // the other passes it over.
            ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
            results[i] = test_copy(image);
            pipe_image_free(&image);
        }
        EXPECT_TRUE(results[1] == results[0]);
        EXPECT_TRUE(results[2] == results[0]);
        // Guards against three equal results from a library that did nothing.
        EXPECT_FALSE(results[0] == scene);
    }
    /* and all of them in one edit */
    for (int i = 0; i < LIBRARY_COUNT; i++) edit->plugins[i].enabled = 1;
    // In the full chain each library reads the output of the one before, so a difference too small
    // to matter alone could still grow on its way through.
    TestImage chain[2];
    for (int i = 0; i < 2; i++) {
        _q_parallel_set_processors(i == 0 ? 1 : 8);
        PIPE_IMAGE *image = pipe_copy(scene);
        ASSERT_EQ(plugin_host_run_develop(image, edit.get()), 0);
        ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
        chain[i] = test_copy(image);
        pipe_image_free(&image);
    }
    EXPECT_TRUE(chain[1] == chain[0]);
}

TEST_F(EffectHost, WatermarkSetInDejaVuThroughTheHostsText)
{
    add("watermark", {4, 100, 50}, {"VELT"}, {1, 1, 1, 1});
    PLUGIN_MARK mark[1];
    ASSERT_EQ(plugin_host_marks(edit.get(), 400, 200, mark, 1), 1);
    // The third value, 50, asks for half the frame: 200 of 400 px. Centred, that leaves a quarter
    // on each side, hence x = 0.25.
    EXPECT_FLOAT_EQ(mark[0].w, 0.5f);
    EXPECT_FLOAT_EQ(mark[0].x, 0.25f);
    EXPECT_EQ(mark[0].draggable, 1);

    /* the stamp the plug-in asks for: measured at 100, set at the size
     * that makes it 200 px wide */
    VELT_PLUGIN_TEXT_STYLE style{};
    style.text = "VELT";
    style.pixel_size = 100;
    style.align = 1;
    style.line_spacing = 1.0f;
    int w100 = 0, h100 = 0;
    ASSERT_EQ(host_measure_text(&style, &w100, &h100), 0);
    // Scales the size measured at 100 to the wanted 200 px and rounds to a whole number. If w100
    // were 250, this would give 80.
    style.pixel_size = (int)(400 * 0.5 * 100 / w100 + 0.5);
    VELT_PLUGIN_IMAGE stamp{};
    ASSERT_EQ(host_render_text_ex(&style, &stamp), 0);
    // The stamp has four floats per pixel, the last being coverage; its sum is the light that
    // white text should add to black.
    double alpha = 0;
    for (size_t i = 0; i < (size_t)stamp.width * stamp.height; i++) alpha += stamp.rgb[i * 4 + 3];
    // A whole pixel size seldom gives exactly 200 px, so the stamp is scaled by k when drawn. A
    // stamp 198 px wide gives k = 1.0101; its height grows by k and its light, being an area, by k
    // squared.
    double k = 200.0 / stamp.width;
    EXPECT_NEAR(mark[0].h * 200, stamp.height * k, 1e-3);

    TestImage black(400, 200, 3, 0.0f);
    PIPE_IMAGE *image = pipe_copy(black);
    ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
    Lit lit = lit_of(test_copy(image));
    /* white glyphs at full opacity: as much light as the stamp's coverage */
    EXPECT_NEAR(lit.sum, alpha * k * k, 0.03 * alpha * k * k);
    // The mark covers x from 100 to 300; the limits allow one pixel of soft edge on the left and
    // none past 300 on the right.
    EXPECT_GE(lit.x0, 99);
    EXPECT_LE(lit.x1, 300);
    EXPECT_GE(lit.y0, (int)(mark[0].y * 200) - 1);
    EXPECT_LE(lit.y1, (int)((mark[0].y + mark[0].h) * 200) + 1);
    EXPECT_GT(lit.x1 - lit.x0, 180) << "the letters span the mark";
    float brightest = 0;
    for (size_t i = 0; i < (size_t)400 * 200 * 3; i++) brightest = std::max(brightest, image->rgb[i]);
    EXPECT_NEAR(brightest, 1.0f, 1e-3) << "solid glyph cores";
    host_release(&stamp);
    pipe_image_free(&image);

    /* turned 90 degrees the text runs down the frame */
    edit->plugins[0].values[edit->plugins[0].value_count++] = 90;
    image = pipe_copy(black);
    ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
    Lit turned = lit_of(test_copy(image));
    EXPECT_GT(turned.y1 - turned.y0, 180);
    EXPECT_LT(turned.x1 - turned.x0, 100);
    // Turning moves the light without adding or losing any, beyond what resampling accounts for.
    EXPECT_NEAR(turned.sum, lit.sum, 0.03 * lit.sum);
    pipe_image_free(&image);
}

TEST_F(EffectHost, DragThroughTheHostSnapsToTheNearestPlace)
{
    add("watermark", {4}, {"(c)"});
    PLUGIN_MARK mark[1];
    ASSERT_EQ(plugin_host_marks(edit.get(), 1000, 800, mark, 1), 1);
    float w = mark[0].w, h = mark[0].h;
    /* the bottom-right place's centre, 2 % of the long edge to the left */
    float cx = (1000 - 30 - w * 1000 / 2 - 20) / 1000, cy = (800 - 30 - h * 800 / 2) / 800;
    // The drag takes the mark's top left corner, so half its size is taken off the centre. Without
    // snapping the place becomes 9, a free position, and the centre is stored in percent: with w =
    // 0.1, cx is (1000 - 30 - 50 - 20) / 1000 = 0.9, stored as 90.
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 1000, 800, cx - w / 2, cy - h / 2, 0), 1);
    EXPECT_EQ(edit->plugins[0].values[0], 9.0f);
    EXPECT_NEAR(edit->plugins[0].values[5], 100 * cx, 1e-3);
    // The same drop with snapping on: 20 px away is near enough for place 8, the bottom right.
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 1000, 800, cx - w / 2, cy - h / 2, 1), 1);
    EXPECT_EQ(edit->plugins[0].values[0], 8.0f);
    ASSERT_EQ(plugin_host_marks(edit.get(), 1000, 800, mark, 1), 1);
    // The snapped mark ends 30 px from the right edge, 3 % of 1000, and not where it was dropped.
    EXPECT_NEAR(mark[0].x + mark[0].w, 0.97f, 1e-5);
}

TEST_F(EffectHost, ImageStampsComeFromRegularFilesOnly)
{
    /* an 8 x 4 red logo with a transparent right half, saved as PNG */
    std::string logo = dir + "/logo.png";
    {
        // No display is open in this test, so the bitmap is kept in ordinary memory, where it can
        // be drawn and saved without one.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *b = al_create_bitmap(8, 4);
        ASSERT_NE(b, nullptr);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        // Paints only columns 0 to 3; the right half keeps the transparent clear above.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) al_put_pixel(x, y, al_map_rgba(255, 0, 0, 255));
        ASSERT_TRUE(al_save_bitmap(logo.c_str(), b));
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(b);
    }
    // Both a text and an image are given, and the image is the one to be drawn.
    add("watermark", {4, 100, 50}, {"(c)", logo});
    const TestImage grey(400, 200, 3, 0.25f);
    PIPE_IMAGE *image = pipe_copy(grey);
    ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
    TestImage out = test_copy(image);
    pipe_image_free(&image);
    // The logo is 200 px wide from x = 100, so each of its 8 columns covers 25 px: x = 130 falls
    // in column 1, solid red, and x = 270 in column 6, transparent.
    EXPECT_NEAR(out.at(130, 100)[0], 1.0f, 1e-5) << "the logo, not the text";
    EXPECT_NEAR(out.at(130, 100)[1], 0.0f, 1e-5);
    // Compared exactly, as a fully transparent part must leave the background untouched.
    EXPECT_EQ(out.at(270, 100)[0], 0.25f) << "its transparent half";

    /* a named pipe in place of the image: refused at once, nothing drawn */
    std::string pipe_path = dir + "/logo-pipe.png";
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a host
    // that simply opened the file would hang the test.
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    snprintf(edit->plugins[0].texts[1], EDIT_PLUGIN_TEXT_SIZE, "%s", pipe_path.c_str());
    LogCapture log;
    image = pipe_copy(grey);
    EXPECT_EQ(plugin_host_run_output(image, edit.get()), -1);
    // The failed slot leaves the image exactly as it was, with no text drawn in place of the logo.
    EXPECT_TRUE(test_copy(image) == grey);
    EXPECT_TRUE(log.has_message("plugins: cannot read the image " + pipe_path)) << log.text();
    EXPECT_TRUE(log.has_message("plugins: watermark failed on this image")) << log.text();
    pipe_image_free(&image);
}

TEST_F(EffectHost, FontThatIsAPipeFallsBackToDejaVu)
{
    std::string pipe_path = dir + "/font-pipe.ttf";
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    add("watermark", {4, 100, 50}, {"Mark", "", pipe_path});
    // The same mark with no font named, as the reference. Only one of the two slots is enabled at
    // a time, so each run draws a single mark.
    add("watermark", {4, 100, 50}, {"Mark", "", ""});
    edit->plugins[1].enabled = 0;
    const TestImage black(400, 200, 3, 0.0f);
    PIPE_IMAGE *image = pipe_copy(black);
    // Unlike an image that cannot be read, an unusable font is not a failure: the stage still
    // returns 0.
    ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
    TestImage through_pipe = test_copy(image);
    pipe_image_free(&image);

    edit->plugins[0].enabled = 0;
    edit->plugins[1].enabled = 1;
    image = pipe_copy(black);
    ASSERT_EQ(plugin_host_run_output(image, edit.get()), 0);
    EXPECT_TRUE(test_copy(image) == through_pipe);
    // Makes sure text was really drawn, as two black images would also be equal.
    EXPECT_GT(lit_of(through_pipe).count, 500);
    pipe_image_free(&image);
}
