/* The export of real camera RAWs: the PowerShot S40 CRW of the shared data
 * and the EOS 30D CR2 of Debian's rawtran-doc, written as JPEG, 16-bit TIFF
 * and PNG with their metadata, read back by exiftool, compared with what
 * exiftool reads from the RAW itself, and decoded against the pipeline's
 * own develop of the same photograph. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cmath>
#include <string>
#include <vector>

#include "capture_files.h"
#include "edit/edit_params.h"
#include "export/export.h"
#include "export_test_util.h"
#include "meta/meta.h"
#include "pipe/pipe_develop.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_info.h"
#include "raw_real_files.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

/* exiftool -j -n of the named tags, without group names. */
cJSON *exiftool_tags(const std::string &path, const std::vector<std::string> &tags)
{
    std::vector<std::string> argv = {"exiftool", "-j", "-n"};
    for (const auto &t : tags) argv.push_back("-" + t);
    argv.push_back(path);
    TOOL_RUN r = run_tool(argv);
    cJSON *all = cJSON_Parse(r.out.c_str());
    if (!all || cJSON_GetArraySize(all) != 1) {
        cJSON_Delete(all);
        return NULL;
    }
    cJSON *one = cJSON_DetachItemFromArray(all, 0);
    cJSON_Delete(all);
    return one;
}

double number(const cJSON *o, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(item) ? item->valuedouble : NAN;
}

/* The edit the photographs are exported with: the default edit without
 * the develop's noise reduction, which would triple the time of every
 * full-size develop of this test. */
EDIT_PARAMS *test_edit()
{
    EDIT_PARAMS *e = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    e->noise_luminance = -1.0f;
    e->noise_chroma = -1.0f;
    return e;
}

/* The 8-bit sRGB bytes of what the edit develop makes of the RAW at full
 * size, the reference of every written picture; reduced by whole factors to
 * fit width when given. */
std::vector<unsigned char> reference_bytes(const std::string &path, const EDIT_PARAMS *edit, uint32_t *w,
                                           uint32_t *h)
{
    std::vector<unsigned char> out;
    int code = 0;
    RAW_IMAGE *raw = raw_open(path.c_str(), &code);
    if (!raw) return out;
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    PIPE_IMAGE *base = pipe_develop_base_for_edit(raw, PIPE_DEVELOP_FULL, (int)s.demosaic, edit, NULL);
    PIPE_IMAGE *img = base ? pipe_develop_edit(raw, base, edit, NULL) : NULL;
    if (img) {
        *w = img->width;
        *h = img->height;
        out.resize((size_t)img->width * img->height * 3);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = (unsigned char)(pipe_output_srgb_encode(img->rgb[i]) * 255.0f + 0.5f);
    }
    pipe_image_free(&img);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return out;
}

/* The picture halved by 2 x 2 means of the encoded bytes' linear values,
 * as the export's resize to 50 % makes it (within a level). */
std::vector<unsigned char> halved(const std::vector<unsigned char> &full, uint32_t w, uint32_t h)
{
    std::vector<unsigned char> out((size_t)(w / 2) * (h / 2) * 3);
    for (uint32_t y = 0; y < h / 2; y++)
        for (uint32_t x = 0; x < w / 2; x++)
            for (int c = 0; c < 3; c++) {
                float sum = 0.0f;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        sum += pipe_output_srgb_decode(full[(((size_t)(2 * y + dy)) * w + 2 * x + dx) * 3 + c] / 255.0f);
                out[((size_t)y * (w / 2) + x) * 3 + c] = (unsigned char)(pipe_output_srgb_encode(sum / 4.0f) * 255.0f + 0.5f);
            }
    return out;
}

/* The RGB bytes of a picture Allegro decodes (JPEG, PNG). */
std::vector<unsigned char> decoded_bytes(const std::string &path, uint32_t *w, uint32_t *h)
{
    std::vector<unsigned char> out;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_load_bitmap(path.c_str());
    if (!bmp) return out;
    *w = (uint32_t)al_get_bitmap_width(bmp);
    *h = (uint32_t)al_get_bitmap_height(bmp);
    out.resize((size_t)*w * *h * 3);
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    for (uint32_t y = 0; y < *h; y++) {
        const unsigned char *row = (const unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch;
        for (uint32_t x = 0; x < *w; x++)
            for (int c = 0; c < 3; c++) out[((size_t)y * *w + x) * 3 + c] = row[x * 4 + c];
    }
    al_unlock_bitmap(bmp);
    al_destroy_bitmap(bmp);
    return out;
}

/* How far a written picture lies from the reference: the largest
 * difference of a channel's mean, and the share of values more than
 * `far` apart. */
struct DIFFERENCE {
    double mean_gap = 1e9;
    double far_share = 1.0;
};

DIFFERENCE compare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int far)
{
    DIFFERENCE d;
    if (a.size() != b.size() || a.empty()) return d;
    double sum_a[3] = {0, 0, 0}, sum_b[3] = {0, 0, 0};
    size_t far_count = 0;
    for (size_t i = 0; i < a.size(); i++) {
        sum_a[i % 3] += a[i];
        sum_b[i % 3] += b[i];
        if (std::abs((int)a[i] - (int)b[i]) > far) far_count++;
    }
    d.mean_gap = 0.0;
    for (int c = 0; c < 3; c++) d.mean_gap = std::max(d.mean_gap, std::fabs(sum_a[c] - sum_b[c]) / (double)(a.size() / 3));
    d.far_share = (double)far_count / (double)a.size();
    return d;
}

/* A camera RAW and the tags of exiftool's reading of it that hold the
 * shooting facts LibRaw reads (a CRW has no EXIF: its exposure and aperture
 * are Canon's "target" values). */
struct Camera {
    const char *what;
    std::string path;
    const char *make, *model;
    const char *exposure_tag, *aperture_tag;
};

class ExportReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(raw_test_allegro()); }
    void SetUp() override
    {
        out_ = test_make_dir("export-real");
        export_settings_defaults(&settings_);
        snprintf(settings_.folder, sizeof settings_.folder, "%s", out_.c_str());
        edit_ = test_edit();
    }
    void TearDown() override { free(edit_); }
    std::string export_as(const std::string &raw, uint32_t format, int bits, uint32_t gamut = 0, int percent = 100)
    {
        settings_.format = format;
        settings_.bit_depth = bits;
        settings_.gamut = gamut;
        settings_.resize = percent < 100 ? 2 : 0;
        settings_.percent = percent;
        char written[1024] = "";
        int rc = export_one(raw.c_str(), edit_, &settings_, 1, 1, -1, 0, NULL, written, sizeof written);
        EXPECT_EQ(rc, EXPORT_OK) << raw;
        return written;
    }
    void check(const Camera &camera);

    std::string out_;
    EXPORT_SETTINGS settings_;
    EDIT_PARAMS *edit_ = nullptr;
};

void ExportReal::check(const Camera &camera)
{
    cJSON *own = exiftool_tags(camera.path, {"Make", "Model", camera.exposure_tag, camera.aperture_tag, "ISO",
                                             "FocalLength", "DateTimeOriginal"});
    ASSERT_TRUE(own) << camera.what;
    const std::string taken = json_text(own, "DateTimeOriginal");
    ASSERT_EQ(taken.size(), 19u) << camera.what;
    uint32_t rw = 0, rh = 0;
    std::vector<unsigned char> reference = reference_bytes(camera.path, edit_, &rw, &rh);
    ASSERT_FALSE(reference.empty()) << camera.what;
    const std::vector<unsigned char> reference_half = halved(reference, rw, rh);

    /* JPEG at full size: the whole EXIF block */
    std::string jpeg = export_as(camera.path, EXPORT_FORMAT_JPEG, 8);
    cJSON *j = exiftool_tags(jpeg, {"Make", "Model", "Software", "ExposureTime", "FNumber", "ISO", "FocalLength",
                                    "DateTimeOriginal", "ImageWidth", "ImageHeight"});
    ASSERT_TRUE(j) << jpeg;
    EXPECT_EQ(json_text(j, "Make"), camera.make);
    EXPECT_EQ(json_text(j, "Model"), camera.model);
    EXPECT_EQ(json_text(j, "Software"), "Veltrano 0.23.9");
    EXPECT_EQ(json_text(j, "ImageWidth"), std::to_string(rw));
    EXPECT_EQ(json_text(j, "ImageHeight"), std::to_string(rh));
    /* the rationals: exposure time in 1/100000 s, f-number and focal length in 1/100 */
    const double shutter = number(own, camera.exposure_tag);
    EXPECT_NEAR(number(j, "ExposureTime"), shutter, 5e-6 + shutter * 1e-6) << camera.what;
    EXPECT_NEAR(number(j, "FNumber"), number(own, camera.aperture_tag), 0.005 + 1e-6) << camera.what;
    EXPECT_NEAR(number(j, "FocalLength"), number(own, "FocalLength"), 0.005 + 1e-6) << camera.what;
    EXPECT_EQ(json_text(j, "ISO"), json_text(own, "ISO")) << camera.what;
    EXPECT_EQ(json_text(j, "DateTimeOriginal"), taken) << camera.what;
    cJSON_Delete(j);
    uint32_t w = 0, h = 0;
    DIFFERENCE d = compare(decoded_bytes(jpeg, &w, &h), reference, 24);
    EXPECT_LT(d.mean_gap, 1.0) << camera.what << " JPEG";
    EXPECT_LT(d.far_share, 0.002) << camera.what << " JPEG";

    /* 16-bit TIFF and PNG at half size: their own tags, the picture to a level */
    std::string tiff = export_as(camera.path, EXPORT_FORMAT_TIFF, 16, 0, 50);
    j = exiftool_tags(tiff, {"Software", "ModifyDate", "BitsPerSample", "ImageWidth"});
    ASSERT_TRUE(j) << tiff;
    EXPECT_EQ(json_text(j, "Software"), "Veltrano 0.23.9");
    EXPECT_EQ(json_text(j, "ModifyDate"), taken) << "the capture time as the TIFF's date";
    EXPECT_EQ(json_text(j, "BitsPerSample"), "16 16 16");
    EXPECT_EQ(json_text(j, "ImageWidth"), std::to_string(rw / 2));
    cJSON_Delete(j);
    int code = 0;
    PIPE_IMAGE *img = read_tiff(tiff.c_str(), &code, NULL);
    ASSERT_TRUE(img) << tiff;
    std::vector<unsigned char> got((size_t)img->width * img->height * 3);
    for (size_t i = 0; i < got.size(); i++) got[i] = (unsigned char)(pipe_output_srgb_encode(img->rgb[i]) * 255.0f + 0.5f);
    pipe_image_free(&img);
    d = compare(got, reference_half, 1);
    EXPECT_LT(d.mean_gap, 0.25) << camera.what << " TIFF"; /* the reference is halved from 8-bit values */
    EXPECT_LT(d.far_share, 0.001) << camera.what << " TIFF";

    std::string png = export_as(camera.path, EXPORT_FORMAT_PNG, 8, 0, 50);
    d = compare(decoded_bytes(png, &w, &h), reference_half, 1);
    EXPECT_EQ(w, rw / 2);
    EXPECT_LT(d.mean_gap, 0.25) << camera.what << " PNG";
    EXPECT_LT(d.far_share, 0.001) << camera.what << " PNG";
    cJSON_Delete(own);
}

TEST_F(ExportReal, PowerShotS40)
{
    check({"CRW", real_crw_path(), "Canon", "PowerShot S40", "TargetExposureTime", "TargetAperture"});

    /* in Adobe RGB the JPEG names its profile and its colour space is not sRGB */
    std::string adobe = export_as(real_crw_path(), EXPORT_FORMAT_JPEG, 8, 1, 50);
    cJSON *j = exiftool_json(adobe);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "ICC_Profile:ProfileDescription"), "Adobe RGB (1998)");
    EXPECT_EQ(json_text(j, "ExifIFD:ColorSpace"), "65535");
    cJSON_Delete(j);
}

TEST_F(ExportReal, Eos30D)
{
    std::string why;
    std::string cr2 = real_cr2_path(&why);
    if (cr2.empty()) GTEST_SKIP() << why;
    check({"CR2", cr2, "Canon", "EOS 30D", "ExposureTime", "FNumber"});
}

/* The capture time in an exported file's name ({datetime}) and in its
 * DateTimeOriginal is the camera's clock reading, whatever the computer's
 * time zone and however the file keeps its time (a CRW's was taken as
 * UTC and came out moved by the zone: nine hours later in Japan). */
TEST_F(ExportReal, TheNameAndTheWrittenCaptureTimeAreTheCamerasClockInEveryTimeZone)
{
    std::string missing;
    const std::vector<CAPTURE_FILE> files = capture_files(test_make_dir("export-times"), &missing);
    ASSERT_GE(files.size(), 3u);
    settings_.format = EXPORT_FORMAT_JPEG;
    settings_.resize = 1;
    settings_.long_edge = 64;
    settings_.overwrite = 1;
    snprintf(settings_.name_pattern, sizeof settings_.name_pattern, "{datetime}");
    for (const std::string &zone : capture_time_zones()) {
        ScopedTimeZone tz(zone);
        for (const CAPTURE_FILE &f : files) {
            SCOPED_TRACE(zone + ", " + f.path);
            char written[1024] = "";
            ASSERT_EQ(export_one(f.path.c_str(), edit_, &settings_, 1, 1, -1, 0, NULL, written, sizeof written),
                      EXPORT_OK);
            std::string name = f.reading + ".jpg";
            for (char &c : name)
                if (c == ' ') c = '_';
                else if (c == ':') c = '-';
            EXPECT_EQ(std::string(written), out_ + "/" + name);
            cJSON *j = exiftool_tags(written, {"DateTimeOriginal"});
            ASSERT_TRUE(j) << written;
            std::string exif = f.reading;
            exif[4] = exif[7] = ':';
            EXPECT_EQ(json_text(j, "DateTimeOriginal"), exif);
            cJSON_Delete(j);
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "checked without the CR2: " << missing;
}

/* "Shift capture time..." by +1:00 on a photograph whose camera's clock
 * reads 10:32:57, done in Central Europe as the browser does it (the
 * camera's time and the shifted one into the sidecar's metadata): the
 * sidecar keeps the shifted clock, 11:32:57, and an export in any zone is
 * named by it ({datetime}_{name}) and writes it as DateTimeOriginal. A
 * sidecar an earlier version wrote there (the moments 09:32:57Z and
 * 08:32:57Z of Central Europe's summer) exports the same there. */
TEST_F(ExportReal, AShiftedCaptureTimeIsTheCamerasClockAndTheShiftInEveryZone)
{
    const std::string folder = test_make_dir("export-shifted");
    const std::string photo = folder + "/shifted.jpg";
    ASSERT_TRUE(test_write_file(photo, test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg")));
    {
        ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
        RAW_INFO info;
        ASSERT_EQ(raw_read_info(photo.c_str(), &info), 0);
        PHOTO_META meta;
        meta_clear(&meta);
        meta_set_capture_time(&meta, info.capture_time, meta_capture_time(&meta, info.capture_time) + 3600);
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        ASSERT_EQ(sidecar_write(photo.c_str(), &edit, &meta), 0);
    }
    const std::string sidecar = test_read_file(photo + ".velt");
    EXPECT_NE(sidecar.find("\"captured\":\t\"2021-06-25T11:32:57\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"captured_camera\":\t\"2021-06-25T10:32:57\""), std::string::npos) << sidecar;
    settings_.format = EXPORT_FORMAT_JPEG;
    settings_.resize = 1;
    settings_.long_edge = 64;
    settings_.overwrite = 1;
    snprintf(settings_.name_pattern, sizeof settings_.name_pattern, "{datetime}_{name}");
    auto exported = [&](const std::string &zone) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        char written[1024] = "";
        EXPECT_EQ(export_one(photo.c_str(), edit_, &settings_, 1, 1, -1, 0, NULL, written, sizeof written), EXPORT_OK);
        EXPECT_EQ(std::string(written), out_ + "/2021-06-25_11-32-57_shifted.jpg");
        cJSON *j = exiftool_tags(written, {"DateTimeOriginal"});
        EXPECT_TRUE(j) << written;
        if (j) {
            EXPECT_EQ(json_text(j, "DateTimeOriginal"), "2021:06:25 11:32:57");
        }
        cJSON_Delete(j);
    };
    for (const std::string &zone : capture_time_zones()) exported(zone);

    ASSERT_TRUE(test_write_file(photo + ".velt", "{\"velt_sidecar\":1,\"edit\":{},\"metadata\":{\"captured\":"
                                                 "\"2021-06-25T09:32:57Z\",\"captured_camera\":\"2021-06-25T08:32:57Z\"}}"));
    exported("CET-1CEST,M3.5.0,M10.5.0/3");
}

} // namespace
