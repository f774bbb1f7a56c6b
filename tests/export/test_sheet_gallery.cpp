/* Contact sheets and web galleries: the sheet's grid read back from the
 * written PNG (sizes, gaps, empty cells, the title band, a preview stamped
 * with its own watermark, photographs left off); the gallery's files, its
 * page's bytes, names that clash, stops, a thumbnail that cannot be saved,
 * images without a GPS position; and the page loaded from a loopback server
 * by Debian's headless chromium, which reports what a visitor gets. The
 * photographs are small PNG and JPEG files the tests write. */
#include <gtest/gtest.h>

#include <algorithm>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "export/export.h"
#include "export_test_util.h"
#include "plugin/plugin_host.h"
#include "q_files.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

struct RGB8 {
    int r, g, b;
};

class SheetGallery : public ::testing::Test {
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
        dir_ = test_make_dir("sg-photos");
        out_ = test_make_dir("sg-out");
        plugins_ = test_make_dir("sg-plugins");
        ASSERT_EQ(load_output_plugins(plugins_), 2);
        export_settings_defaults(&settings_);
        settings_.format = EXPORT_FORMAT_PNG;
        export_sheet_defaults(&sheet_);
        export_gallery_defaults(&gallery_);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void TearDown() override { plugin_host_unload(); }

    /* A width x height photograph of one colour (linear), as a PNG, or as a
     * JPEG with meta when the name ends in ".jpg". */
    std::string photo(const std::string &name, float r, float g, float b, uint32_t width = 24, uint32_t height = 16,
                      const EXPORT_META *meta = NULL)
    {
        std::string path = dir_ + "/" + name;
        size_t slash = path.rfind('/');
        q_make_folders(path.substr(0, slash).c_str(), 0755);
        PIPE_IMAGE *img = pipe_image_new(width, height);
        for (size_t i = 0; i < (size_t)width * height; i++) {
            img->rgb[i * 3] = r;
            img->rgb[i * 3 + 1] = g;
            img->rgb[i * 3 + 2] = b;
        }
        if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") {
            EXPORT_SETTINGS js;
            export_settings_defaults(&js);
            js.quality = 100;
            EXPECT_EQ(write_jpeg(img, path.c_str(), &js, meta, NULL), 0);
        } else {
            EXPECT_EQ(write_png(img, path.c_str(), 8, 6, NULL, NULL), 0);
        }
        pipe_image_free(&img);
        return path;
    }
    /* A photograph's edit holding one plug-in slot. */
    void give_slot(const std::string &path, const char *id, float amount)
    {
        EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
        sidecar_read_edit(path.c_str(), edit);
        EDIT_PLUGIN_SLOT &s = edit->plugins[0];
        snprintf(s.id, sizeof s.id, "%s", id);
        s.enabled = 1;
        s.value_count = 2;
        s.values[0] = amount;
        edit->plugin_count = 1;
        EXPECT_EQ(sidecar_write_edit(path.c_str(), edit), 0);
        free(edit);
    }
    std::vector<const char *> cpaths(const std::vector<std::string> &paths)
    {
        std::vector<const char *> out;
        for (const auto &p : paths) out.push_back(p.c_str());
        return out;
    }

    std::string dir_, out_, plugins_;
    EXPORT_SETTINGS settings_;
    SHEET_SETTINGS sheet_;
    GALLERY_SETTINGS gallery_;
};

/* The SHA-256 of a file as sha256sum gives it. */
std::string sha256sum(const std::string &path)
{
    TOOL_RUN r = run_tool({"sha256sum", path});
    return r.status == 0 && r.out.size() >= 64 ? r.out.substr(0, 64) : "";
}

/* The record a gallery's page ends with, up to its own digest's line: the
 * size and SHA-256 (from the file as written, read by sha256sum) of each
 * image and its thumbnail, their names percent-encoded. */
std::string gallery_record(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files)
{
    auto encoded = [](const std::string &name) {
        std::string out;
        for (unsigned char c : name) {
            if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += (char)c;
            } else {
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    };
    auto line = [&](const char *kind, const std::string &path, const std::string &name) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return std::string("(missing ") + path + ")\n";
        return std::string(kind) + " " + std::to_string((long long)st.st_size) + " " + sha256sum(path) + " " +
               encoded(name) + "\n";
    };
    std::string record = "<!-- gallery files: what this gallery wrote, by size and SHA-256\n";
    for (const auto &f : files)
        record += line("image", folder + "/" + f.first, f.first) + line("thumb", folder + "/thumbs/" + f.second, f.second);
    return record;
}

/* 1 when the page's "page" line holds the SHA-256 (by sha256sum) of the
 * page without that line, and the record ends the page as the gallery
 * writes it. */
bool page_digest_holds(const std::string &page)
{
    const size_t at = page.rfind("\npage ");
    if (at == std::string::npos) return false;
    const size_t end = page.find('\n', at + 1);
    if (end == std::string::npos || page.substr(end + 1) != "-->\n</body>\n</html>\n") return false;
    const std::string without = page.substr(0, at + 1) + page.substr(end + 1);
    const std::string file = test_home() + "/page-without-its-digest.html";
    if (!test_write_file(file, without)) return false;
    return page.substr(at + 6, end - at - 6) == sha256sum(file);
}

/* A written picture read back through the toolkit. */
struct Picture {
    ALLEGRO_BITMAP *bitmap = NULL;
    explicit Picture(const std::string &path) { bitmap = al_load_bitmap(path.c_str()); }
    ~Picture()
    {
        if (bitmap) al_destroy_bitmap(bitmap);
    }
    int width() const { return bitmap ? al_get_bitmap_width(bitmap) : 0; }
    int height() const { return bitmap ? al_get_bitmap_height(bitmap) : 0; }
    RGB8 at(int x, int y) const
    {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bitmap, x, y), &r, &g, &b);
        return {r, g, b};
    }
};

int srgb8(float linear)
{
    return (int)(pipe_output_srgb_encode(linear) * 255.0f + 0.5f);
}

void expect_colour(const RGB8 &got, float r, float g, float b, const std::string &what)
{
    EXPECT_NEAR(got.r, srgb8(r), 2) << what;
    EXPECT_NEAR(got.g, srgb8(g), 2) << what;
    EXPECT_NEAR(got.b, srgb8(b), 2) << what;
}

// ---- contact sheets ----

TEST_F(SheetGallery, TenPhotographsMakeFourByThreeCells)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 10; i++) paths.push_back(photo("p" + std::to_string(i) + ".png", 0.05f * i, 0.5f, 0.9f - 0.08f * i));
    sheet_.cell = 320;
    sheet_.background = 1.0f;
    const std::string sheet = out_ + "/ten.png";
    std::atomic<int32_t> progress{-1};
    auto c = cpaths(paths);
    ASSERT_EQ(export_contact_sheet(c.data(), c.size(), &settings_, &sheet_, NULL, sheet.c_str(), NULL, &progress), 0);
    EXPECT_EQ(progress.load(), 1000);
    Picture p(sheet);
    ASSERT_TRUE(p.bitmap);
    EXPECT_EQ(p.width(), 4 * 320 + 5 * 12);
    EXPECT_EQ(p.height(), 3 * 320 + 4 * 12);
    for (int i = 0; i < 10; i++) {
        /* a 24 x 16 picture fitted into 320 x 320: 320 x 213, centred */
        int x = 12 + 332 * (i % 4), y = 12 + 332 * (i / 4);
        expect_colour(p.at(x + 160, y + 160), 0.05f * i, 0.5f, 0.9f - 0.08f * i, "cell " + std::to_string(i));
        expect_colour(p.at(x + 160, y + 20), 1, 1, 1, "paper above the picture in cell " + std::to_string(i));
        expect_colour(p.at(x - 6, y + 160), 1, 1, 1, "gap left of cell " + std::to_string(i));
    }
    expect_colour(p.at(12 + 332 * 2 + 160, 12 + 332 * 2 + 160), 1, 1, 1, "the eleventh cell is empty");
}

TEST_F(SheetGallery, EmptyCellsKeepTheirPlaceAndMarksAreStamped)
{
    std::vector<std::string> paths = {photo("a.png", 0.8f, 0.1f, 0.1f), photo("b.png", 0.1f, 0.8f, 0.1f),
                                      dir_ + "/no-preview.png", photo("d.png", 0.1f, 0.1f, 0.8f),
                                      photo("e.png", 0.2f, 0.2f, 0.2f)};
    ASSERT_TRUE(test_write_file(paths[2], "\x89PNG but nothing more"));
    give_slot(paths[1], "nothere", 0.0f); /* its plug-in is not installed */
    give_slot(paths[4], "wm", 0.3f);      /* the output fixture adds 0.3 */
    sheet_.cell = 40;
    const std::string sheet = out_ + "/five.png";
    LogCapture log(LOG_WARNING);
    auto c = cpaths(paths);
    ASSERT_EQ(export_contact_sheet(c.data(), c.size(), &settings_, &sheet_, NULL, sheet.c_str(), NULL, NULL), 0);
    Picture p(sheet);
    ASSERT_TRUE(p.bitmap);
    /* 3 columns and 2 rows of 40 with gaps of 2 */
    EXPECT_EQ(p.width(), 3 * 40 + 4 * 2);
    EXPECT_EQ(p.height(), 2 * 40 + 3 * 2);
    auto centre = [&](int i) { return p.at(2 + 42 * (i % 3) + 20, 2 + 42 * (i / 3) + 20); };
    expect_colour(centre(0), 0.8f, 0.1f, 0.1f, "first");
    expect_colour(centre(1), 0, 0, 0, "left off: its plug-in is missing");
    expect_colour(centre(2), 0, 0, 0, "no preview");
    expect_colour(centre(3), 0.1f, 0.1f, 0.8f, "the fourth in the fourth cell");
    expect_colour(centre(4), 0.5f, 0.5f, 0.5f, "the fifth stamped by its own output plug-in");
    EXPECT_TRUE(log.has_message("contact sheet: " + paths[1] + " left out: nothere is not installed here"))
        << log.text();
    EXPECT_TRUE(log.has_message("contact sheet: no preview for " + paths[2])) << log.text();

    /* nothing placed: 2 and no file; stopped: 5 and no file; no photographs: 1 */
    std::vector<const char *> none = {paths[2].c_str()};
    EXPECT_EQ(export_contact_sheet(none.data(), 1, &settings_, &sheet_, NULL, (out_ + "/none.png").c_str(), NULL,
                                   NULL),
              2);
    std::atomic<int32_t> stop{1};
    EXPECT_EQ(export_contact_sheet(c.data(), c.size(), &settings_, &sheet_, NULL, (out_ + "/stop.png").c_str(), &stop,
                                   NULL),
              5);
    EXPECT_EQ(export_contact_sheet(c.data(), 0, &settings_, &sheet_, NULL, (out_ + "/zero.png").c_str(), NULL, NULL),
              1);
    EXPECT_EQ(test_list_dir(out_), (std::vector<std::string>{"five.png"}));
}

TEST_F(SheetGallery, TheTitleBandSitsAboveTheCells)
{
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_TRUE(font);
    snprintf(sheet_.title, sizeof sheet_.title, "Summer & <friends>");
    sheet_.background = 1.0f;
    sheet_.cell = 64;
    ALLEGRO_BITMAP *title = export_sheet_title_bitmap(&sheet_, font);
    ASSERT_TRUE(title);
    const int tw = al_get_bitmap_width(title), th = al_get_bitmap_height(title);
    EXPECT_EQ(tw, al_get_text_width(font, sheet_.title));
    EXPECT_EQ(th, al_get_font_line_height(font));
    std::vector<std::string> paths = {photo("t.png", 0.1f, 0.6f, 0.2f, 16, 16)};
    auto c = cpaths(paths);
    const std::string sheet = out_ + "/titled.png";
    ASSERT_EQ(export_contact_sheet(c.data(), 1, &settings_, &sheet_, title, sheet.c_str(), NULL, NULL), 0);
    Picture p(sheet);
    const int gap = 2;
    EXPECT_EQ(p.width(), 64 + 2 * gap);
    EXPECT_EQ(p.height(), 64 + 2 * gap + gap + th);
    int dark = 0;
    for (int y = 0; y < p.height(); y++)
        for (int x = 0; x < p.width(); x++)
            if (p.at(x, y).r < 100 && y < gap + th) dark++;
    EXPECT_GT(dark, 10) << "black letters on the white paper in the band";
    expect_colour(p.at(gap + 32, 2 * gap + th + 32), 0.1f, 0.6f, 0.2f, "the cell below the band");
    al_destroy_bitmap(title);
    sheet_.title[0] = '\0';
    EXPECT_EQ(export_sheet_title_bitmap(&sheet_, font), nullptr);
    al_destroy_font(font);
}

// ---- web galleries ----

TEST_F(SheetGallery, GalleryFilesPageAndClashingNames)
{
    EXPORT_META meta;
    export_meta_init(&meta);
    meta.has_gps = 1;
    meta.latitude = 48.8584;
    meta.longitude = 2.2945;
    meta.altitude = 35;
    std::vector<std::string> paths = {photo("one/IMG_1.jpg", 0.7f, 0.2f, 0.2f, 60, 40, &meta),
                                      photo("two/IMG_1.jpg", 0.2f, 0.7f, 0.2f, 40, 60),
                                      photo("Tom & Jerry #1.png", 0.2f, 0.2f, 0.7f), dir_ + "/broken.png"};
    ASSERT_TRUE(test_write_file(paths[3], "not a picture"));
    snprintf(gallery_.title, sizeof gallery_.title, "<script>alert(1)</script> & more");
    gallery_.thumb_edge = 32;
    const std::string folder = out_ + "/web";
    auto c = cpaths(paths);
    ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
    EXPECT_EQ(test_list_dir(folder),
              (std::vector<std::string>{"IMG_1-1.jpg", "IMG_1.jpg", "Tom & Jerry #1.jpg", "index.html", "thumbs"}));
    EXPECT_EQ(test_list_dir(folder + "/thumbs"),
              (std::vector<std::string>{"IMG_1-1.png", "IMG_1.png", "Tom & Jerry #1.png"}));
    Picture second(folder + "/IMG_1-1.jpg");
    EXPECT_EQ(second.width(), 40) << "the second IMG_1 kept its own picture";
    Picture thumb(folder + "/thumbs/IMG_1.png");
    EXPECT_EQ(thumb.width(), 32);
    EXPECT_EQ(thumb.height(), 21);

    const std::string page = test_read_file(folder + "/index.html");
    /* the page's own digest, checked against sha256sum below */
    const size_t own_at = page.rfind("\npage ");
    const std::string own = own_at == std::string::npos ? "" : page.substr(own_at + 6, 64);
    EXPECT_EQ(page,
              "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
              "<title>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</title>\n<style>\n"
              "body { background:#141416; color:#ddd; font-family:sans-serif; margin:0; padding:24px; }\n"
              "h1 { font-size:20px; font-weight:normal; margin:0 0 20px; }\n"
              "ul { list-style:none; margin:0; padding:0; display:grid; "
              "grid-template-columns:repeat(auto-fill,minmax(220px,1fr)); gap:12px; }\n"
              "img { width:100%; height:auto; display:block; border-radius:3px; }\n"
              "a { color:inherit; text-decoration:none; }\n"
              "figcaption { font-size:12px; color:#999; padding-top:6px; }\n"
              "</style>\n</head>\n<body>\n"
              "<h1>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</h1>\n<ul>\n"
              "<li><figure><a href=\"IMG_1.jpg\"><img src=\"thumbs/IMG_1.png\" alt=\"IMG_1.jpg\"></a>"
              "<figcaption>IMG_1.jpg</figcaption></figure></li>\n"
              "<li><figure><a href=\"IMG_1-1.jpg\"><img src=\"thumbs/IMG_1-1.png\" alt=\"IMG_1-1.jpg\"></a>"
              "<figcaption>IMG_1-1.jpg</figcaption></figure></li>\n"
              "<li><figure><a href=\"Tom%20%26%20Jerry%20%231.jpg\"><img src=\"thumbs/Tom%20%26%20Jerry%20%231.png\" "
              "alt=\"Tom &amp; Jerry #1.jpg\"></a><figcaption>Tom &amp; Jerry #1.jpg</figcaption></figure></li>\n"
              "</ul>\n" +
                  gallery_record(folder, {{"IMG_1.jpg", "IMG_1.png"},
                                          {"IMG_1-1.jpg", "IMG_1-1.png"},
                                          {"Tom & Jerry #1.jpg", "Tom & Jerry #1.png"}}) +
                  "page " + own + "\n-->\n</body>\n</html>\n");
    EXPECT_TRUE(page_digest_holds(page)) << page;

    /* the public page's images carry no position; a single export keeps it */
    cJSON *exif = exiftool_json(folder + "/IMG_1.jpg");
    ASSERT_TRUE(exif);
    EXPECT_TRUE(json_keys(exif, "GPS:").empty()) << cJSON_Print(exif);
    EXPECT_FALSE(json_has(exif, "XMP-exif:GPSLatitude"));
    cJSON_Delete(exif);
    EXPORT_SETTINGS single = settings_;
    single.format = EXPORT_FORMAT_JPEG;
    snprintf(single.folder, sizeof single.folder, "%s", out_.c_str());
    char written[1024];
    ASSERT_EQ(export_one(paths[0].c_str(), NULL, &single, 1, 1, -1, 0, NULL, written, sizeof written), 0);
    exif = exiftool_json(written);
    ASSERT_TRUE(exif);
    EXPECT_NEAR(atof(json_text(exif, "GPS:GPSLatitude").c_str()), 48.8584, 1e-3);
    cJSON_Delete(exif);

    /* a second run with overwrite replaces the images instead of numbering them */
    ASSERT_EQ(export_web_gallery(c.data(), 1, &settings_, &gallery_, folder.c_str(), NULL), 0);
    EXPECT_EQ(test_list_dir(folder).size(), 5u);
}

/* Two photographs of one long name (251 bytes, an "é" across byte 240)
 * from two folders: the first image keeps its whole name, the second is
 * numbered, and each thumbnail is its own picture under a name
 * that is still whole characters ending in ".png". */
TEST_F(SheetGallery, LongNamesStayWholeCharactersAndKeepThumbnailsApart)
{
    const std::string stem = std::string(239, 'a') + "\xc3\xa9" + std::string(6, 'b');
    std::vector<std::string> paths = {photo("one/" + stem + ".png", 0.7f, 0.2f, 0.2f),
                                      photo("two/" + stem + ".png", 0.2f, 0.2f, 0.7f)};
    gallery_.thumb_edge = 16;
    const std::string folder = out_ + "/web-long";
    auto c = cpaths(paths);
    ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
    const std::string second = stem + "-1.jpg";
    std::vector<std::string> images = {second, stem + ".jpg", "index.html", "thumbs"};
    std::sort(images.begin(), images.end());
    EXPECT_EQ(test_list_dir(folder), images);
    std::vector<std::string> thumbs = {stem + ".png", stem + "-1.png"};
    std::sort(thumbs.begin(), thumbs.end());
    EXPECT_EQ(test_list_dir(folder + "/thumbs"), thumbs);
    Picture red(folder + "/thumbs/" + stem + ".png"), blue(folder + "/thumbs/" + stem + "-1.png");
    ASSERT_GT(red.width(), 0);
    ASSERT_GT(blue.width(), 0);
    expect_colour(red.at(2, 2), 0.7f, 0.2f, 0.2f, "the first photograph's thumbnail");
    expect_colour(blue.at(2, 2), 0.2f, 0.2f, 0.7f, "the second photograph's thumbnail");
    const std::string page = test_read_file(folder + "/index.html");
    EXPECT_NE(page.find("thumbs/" + std::string(239, 'a') + "%C3%A9bbbbbb-1.png"), std::string::npos) << page;
    /* made again: the page's record of those long names is read back, and
     * what the gallery wrote is replaced, not numbered anew */
    ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
    EXPECT_EQ(test_list_dir(folder), images);
    EXPECT_EQ(test_list_dir(folder + "/thumbs"), thumbs);
}

TEST_F(SheetGallery, AGalleryStoppedBeforeItsFirstImageWritesNoPage)
{
    std::vector<std::string> paths = {photo("a.png", 0.5f, 0.2f, 0.2f), photo("b.png", 0.2f, 0.5f, 0.2f)};
    auto c = cpaths(paths);
    std::atomic<int32_t> stop{1};
    const std::string stopped = out_ + "/stopped";
    EXPECT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, stopped.c_str(), &stop), 5);
    EXPECT_FALSE(test_exists(stopped + "/index.html"));
    EXPECT_EQ(test_list_dir(stopped), (std::vector<std::string>{"thumbs"}));
}

/* What the gate fixture waits at (its first text holds the address). */
struct GATE {
    int entered;
    int open;
};

TEST_F(SheetGallery, AGalleryStoppedDuringItsThirdImageShowsTheTwoDone)
{
    std::vector<std::string> paths = {photo("a.png", 0.5f, 0.2f, 0.2f), photo("b.png", 0.2f, 0.5f, 0.2f),
                                      photo("c.png", 0.2f, 0.2f, 0.5f), photo("d.png", 0.4f, 0.4f, 0.4f)};
    GATE gate = {0, 0};
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    sidecar_read_edit(paths[2].c_str(), edit);
    snprintf(edit->plugins[0].id, sizeof edit->plugins[0].id, "gate");
    edit->plugins[0].enabled = 1;
    edit->plugins[0].text_count = 1;
    snprintf(edit->plugins[0].texts[0], sizeof edit->plugins[0].texts[0], "gate:%p", (void *)&gate);
    edit->plugin_count = 1;
    ASSERT_EQ(sidecar_write_edit(paths[2].c_str(), edit), 0);
    free(edit);

    const std::string folder = out_ + "/stopped-later";
    auto c = cpaths(paths);
    std::atomic<int32_t> cancel{0};
    int rc = -1;
    std::thread worker([&] { rc = export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), &cancel); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST)) << "the third export reached the plug-in";
    cancel.store(1);
    __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    worker.join();
    EXPECT_EQ(rc, 5) << "a stop is reported as a stop";
    EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{"a.jpg", "b.jpg", "index.html", "thumbs"}));
    const std::string page = test_read_file(folder + "/index.html");
    EXPECT_NE(page.find("<a href=\"b.jpg\">"), std::string::npos) << page;
    EXPECT_EQ(page.find("c.jpg"), std::string::npos) << page;
}

/* A thumbnail that cannot be saved: a folder is put where the first
 * image's thumbnail goes while the gallery waits on its second photograph
 * (whose plug-in is a gate), after the names were taken, so that saving
 * it fails for any user. The image links itself in its place. A folder
 * that stands at a thumbnail's name before a gallery starts is someone
 * else's, whatever an earlier gallery wrote there: the image takes the
 * next free name and its thumbnail is saved. */
TEST_F(SheetGallery, AThumbnailThatCannotBeSavedLinksTheImage)
{
    std::vector<std::string> paths = {photo("a.png", 0.5f, 0.2f, 0.2f), photo("b.png", 0.2f, 0.5f, 0.2f)};
    GATE gate = {0, 0};
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    sidecar_read_edit(paths[1].c_str(), edit);
    snprintf(edit->plugins[0].id, sizeof edit->plugins[0].id, "gate");
    edit->plugins[0].enabled = 1;
    edit->plugins[0].text_count = 1;
    snprintf(edit->plugins[0].texts[0], sizeof edit->plugins[0].texts[0], "gate:%p", (void *)&gate);
    edit->plugin_count = 1;
    ASSERT_EQ(sidecar_write_edit(paths[1].c_str(), edit), 0);
    free(edit);

    auto c = cpaths(paths);
    const std::string folder = out_ + "/thumbfile";
    LogCapture log(LOG_ERR);
    int rc = -1;
    std::thread worker([&] { rc = export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST)) << "the second export reached the plug-in";
    EXPECT_TRUE(q_make_folders((folder + "/thumbs/a.png/inside").c_str(), 0755)) << "a folder where the thumbnail goes";
    __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    worker.join();
    ASSERT_EQ(rc, 0);
    std::string page = test_read_file(folder + "/index.html");
    EXPECT_NE(page.find("<a href=\"a.jpg\"><img src=\"thumbs/../a.jpg\" alt=\"a.jpg\"></a>"), std::string::npos)
        << page;
    EXPECT_TRUE(log.has_message("gallery: cannot write " + folder + "/thumbs/a.png")) << log.text();

    /* made again, with the folder still there */
    gate.open = 1;
    ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
    page = test_read_file(folder + "/index.html");
    EXPECT_NE(page.find("<a href=\"a-1.jpg\"><img src=\"thumbs/a-1.png\""), std::string::npos) << page;
    EXPECT_TRUE(test_exists(folder + "/thumbs/a.png/inside"));
    Picture thumb(folder + "/thumbs/a-1.png");
    EXPECT_GT(thumb.width(), 0);
}

/* A gallery made where someone else planted links under the names it
 * would write: they are not the gallery's, so they stay as they are and
 * the image takes the next free name, and nothing is ever written through
 * them; a "thumbs" that is a link is refused with nothing written. */
TEST_F(SheetGallery, PlantedLinksAreLeftOrRefusedNeverWrittenThrough)
{
    std::vector<std::string> paths = {photo("x.png", 0.5f, 0.2f, 0.2f, 40, 30)};
    auto c = cpaths(paths);
    const std::string elsewhere = test_make_dir("sg-elsewhere");
    const std::string kept = elsewhere + "/notes.txt";
    ASSERT_TRUE(test_write_file(kept, "keep me\n"));

    /* thumbs/x.png and index.html are links to a file elsewhere */
    const std::string folder = out_ + "/planted";
    ASSERT_TRUE(q_make_folders((folder + "/thumbs").c_str(), 0755));
    ASSERT_EQ(symlink(kept.c_str(), (folder + "/thumbs/x.png").c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), (folder + "/x.jpg").c_str()), 0);
    ASSERT_EQ(export_web_gallery(c.data(), 1, &settings_, &gallery_, folder.c_str(), NULL), 0);
    EXPECT_EQ(test_read_file(kept), "keep me\n");
    struct stat st;
    for (const char *link : {"/thumbs/x.png", "/x.jpg"}) {
        ASSERT_EQ(lstat((folder + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is left as it was";
    }
    Picture thumb(folder + "/thumbs/x-1.png");
    EXPECT_EQ(thumb.width(), 40);
    EXPECT_EQ(thumb.height(), 30);
    ASSERT_EQ(lstat((folder + "/x-1.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    /* thumbs itself a link to another folder */
    const std::string linked = out_ + "/linked-thumbs";
    ASSERT_TRUE(q_make_folders(linked.c_str(), 0755));
    ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/thumbs").c_str()), 0);
    LogCapture log(LOG_ERR);
    EXPECT_EQ(export_web_gallery(c.data(), 1, &settings_, &gallery_, linked.c_str(), NULL), EXPORT_ERR_WRITE);
    EXPECT_TRUE(log.has_message("gallery: " + linked + "/thumbs is not a folder of the gallery's own; nothing was "
                                "written"))
        << log.text();
    EXPECT_EQ(test_list_dir(elsewhere), (std::vector<std::string>{"notes.txt"}));
    EXPECT_EQ(test_list_dir(linked), (std::vector<std::string>{"thumbs"}));
}

/* A gallery of a RAW alone made into the RAW's own folder, beside the
 * camera's JPEG of the same name, and with a picture of someone else's in
 * "thumbs" under the name of another image's thumbnail: neither is
 * replaced; each image takes the next free name. Made again, the gallery
 * replaces what it wrote before (its page records it as written), and
 * only that. */
TEST_F(SheetGallery, AGalleryReplacesNothingButWhatAnEarlierGalleryWrote)
{
    const std::string folder = dir_ + "/shoot";
    const std::string camera = photo("shoot/g2.jpg", 0.1f, 0.1f, 0.6f, 64, 48);
    std::vector<std::string> paths = {photo("shoot/g2.png", 0.7f, 0.2f, 0.2f, 60, 40),
                                      photo("other/h.png", 0.2f, 0.7f, 0.2f, 30, 20)};
    ASSERT_TRUE(q_make_folders((folder + "/thumbs").c_str(), 0755));
    ASSERT_TRUE(test_write_file(folder + "/thumbs/h.png", "someone's picture"));
    const std::string camera_bytes = test_read_file(camera);
    auto c = cpaths(paths);
    const std::vector<std::string> listing = {"g2-1.jpg", "g2.jpg", "g2.png", "h-1.jpg", "index.html", "thumbs"};
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run ? "made again" : "made first");
        LogCapture log;
        ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
        EXPECT_EQ(test_read_file(camera), camera_bytes) << "the camera's JPEG is kept";
        EXPECT_EQ(test_read_file(folder + "/thumbs/h.png"), "someone's picture");
        EXPECT_EQ(test_list_dir(folder), listing);
        EXPECT_EQ(test_list_dir(folder + "/thumbs"), (std::vector<std::string>{"g2-1.png", "h-1.png", "h.png"}));
        Picture g2(folder + "/g2-1.jpg"), h(folder + "/h-1.jpg");
        EXPECT_EQ(g2.width(), 60);
        expect_colour(g2.at(30, 20), 0.7f, 0.2f, 0.2f, "the gallery's image of g2");
        EXPECT_EQ(h.width(), 30);
        const std::string page = test_read_file(folder + "/index.html");
        EXPECT_NE(page.find("<a href=\"g2-1.jpg\"><img src=\"thumbs/g2-1.png\""), std::string::npos) << page;
        EXPECT_NE(page.find("<a href=\"h-1.jpg\"><img src=\"thumbs/h-1.png\""), std::string::npos) << page;
        for (const char *kept : {"/g2.jpg", "/thumbs/h.png"})
            EXPECT_TRUE(log.has_message("gallery: " + folder + kept +
                                        " was not written by an earlier gallery; the image takes the next free name"))
                << log.text();
    }
}

/* A gallery made again into its folder replaces what it wrote there only
 * while that is as it wrote it: an image copied over by a camera's JPEG,
 * an image changed in place at its own size, an image whose thumbnail was
 * changed, and one renamed in from elsewhere all stay, and the image
 * takes the next free name; an image and thumbnail left as written are
 * replaced. */
TEST_F(SheetGallery, AGalleryReplacesWhatItWroteOnlyWhileItIsAsWritten)
{
    const std::string camera = photo("camera.jpg", 0.1f, 0.1f, 0.6f, 64, 48);
    std::vector<std::string> paths = {photo("shoot/g2.png", 0.7f, 0.2f, 0.2f, 60, 40)};
    auto c = cpaths(paths);
    struct Case {
        const char *what;
        void (*change)(const std::string &folder, const std::string &camera);
        bool replaced;
    };
    const Case cases[] = {
        {"left as written", [](const std::string &, const std::string &) {}, true},
        {"a camera JPEG copied over the image",
         [](const std::string &folder, const std::string &camera) {
             ASSERT_TRUE(test_write_file(folder + "/g2.jpg", test_read_file(camera)));
         },
         false},
        {"the image changed in place at its own size",
         [](const std::string &folder, const std::string &) {
             std::string bytes = test_read_file(folder + "/g2.jpg");
             bytes[bytes.size() / 2] ^= 0x40;
             ASSERT_TRUE(test_write_file(folder + "/g2.jpg", bytes));
         },
         false},
        {"its thumbnail replaced by another picture",
         [](const std::string &folder, const std::string &camera) {
             ASSERT_TRUE(test_write_file(folder + "/thumbs/g2.png", test_read_file(camera)));
         },
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string folder = out_ + "/G-" + std::to_string(&k - cases);
        ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
        ASSERT_EQ(test_list_dir(folder), (std::vector<std::string>{"g2.jpg", "index.html", "thumbs"}));
        k.change(folder, camera);
        const std::string image = test_read_file(folder + "/g2.jpg"), thumb = test_read_file(folder + "/thumbs/g2.png");
        LogCapture log;
        ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
        const std::string page = test_read_file(folder + "/index.html");
        EXPECT_TRUE(page_digest_holds(page)) << page;
        if (k.replaced) {
            EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{"g2.jpg", "index.html", "thumbs"}));
            EXPECT_NE(page.find("<a href=\"g2.jpg\"><img src=\"thumbs/g2.png\""), std::string::npos) << page;
            continue;
        }
        EXPECT_EQ(test_read_file(folder + "/g2.jpg"), image) << "what is not as the gallery wrote it stays";
        EXPECT_EQ(test_read_file(folder + "/thumbs/g2.png"), thumb);
        EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{"g2-1.jpg", "g2.jpg", "index.html", "thumbs"}));
        Picture fresh(folder + "/g2-1.jpg");
        ASSERT_EQ(fresh.width(), 60);
        expect_colour(fresh.at(30, 20), 0.7f, 0.2f, 0.2f, "the gallery's image of g2");
        EXPECT_NE(page.find("<a href=\"g2-1.jpg\"><img src=\"thumbs/g2-1.png\""), std::string::npos) << page;
        EXPECT_TRUE(log.has_message("gallery: " + folder + ((&k - cases) == 3 ? "/thumbs/g2.png" : "/g2.jpg") +
                                    " was not written by an earlier gallery; the image takes the next free name"))
            << log.text();
    }
}

/* Galleries of {a1, b1}, then {a1}, then {b1} into one folder: the second
 * no longer shows b1 but still counts its image and thumbnail among the
 * galleries' files while they are as written, so the third replaces them
 * under their names and numbers nothing; each page's record says so. */
TEST_F(SheetGallery, AGalleryRemembersWhatAnEarlierOneWroteThatItNoLongerShows)
{
    const std::string a1 = photo("a1.png", 0.7f, 0.2f, 0.2f, 60, 40), b1 = photo("b1.png", 0.2f, 0.7f, 0.2f, 60, 40);
    const std::string folder = out_ + "/again";
    struct Step {
        std::vector<std::string> shown;
        std::vector<std::pair<std::string, std::string>> record; /* images and thumbnails, in the record's order */
    };
    const Step steps[] = {
        {{a1, b1}, {{"a1.jpg", "a1.png"}, {"b1.jpg", "b1.png"}}},
        {{a1}, {{"a1.jpg", "a1.png"}, {"b1.jpg", "b1.png"}}},
        {{b1}, {{"b1.jpg", "b1.png"}, {"a1.jpg", "a1.png"}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE("gallery " + std::to_string(&step - steps + 1));
        auto c = cpaths(step.shown);
        LogCapture log;
        ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), 0);
        EXPECT_EQ(log.text().find("the image takes the next free name"), std::string::npos) << log.text();
        EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{"a1.jpg", "b1.jpg", "index.html", "thumbs"}));
        EXPECT_EQ(test_list_dir(folder + "/thumbs"), (std::vector<std::string>{"a1.png", "b1.png"}));
        const std::string page = test_read_file(folder + "/index.html");
        for (const char *name : {"a1", "b1"}) {
            const bool shown = std::find(step.shown.begin(), step.shown.end(), name == std::string("a1") ? a1 : b1) !=
                               step.shown.end();
            EXPECT_EQ(page.find(std::string("<a href=\"") + name + ".jpg\"><img src=\"thumbs/" + name + ".png\"") !=
                          std::string::npos,
                      shown)
                << name << "\n" << page;
        }
        const size_t record = page.find("<!-- gallery files");
        const size_t own = page.rfind("page ");
        ASSERT_NE(record, std::string::npos) << page;
        ASSERT_NE(own, std::string::npos) << page;
        EXPECT_EQ(page.substr(record, own - record), gallery_record(folder, step.record));
        EXPECT_TRUE(page_digest_holds(page)) << page;
    }
    Picture b(folder + "/b1.jpg");
    ASSERT_EQ(b.width(), 60);
    expect_colour(b.at(30, 20), 0.2f, 0.7f, 0.2f, "b1's image, written again in its place");
}

/* An index.html that no gallery wrote in the folder (the user's own page,
 * a gallery's page edited since, a page of an older gallery without a
 * record) is someone else's: without the caller's word the gallery is
 * refused in words and writes nothing; with it, the page is replaced. A
 * gallery's own page, as written, is replaced without a word. */
TEST_F(SheetGallery, AnIndexHtmlNoGalleryWroteIsReplacedOnlyWhenTheCallerSaysSo)
{
    std::vector<std::string> paths = {photo("g2.png", 0.7f, 0.2f, 0.2f, 60, 40)};
    auto c = cpaths(paths);
    const std::string mine = "<html><body><a href=\"g2.jpg\">my picture</a></body></html>\n";
    const std::string own = out_ + "/own";
    ASSERT_EQ(export_web_gallery(c.data(), 1, &settings_, &gallery_, own.c_str(), NULL), 0);
    const std::string written = test_read_file(own + "/index.html");
    struct Case {
        const char *what;
        std::string page; /* "" none */
        bool foreign;
    } cases[] = {
        {"no page", "", false},
        {"the user's own page", mine, true},
        {"a gallery's page edited since", written + "<p>added by hand</p>\n", true},
        {"a gallery's page as written", written, false},
        {"an older gallery's page without a record",
         written.substr(0, written.find("<!-- gallery files")) + "</body>\n</html>\n", true},
    };
    settings_.overwrite = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string folder = out_ + "/page-" + std::to_string(&k - cases);
        ASSERT_TRUE(q_make_folders(folder.c_str(), 0755));
        if (!k.page.empty()) {
            ASSERT_TRUE(test_write_file(folder + "/index.html", k.page));
        }
        EXPECT_EQ(export_gallery_page_foreign(folder.c_str()), k.foreign ? 1 : 0);
        LogCapture log;
        const int rc = export_web_gallery(c.data(), 1, &settings_, &gallery_, folder.c_str(), NULL);
        if (!k.foreign) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(page_digest_holds(test_read_file(folder + "/index.html")));
            continue;
        }
        EXPECT_EQ(rc, EXPORT_ERR_PAGE);
        EXPECT_STREQ(export_strerror(rc), "its folder holds an index.html that no gallery wrote");
        EXPECT_TRUE(log.has_message("gallery: " + folder + "/index.html was not written by a gallery; nothing was "
                                    "written"))
            << log.text();
        EXPECT_EQ(test_read_file(folder + "/index.html"), k.page);
        EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{"index.html"})) << "nothing was written";
    }
    /* the user said it may go */
    settings_.overwrite = 1;
    const std::string folder = out_ + "/page-1";
    ASSERT_EQ(export_web_gallery(c.data(), 1, &settings_, &gallery_, folder.c_str(), NULL), 0);
    const std::string page = test_read_file(folder + "/index.html");
    EXPECT_NE(page.find("<a href=\"g2.jpg\"><img src=\"thumbs/g2.png\""), std::string::npos) << page;
    EXPECT_TRUE(page_digest_holds(page)) << page;
    EXPECT_EQ(export_gallery_page_foreign(folder.c_str()), 0);
}

/* A gallery whose thumbnail would land on one of its photographs (a
 * photograph kept in a folder "thumbs" inside the gallery's folder) is
 * refused as a whole, before anything is in place. */
TEST_F(SheetGallery, AGalleryWhoseThumbnailWouldReplaceAPhotographIsRefused)
{
    const std::string folder = dir_ + "/site";
    std::vector<std::string> paths = {photo("site/thumbs/a.png", 0.5f, 0.2f, 0.2f),
                                      photo("b.png", 0.2f, 0.5f, 0.2f)};
    const std::string before = test_read_file(paths[0]);
    auto c = cpaths(paths);
    LogCapture log(LOG_ERR);
    EXPECT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, folder.c_str(), NULL), EXPORT_ERR_SOURCE);
    EXPECT_TRUE(log.has_message("gallery: " + folder + "/thumbs/a.png would replace the photograph " + paths[0] +
                                "; nothing was written"))
        << log.text();
    EXPECT_EQ(test_read_file(paths[0]), before);
    EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{"thumbs"}));
    EXPECT_EQ(test_list_dir(folder + "/thumbs"), (std::vector<std::string>{"a.png"}));
    EXPECT_STREQ(export_strerror(EXPORT_ERR_SOURCE), "it would replace one of its own photographs");
}

// ---- the page in a browser ----

/* Python's static file server on a free loopback port, ended by its PID. */
class LoopbackServer {
public:
    explicit LoopbackServer(const std::string &root)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  root.c_str(), "0", (char *)NULL);
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char ch;
        while (line.find(" port ") == std::string::npos || line.find('(') == std::string::npos) {
            if (read(fds[0], &ch, 1) != 1) break;
            line += ch;
            if (line.size() > 400) break;
        }
        /* the rest of the server's lines are not read: keep the pipe open */
        out_fd_ = fds[0];
        size_t at = line.find(" port ");
        if (at != std::string::npos) port_ = atoi(line.c_str() + at + 6);
    }
    ~LoopbackServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, NULL, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
};

std::string unescape(std::string s)
{
    const std::pair<const char *, const char *> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                              {"&amp;", "&"}};
    for (const auto &e : entities)
        for (size_t at = s.find(e.first); at != std::string::npos; at = s.find(e.first, at + 1))
            s.replace(at, strlen(e.first), e.second);
    return s;
}

TEST_F(SheetGallery, ABrowserShowsEveryImageAndTextAsText)
{
    const std::string root = test_make_dir("sg-site");
    std::vector<std::string> paths = {photo("Tom & Jerry #1.png", 0.7f, 0.2f, 0.2f, 80, 60),
                                      photo("50% off?.png", 0.2f, 0.7f, 0.2f, 80, 60),
                                      photo("plain.png", 0.2f, 0.2f, 0.7f, 60, 80)};
    snprintf(gallery_.title, sizeof gallery_.title, "<b>A & B</b> #2");
    gallery_.thumb_edge = 40;
    auto c = cpaths(paths);
    ASSERT_EQ(export_web_gallery(c.data(), c.size(), &settings_, &gallery_, (root + "/gallery").c_str(), NULL), 0);
    /* a page of the same origin that loads the gallery and reports on it */
    ASSERT_TRUE(test_write_file(
        root + "/check.html",
        "<!DOCTYPE html><html><body><pre id=\"out\">pending</pre><script>\n"
        "async function run() {\n"
        "  const f = document.createElement('iframe');\n"
        "  const loaded = new Promise(r => f.onload = r);\n"
        "  f.src = 'gallery/index.html'; document.body.appendChild(f); await loaded;\n"
        "  const d = f.contentDocument, lines = [];\n"
        "  await Promise.all([...d.images].map(i => i.complete ? 0 : new Promise(r => i.onload = i.onerror = r)));\n"
        "  lines.push('title=' + d.title, 'h1=' + d.querySelector('h1').textContent,\n"
        "             'elements in h1=' + d.querySelector('h1').children.length, 'scripts=' + d.scripts.length);\n"
        "  for (const i of d.images) lines.push('img ' + i.naturalWidth + ' ' + i.alt);\n"
        "  for (const a of d.querySelectorAll('a')) {\n"
        "    const r = await fetch(a.href);\n"
        "    lines.push('link ' + r.status + ' ' + decodeURIComponent(new URL(a.href).pathname));\n"
        "  }\n"
        "  for (const c of d.querySelectorAll('figcaption')) lines.push('caption=' + c.textContent);\n"
        "  document.getElementById('out').textContent = lines.join('\\n');\n"
        "}\n"
        "run().catch(e => document.getElementById('out').textContent = 'error ' + e);\n"
        "</script></body></html>\n"));
    LoopbackServer server(root);
    ASSERT_GT(server.port(), 0) << "the loopback server started";
    const std::string profile = test_make_dir("sg-chromium");
    TOOL_RUN r = run_tool({"timeout", "120", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                           "--no-first-run", "--user-data-dir=" + profile, "--virtual-time-budget=15000",
                           "--dump-dom", "http://127.0.0.1:" + std::to_string(server.port()) + "/check.html"});
    ASSERT_EQ(r.status, 0) << r.out;
    size_t from = r.out.find("<pre id=\"out\">"), to = r.out.find("</pre>");
    ASSERT_NE(from, std::string::npos) << r.out;
    const std::string report = unescape(r.out.substr(from + 14, to - from - 14));
    EXPECT_EQ(report, "title=<b>A & B</b> #2\n"
                      "h1=<b>A & B</b> #2\n"
                      "elements in h1=0\n"
                      "scripts=0\n"
                      "img 40 Tom & Jerry #1.jpg\n"
                      "img 40 50% off_.jpg\n"
                      "img 30 plain.jpg\n"
                      "link 200 /gallery/Tom & Jerry #1.jpg\n"
                      "link 200 /gallery/50% off_.jpg\n"
                      "link 200 /gallery/plain.jpg\n"
                      "caption=Tom & Jerry #1.jpg\n"
                      "caption=50% off_.jpg\n"
                      "caption=plain.jpg");
}

} // namespace
