/* The export of one photograph: refusals for effects that cannot run (before
 * any file is read, or after a plug-in failed, writing nothing), the
 * resize, the export's marks and the photograph's own output plug-ins,
 * stopping during the develop, the metadata taken from the sidecar and the
 * file, a sidecar that cannot be read, a write that fails, and what export_render hands back. The
 * photographs are small TIFF and JPEG files the tests write; the plug-ins
 * are the host's test fixtures. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <lcms2.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/velt_paths.h"
#include "colour_chart.h"
#include "export/export.h"
#include "export/export_int.h"
#include "export_test_util.h"
#include "image_builder.h"
#include "model/model.h"
#include "plugin/plugin_host.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "wide_gamut.h"

namespace {

/* What the gate fixture waits at (its first text holds the address). */
struct GATE {
    int entered;
    int open;
};

/* An output-stage fixture slot ("wm": adds amount to every channel value
 * but pixel 0's, fails when fail is 0.5 or more). */
EDIT_PLUGIN_SLOT wm_slot(float amount, float fail = 0.0f)
{
    EDIT_PLUGIN_SLOT s;
    memset(&s, 0, sizeof s);
    snprintf(s.id, sizeof s.id, "wm");
    s.enabled = 1;
    s.value_count = 2;
    s.values[0] = amount;
    s.values[1] = fail;
    return s;
}

struct EditBox {
    EDIT_PARAMS *e;
    EditBox() : e((EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS))) {}
    ~EditBox() { free(e); }
};

/* The pixels of an 8-bit TIFF the export wrote, as linear floats. */
std::vector<float> tiff_pixels(const std::string &path, uint32_t *w = NULL, uint32_t *h = NULL)
{
    int code = 0;
    PIPE_IMAGE *img = read_tiff(path.c_str(), &code, NULL);
    std::vector<float> out;
    if (!img) return out;
    out.assign(img->rgb, img->rgb + (size_t)img->width * img->height * 3);
    if (w) *w = img->width;
    if (h) *h = img->height;
    pipe_image_free(&img);
    return out;
}

uint32_t png_width(const std::string &path)
{
    std::string b = test_read_file(path);
    if (b.size() < 24) return 0;
    return (uint32_t)(unsigned char)b[16] << 24 | (uint32_t)(unsigned char)b[17] << 16 |
           (uint32_t)(unsigned char)b[18] << 8 | (uint32_t)(unsigned char)b[19];
}

class ExportOne : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
    }
    void SetUp() override
    {
        dir_ = test_make_dir("export-one");
        out_ = test_make_dir("export-out");
        plugins_ = test_make_dir("export-plugins");
        ASSERT_EQ(load_output_plugins(plugins_), 2);
        export_settings_defaults(&settings_);
        settings_.format = EXPORT_FORMAT_TIFF;
        settings_.tiff_deflate = 0;
        snprintf(settings_.folder, sizeof settings_.folder, "%s", out_.c_str());
    }
    void TearDown() override { plugin_host_unload(); }

    /* A width x height grey photograph (16-bit TIFF) with a brighter middle. */
    std::string photo(const std::string &name, uint32_t width = 64, uint32_t height = 48)
    {
        std::string path = dir_ + "/" + name;
        PIPE_IMAGE *img = pipe_image_new(width, height);
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                float v = (x > width / 4 && x < 3 * width / 4) ? 0.35f : 0.12f;
                float *p = img->rgb + ((size_t)y * width + x) * 3;
                p[0] = v * 1.1f, p[1] = v, p[2] = v * 0.9f;
            }
        EXPECT_EQ(write_tiff(img, path.c_str(), 16, 1, 1, NULL, NULL), 0);
        pipe_image_free(&img);
        return path;
    }
    int export_it(const std::string &path, const EDIT_PARAMS *edit, std::string *written = NULL,
                  const std::atomic<int32_t> *cancel = NULL, int version = 0)
    {
        char out[1024] = "unset";
        int rc = export_one(path.c_str(), edit, &settings_, 1, 1, -1, version, cancel, out, sizeof out);
        if (written) *written = out;
        return rc;
    }
    void add_mark(const EDIT_PLUGIN_SLOT &slot) { settings_.marks[settings_.mark_count++] = slot; }

    std::string dir_, out_, plugins_;
    EXPORT_SETTINGS settings_;
};

// ---- effects that cannot run ----

TEST_F(ExportOne, AMarkWithoutItsPlugInIsRefusedBeforeAnyFileIsRead)
{
    EDIT_PLUGIN_SLOT mark = wm_slot(0.1f);
    snprintf(mark.id, sizeof mark.id, "stamp");
    add_mark(mark);
    const std::string missing = dir_ + "/never-there.crw";
    LogCapture log;
    EXPECT_EQ(export_it(missing, NULL), EXPORT_ERR_EFFECT);
    EXPECT_TRUE(log.has_message("export of " + missing + " refused: the export's own watermark stamp is not installed here"))
        << log.text();
    PIPE_IMAGE *img = (PIPE_IMAGE *)0x1;
    EXPECT_EQ(export_render(missing.c_str(), NULL, &settings_, NULL, &img), EXPORT_ERR_EFFECT);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(log.text().find("could not"), std::string::npos) << "nothing was opened";
    /* a switched-off mark does not count */
    settings_.marks[0].enabled = 0;
    EXPECT_EQ(export_it(missing, NULL), EXPORT_ERR_READ);
    EXPECT_TRUE(test_list_dir(out_).empty());
}

TEST_F(ExportOne, APhotographWhosePlugInIsSwitchedOffWritesNothing)
{
    std::string p = photo("off.tif");
    EditBox edit;
    edit.e->plugins[0] = wm_slot(0.1f);
    edit.e->plugin_count = 1;
    ASSERT_EQ(sidecar_write_edit(p.c_str(), edit.e), 0);
    plugin_host_set_enabled(plugin_host_find("wm"), 0);
    LogCapture log;
    EXPECT_EQ(export_it(p, NULL), EXPORT_ERR_EFFECT);
    EXPECT_TRUE(log.has_message("export of " + p + " refused: Watermark is switched off in View > Plugins"))
        << log.text();
    EXPECT_TRUE(test_list_dir(out_).empty());
    /* switched on again, the same photograph goes out */
    plugin_host_set_enabled(plugin_host_find("wm"), 1);
    EXPECT_EQ(export_it(p, NULL), EXPORT_OK);
    EXPECT_EQ(test_list_dir(out_), std::vector<std::string>{"off.tif"});
}

TEST_F(ExportOne, AFailingPlugInRefusesThePhotographAndNamesIt)
{
    std::string p = photo("fails.tif");
    const struct {
        const char *what;
        bool own;      /* the failing slot is the photograph's own */
        const char *log;
    } rows[] = {
        {"the export's mark", false, "refused: the export's own watermark wm failed on it"},
        {"the photograph's own", true, "refused: its plug-in wm failed on it"},
    };
    for (const auto &r : rows) {
        EditBox edit;
        settings_.mark_count = 0;
        if (r.own) {
            edit.e->plugins[0] = wm_slot(0.1f, 0.9f);
            edit.e->plugin_count = 1;
        } else {
            add_mark(wm_slot(0.1f, 0.9f));
        }
        LogCapture log;
        EXPECT_EQ(export_it(p, edit.e), EXPORT_ERR_EFFECT) << r.what;
        EXPECT_TRUE(log.has_message("export of " + p + " " + r.log)) << r.what << "\n" << log.text();
        EXPECT_TRUE(test_list_dir(out_).empty()) << r.what;
        PIPE_IMAGE *img = NULL;
        EXPECT_EQ(export_render(p.c_str(), edit.e, &settings_, NULL, &img), EXPORT_ERR_EFFECT) << r.what;
        EXPECT_EQ(img, nullptr);
    }
}

/* A watermark whose image cannot be read (a text file named logo.png) is
 * not an effect missing here: the export says the watermark's image could
 * not be read, and the run keeps the reader's words for the user. The
 * loader fixture asks the host for the image its first text names. */
TEST_F(ExportOne, AWatermarkWhoseImageCannotBeReadSaysSo)
{
    plugin_host_unload();
    const std::string loader = plugins_ + "/loader.so";
    ASSERT_TRUE(test_write_file(loader, test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_loader.so")));
    chmod(loader.c_str(), 0755);
    const char *folders[1] = {plugins_.c_str()};
    ASSERT_EQ(plugin_host_load_folders(folders, 1), 3);
    const std::string p = photo("marked.tif"), logo = dir_ + "/logo.png";
    ASSERT_TRUE(test_write_file(logo, "our logo, in words for now\n"));
    EDIT_PLUGIN_SLOT mark;
    memset(&mark, 0, sizeof mark);
    snprintf(mark.id, sizeof mark.id, "loader");
    mark.enabled = 1;
    mark.text_count = 1;
    snprintf(mark.texts[0], sizeof mark.texts[0], "image:%s", logo.c_str());
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "the photograph's own" : "the export's mark");
        EditBox edit;
        settings_.mark_count = 0;
        if (own) {
            edit.e->plugins[0] = mark;
            edit.e->plugin_count = 1;
        } else {
            add_mark(mark);
        }
        plugin_host_forget_failure();
        const int rc = export_it(p, edit.e);
        EXPECT_EQ(rc, EXPORT_ERR_MARK_IMAGE);
        EXPECT_STREQ(export_strerror(rc), "the watermark's image could not be read");
        EXPECT_EQ(std::string(plugin_host_image_failure()), "logo.png: not a PNG picture");
        EXPECT_TRUE(test_list_dir(out_).empty());
        PIPE_IMAGE *img = NULL;
        EXPECT_EQ(export_render(p.c_str(), edit.e, &settings_, NULL, &img), EXPORT_ERR_MARK_IMAGE);
        EXPECT_EQ(img, nullptr);
    }
    /* a plug-in that fails for itself is still one that cannot run here */
    settings_.mark_count = 0;
    add_mark(wm_slot(0.1f, 0.9f));
    EXPECT_EQ(export_it(p, NULL), EXPORT_ERR_EFFECT);
    EXPECT_STREQ(plugin_host_image_failure(), "");
}

// ---- size, marks and own plug-ins ----

TEST_F(ExportOne, ResizeDividesByWholeFactors)
{
    /* the long edge bounds one side alone, so a strip of the photograph's
     * width stands for it; percentages bound both sides */
    const struct {
        uint32_t width, height;
        uint32_t resize;
        int32_t long_edge, percent;
        uint32_t out_width, out_height;
    } rows[] = {
        {6000, 4000, 1, 2048, 100, 2000, 1333}, /* factor 3, not 2048 wide */
        {6000, 40, 1, 6000, 100, 6000, 40},     {6000, 40, 1, 9000, 100, 6000, 40},
        {40, 6000, 1, 2048, 100, 13, 2000},     {600, 400, 2, 0, 100, 600, 400},
        {600, 400, 2, 0, 50, 300, 200},         {600, 400, 2, 0, 33, 150, 100},
        {600, 400, 0, 200, 50, 600, 400},       {1, 1, 2, 0, 50, 1, 1},
    };
    for (const auto &r : rows) {
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        s.resize = r.resize;
        s.long_edge = r.long_edge;
        s.percent = r.percent;
        PIPE_IMAGE *img = pipe_image_new(r.width, r.height); /* the reduction takes its place */
        ASSERT_TRUE(img);
        export_resize(&img, &s);
        EXPECT_EQ(img->width, r.out_width) << r.width << "x" << r.height << " " << r.long_edge << " " << r.percent;
        EXPECT_EQ(img->height, r.out_height) << r.width << "x" << r.height;
        pipe_image_free(&img);
    }
}

TEST_F(ExportOne, TheWrittenFileHasTheReducedSize)
{
    std::string p = photo("wide.tif", 600, 400);
    settings_.format = EXPORT_FORMAT_PNG;
    settings_.resize = 1;
    settings_.long_edge = 205;
    std::string written;
    LogCapture log;
    ASSERT_EQ(export_it(p, NULL, &written, NULL, 2), EXPORT_OK);
    EXPECT_EQ(written, out_ + "/wide-v2.png");
    EXPECT_EQ(png_width(written), 200u);
    EXPECT_NE(log.text().find("exported wide.tif to " + written + ", 200x133 in "), std::string::npos) << log.text();
}

/* A finished picture exported without an edit comes out as it went in:
 * the saturated patches of a chart keep their levels (the camera's own
 * roll-off toward white is not laid on a second time), as the grey and the
 * soft colours do. The levels to keep are what the file itself decodes to. */
TEST_F(ExportOne, AnUntouchedFinishedPictureKeepsItsColours)
{
    for (const char *name : {"chart.jpg", "chart.png"}) {
        SCOPED_TRACE(name);
        const std::string chart = dir_ + "/" + name;
        ASSERT_TRUE(colour_chart_write(chart));
        PIPE_IMAGE *own = nullptr;
        RAW_IMAGE *raw = img_open(chart.c_str(), &own, nullptr);
        ASSERT_NE(raw, nullptr);
        raw_image_free(&raw);
        settings_.overwrite = 1;
        std::string written;
        ASSERT_EQ(export_it(chart, NULL, &written), EXPORT_OK);
        uint32_t w = 0, h = 0;
        std::vector<float> out = tiff_pixels(written, &w, &h);
        ASSERT_EQ(w, own->width);
        ASSERT_EQ(h, own->height);
        for (int i = 0; i < COLOUR_CHART_PATCHES; i++) {
            double fx, fy;
            colour_chart_centre(i, &fx, &fy);
            const size_t at = ((size_t)(fy * h) * w + (size_t)(fx * w)) * 3;
            for (int c = 0; c < 3; c++) {
                const int want = (int)lround(255.0 * pipe_output_srgb_encode(own->rgb[at + c]));
                const int got = (int)lround(255.0 * pipe_output_srgb_encode(out[at + c]));
                EXPECT_NEAR(got, want, 1) << colour_chart_patches()[i].name << ", channel " << c;
            }
        }
        pipe_image_free(&own);
    }
}

/* A phone's Display P3 photograph and an Adobe RGB one, as JPEG, PNG and
 * WebP: the thumbnail the grid, the strip and the compare view show (the
 * one the cache keeps) goes through the embedded profile and the develop
 * as the export does, each patch within 2 levels of the export's, while
 * the saturated patches lie far from the file's own numbers. (A WebP's
 * once went through the profile alone, clipped: Adobe green 0, 255, 0
 * where the export has 0, 255, 138.) */
TEST_F(ExportOne, TheThumbnailOfAWideGamutPictureAgreesWithItsExport)
{
    const int edge = COLOUR_CHART_WIDTH / 4;
    for (const char *profile : {"Display P3", "Adobe RGB (1998)"})
        for (const char *ext : {"jpg", "png", "webp"}) {
            SCOPED_TRACE(std::string(profile) + " " + ext);
            const std::string chart = dir_ + "/wide-" + std::string(profile).substr(0, 5) + "." + ext;
            ASSERT_TRUE(colour_chart_write(chart));
            ASSERT_TRUE(wide_gamut_embed(chart, wide_gamut_profile(profile)));
            settings_.overwrite = 1;
            std::string written;
            ASSERT_EQ(export_it(chart, NULL, &written), EXPORT_OK);
            uint32_t w = 0, h = 0;
            std::vector<float> out = tiff_pixels(written, &w, &h);
            ASSERT_EQ(w, (uint32_t)COLOUR_CHART_WIDTH);
            ASSERT_EQ(h, (uint32_t)COLOUR_CHART_HEIGHT);
            int code = -1;
            ALLEGRO_BITMAP *thumb = raw_thumb_load(chart.c_str(), edge, &code);
            ASSERT_NE(thumb, nullptr) << code;
            ASSERT_EQ(al_get_bitmap_width(thumb), edge);
            ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(thumb, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
            ASSERT_NE(lock, nullptr);
            const int tw = al_get_bitmap_width(thumb), th = al_get_bitmap_height(thumb);
            int moved = 0;
            for (int i = 0; i < COLOUR_CHART_PATCHES; i++) {
                const COLOUR_PATCH &patch = colour_chart_patches()[i];
                double fx, fy;
                colour_chart_centre(i, &fx, &fy);
                const unsigned char *t =
                    (const unsigned char *)lock->data + (ptrdiff_t)(int)(fy * th) * lock->pitch + (int)(fx * tw) * 4;
                const size_t at = ((size_t)(fy * h) * w + (size_t)(fx * w)) * 3;
                const int file[3] = {patch.r, patch.g, patch.b};
                int far = 0;
                for (int c = 0; c < 3; c++) {
                    const int exported = (int)lround(255.0 * pipe_output_srgb_encode(out[at + c]));
                    EXPECT_NEAR(t[c], exported, 2) << patch.name << ", channel " << c;
                    if (abs(exported - file[c]) > 8) far = 1;
                }
                moved += far;
            }
            al_unlock_bitmap(thumb);
            al_destroy_bitmap(thumb);
            EXPECT_GE(moved, 4) << "the profile hardly changes the chart: the test shows nothing";
        }
}

/* A RAW converter's linear TIFF, whose profile calls itself "sRGB gamma 1
 * toe slope 1", is exported with its own light: the 18% grey and the orange
 * come out as the numbers the file holds, not read as sRGB (several times
 * darker). */
TEST_F(ExportOne, ALinearTiffWhoseProfileNamesSrgbKeepsItsLight)
{
    const double values[6] = {0.18, 0.18, 0.18, 0.40, 0.20, 0.05};
    std::vector<uint16_t> samples;
    for (int i = 0; i < 32 * 16; i++)
        for (int c = 0; c < 3; c++) samples.push_back((uint16_t)lround(values[(i % 32 < 16 ? 0 : 3) + c] * 65535));
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *curve = cmsBuildGamma(NULL, 1.0);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU *mlu = cmsMLUalloc(NULL, 1);
    cmsMLUsetASCII(mlu, "en", "US", "sRGB gamma 1 toe slope 1");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, NULL, &size);
    std::string icc(size, '\0');
    cmsSaveProfileToMem(profile, &icc[0], &size);
    cmsCloseProfile(profile);
    const std::string linear = dir_ + "/linear.tif";
    ASSERT_TRUE(test_write_file(linear, imgb::tiff16_rgb(32, 16, samples, icc)));

    settings_.bit_depth = 16;
    std::string written;
    ASSERT_EQ(export_it(linear, NULL, &written), EXPORT_OK);
    uint32_t w = 0, h = 0;
    std::vector<float> out = tiff_pixels(written, &w, &h);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 16u);
    for (int half = 0; half < 2; half++) {
        const size_t at = ((size_t)8 * w + 8 + 16 * half) * 3;
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[at + c], values[half * 3 + c], 0.004) << half << ", " << c;
    }
}

TEST_F(ExportOne, LeavingOutThePhotographsOwnMarks)
{
    const std::string with_own = photo("own.tif"), without = photo("plain.tif");
    EditBox own;
    own.e->plugins[0] = wm_slot(0.2f);
    own.e->plugin_count = 1;
    ASSERT_EQ(sidecar_write_edit(with_own.c_str(), own.e), 0);
    add_mark(wm_slot(0.05f));

    settings_.skip_own_marks = 1;
    ASSERT_EQ(export_it(without, NULL), EXPORT_OK);
    ASSERT_EQ(export_it(with_own, NULL), EXPORT_OK);
    std::vector<float> mark_only = tiff_pixels(out_ + "/plain.tif");
    std::vector<float> skipped = tiff_pixels(out_ + "/own.tif");
    ASSERT_FALSE(mark_only.empty());
    EXPECT_EQ(skipped, mark_only) << "the photograph's own slot was left out";

    settings_.skip_own_marks = 0;
    settings_.overwrite = 1;
    ASSERT_EQ(export_it(with_own, NULL), EXPORT_OK);
    std::vector<float> both = tiff_pixels(out_ + "/own.tif");
    ASSERT_EQ(both.size(), mark_only.size());
    const size_t middle = (24 * 64 + 32) * 3;
    EXPECT_GT(both[middle + 1], mark_only[middle + 1] + 0.1f) << "both slots ran";

    /* a photograph without marks of its plug-in keeps its own slot */
    settings_.mark_count = 0;
    settings_.skip_own_marks = 1;
    ASSERT_EQ(export_it(with_own, NULL), EXPORT_OK);
    std::vector<float> own_only = tiff_pixels(out_ + "/own.tif");
    EXPECT_GT(own_only[middle + 1], mark_only[middle + 1] + 0.05f);
}

// ---- stopping, failing, and what is handed back ----

TEST_F(ExportOne, StoppingDuringTheDevelopWritesNothing)
{
    std::string p = photo("stop.tif");
    GATE gate = {0, 0};
    EditBox edit;
    EDIT_PLUGIN_SLOT &slot = edit.e->plugins[0];
    snprintf(slot.id, sizeof slot.id, "gate");
    slot.enabled = 1;
    slot.text_count = 1;
    snprintf(slot.texts[0], sizeof slot.texts[0], "gate:%p", (void *)&gate);
    edit.e->plugin_count = 1;
    std::atomic<int32_t> cancel{0};
    int rc = -1;
    std::thread worker([&] { rc = export_it(p, edit.e, NULL, &cancel); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST)) << "the develop reached the plug-in";
    cancel.store(1);
    __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    worker.join();
    EXPECT_EQ(rc, EXPORT_ERR_CANCELLED);
    EXPECT_TRUE(test_list_dir(out_).empty());

    /* stopped before: the photograph is opened and let go at once */
    EXPECT_EQ(export_it(photo("early.tif"), NULL, NULL, &cancel), EXPORT_ERR_CANCELLED);
    EXPECT_TRUE(test_list_dir(out_).empty());
}

TEST_F(ExportOne, AFailedWriteKeepsTheOlderFile)
{
    std::string p = photo("full.tif", 200, 150);
    settings_.overwrite = 1;
    const std::string old_bytes(3000, 'o');
    ASSERT_TRUE(test_write_file(out_ + "/full.tif", old_bytes));
    int rc;
    {
        FileSizeLimit limit(2048);
        ASSERT_TRUE(limit.ok());
        rc = export_it(p, NULL);
    }
    EXPECT_EQ(rc, EXPORT_ERR_WRITE);
    EXPECT_EQ(test_read_file(out_ + "/full.tif"), old_bytes);
    EXPECT_EQ(test_list_dir(out_), std::vector<std::string>{"full.tif"}) << "no partial file";
}

TEST_F(ExportOne, ArgumentsAndUnreadablePhotographs)
{
    EXPECT_EQ(export_one(NULL, NULL, &settings_, 1, 1, -1, 0, NULL, NULL, 0), EXPORT_ERR_ARGUMENT);
    EXPECT_EQ(export_one("x.tif", NULL, NULL, 1, 1, -1, 0, NULL, NULL, 0), EXPORT_ERR_ARGUMENT);
    PIPE_IMAGE *img = NULL;
    EXPECT_EQ(export_render("x.tif", NULL, &settings_, NULL, NULL), EXPORT_ERR_ARGUMENT);
    const std::string broken = dir_ + "/broken.tif", absent = dir_ + "/absent.cr2";
    ASSERT_TRUE(test_write_file(broken, "II*\0not a picture"));
    for (const std::string &p : {broken, absent}) {
        LogCapture log;
        EXPECT_EQ(export_it(p, NULL), EXPORT_ERR_READ) << p;
        EXPECT_NE(log.text().find("export of " + p + ": "), std::string::npos) << log.text();
        EXPECT_EQ(export_render(p.c_str(), NULL, &settings_, NULL, &img), EXPORT_ERR_READ);
    }
    EXPECT_TRUE(test_list_dir(out_).empty());
}

/* A photograph whose sidecar is there but does not load (damaged, of a
 * newer version, empty as a full disk leaves it, a folder or a named pipe
 * in its place) holds an edit the export cannot know: it is refused with
 * the reason and nothing is written, where the unedited picture went out
 * in its name. Without a sidecar at all it goes out with the default
 * edit. */
TEST_F(ExportOne, APhotographWhoseSidecarCannotBeReadIsNotWrittenUnedited)
{
    const std::string p = photo("in-the-way.tif"), sidecar = p + ".velt";
    const struct {
        const char *what;
        std::function<void()> make;
        int rc;
    } cases[] = {
        {"damaged", [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"velt_sidecar\": 1, \"edit\": {")); },
         EXPORT_ERR_SIDECAR},
        {"of a newer version", [&] { ASSERT_TRUE(test_write_file(sidecar, "{\"velt_sidecar\": 99}")); },
         EXPORT_ERR_SIDECAR},
        {"empty", [&] { ASSERT_TRUE(test_write_file(sidecar, "")); }, EXPORT_ERR_SIDECAR},
        {"a folder in its place", [&] { ASSERT_EQ(mkdir(sidecar.c_str(), 0755), 0); }, EXPORT_ERR_SIDECAR},
        {"a named pipe in its place", [&] { ASSERT_EQ(mkfifo(sidecar.c_str(), 0644), 0); }, EXPORT_ERR_SIDECAR},
        {"none at all", [] {}, EXPORT_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(sidecar.c_str());
        rmdir(sidecar.c_str());
        c.make();
        LogCapture log;
        EXPECT_EQ(export_it(p, NULL), c.rc);
        PIPE_IMAGE *img = NULL;
        EXPECT_EQ(export_render(p.c_str(), NULL, &settings_, NULL, &img), c.rc);
        pipe_image_free(&img);
        if (c.rc == EXPORT_OK) {
            EXPECT_EQ(test_list_dir(out_), std::vector<std::string>{"in-the-way.tif"});
            unlink((out_ + "/in-the-way.tif").c_str());
        } else {
            EXPECT_TRUE(log.has_message("export of " + p + " refused: its sidecar could not be read")) << log.text();
            EXPECT_TRUE(test_list_dir(out_).empty());
        }
    }
    unlink(sidecar.c_str());
    rmdir(sidecar.c_str());
}

TEST_F(ExportOne, RenderHandsBackWhatWouldBeWritten)
{
    std::string p = photo("render.tif", 300, 200);
    settings_.resize = 2;
    settings_.percent = 50;
    add_mark(wm_slot(0.05f));
    PIPE_IMAGE *img = NULL;
    ASSERT_EQ(export_render(p.c_str(), NULL, &settings_, NULL, &img), EXPORT_OK);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 150u);
    EXPECT_EQ(img->height, 100u);
    EXPECT_TRUE(test_list_dir(out_).empty());
    ASSERT_EQ(export_it(p, NULL), EXPORT_OK);
    uint32_t w = 0, h = 0;
    std::vector<float> written = tiff_pixels(out_ + "/render.tif", &w, &h);
    ASSERT_EQ(w, 150u);
    ASSERT_EQ(h, 100u);
    double worst = 0.0;
    for (size_t i = 3; i < written.size(); i++) {
        float v = img->rgb[i] < 0.0f ? 0.0f : img->rgb[i] > 1.0f ? 1.0f : img->rgb[i];
        worst = std::max(worst, (double)std::fabs(pipe_output_srgb_encode(v) - pipe_output_srgb_encode(written[i])));
    }
    EXPECT_LT(worst, 1.0 / 255.0) << "the file holds the rendered picture, to its 8 bits";
    pipe_image_free(&img);
}

// ---- what goes with the picture ----

TEST_F(ExportOne, TheArtistComesFromTheFileWhenTheSidecarHasNone)
{
    /* a JPEG photograph whose own EXIF names its artist */
    const std::string jpeg = dir_ + "/own-artist.jpg";
    PIPE_IMAGE *img = ramp_image(48, 32);
    EXPORT_META meta;
    export_meta_init(&meta);
    snprintf(meta.meta.artist, sizeof meta.meta.artist, "Ada Lumen");
    snprintf(meta.meta.copyright, sizeof meta.meta.copyright, "(c) the file");
    EXPORT_SETTINGS js;
    export_settings_defaults(&js);
    ASSERT_EQ(write_jpeg(img, jpeg.c_str(), &js, &meta, NULL), 0);
    pipe_image_free(&img);

    settings_.format = EXPORT_FORMAT_JPEG;
    std::string written;
    ASSERT_EQ(export_it(jpeg, NULL, &written), EXPORT_OK);
    cJSON *j = exiftool_json(written);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "IFD0:Artist"), "Ada Lumen");
    EXPECT_EQ(json_text(j, "IFD0:Copyright"), "(c) the file");
    cJSON_Delete(j);

    /* the sidecar's own artist wins; what it lacks still comes from the file */
    PHOTO_META side;
    memset(&side, 0, sizeof side);
    snprintf(side.artist, sizeof side.artist, "Sidecar Person");
    EditBox plain;
    ASSERT_EQ(sidecar_write_all(jpeg.c_str(), plain.e, &side), 0);
    settings_.overwrite = 1;
    ASSERT_EQ(export_it(jpeg, NULL, &written), EXPORT_OK);
    j = exiftool_json(written);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "IFD0:Artist"), "Sidecar Person");
    EXPECT_EQ(json_text(j, "IFD0:Copyright"), "(c) the file");
    EXPECT_EQ(json_text(j, "IFD0:Software"), EXPORT_SOFTWARE);
    cJSON_Delete(j);
}

TEST_F(ExportOne, ARegionWhoseMaskCannotBeMadeGoesOutWithoutIt)
{
    ASSERT_EQ(model_mask_init(), 0);
    std::string p = photo("subject.tif");
    EditBox edit;
    edit_region_init(&edit.e->regions[0], EDIT_REGION_SUBJECT);
    edit.e->regions[0].exposure = 1.0f;
    edit.e->region_count = 1;
    LogCapture log;
    EXPECT_EQ(export_it(p, edit.e), EXPORT_OK);
    EXPECT_TRUE(log.has_message("export: subject.tif goes out without its region's mask: BiRefNet general (Swin "
                                "tiny) is not fetched: View > Models..."))
        << log.text();
    EXPECT_EQ(test_list_dir(out_), std::vector<std::string>{"subject.tif"});
    model_mask_shutdown();
}

TEST_F(ExportOne, AutomaticModesRunBeforeTheDevelop)
{
    std::string p = photo("auto.tif");
    EditBox edit;
    edit.e->auto_mode = EDIT_AUTO_EXPOSURE;
    LogCapture log;
    ASSERT_EQ(export_it(p, edit.e), EXPORT_OK);
    EXPECT_NE(log.text().find("export of " + p + ": Auto exposure: exposure +"), std::string::npos) << log.text();
    std::vector<float> automatic = tiff_pixels(out_ + "/auto.tif");
    edit.e->auto_mode = 0;
    settings_.overwrite = 1;
    ASSERT_EQ(export_it(p, edit.e), EXPORT_OK);
    std::vector<float> plain = tiff_pixels(out_ + "/auto.tif");
    const size_t middle = (24 * 64 + 32) * 3;
    ASSERT_EQ(automatic.size(), plain.size());
    EXPECT_GT(automatic[middle + 1], plain[middle + 1] + 0.05f) << "the dim photograph was brightened";
}

} // namespace
