/* The model store: the catalogue, checked downloads with the real curl
 * from file:// mirrors and with a fake curl that counts its runs and keeps
 * its arguments, archives with a model inside, and the digest check of
 * files already in the cache. */
#include <gtest/gtest.h>

#include <algorithm>
#include <allegro5/allegro.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "app/download_settings.h"
#include "app/velt_paths.h"
#include "model/model.h"
#include "model_test_util.h"
#include "q_sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;

static std::string sha256_of(const std::string &bytes)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    sha256_buffer(bytes.data(), bytes.size(), digest);
    sha256_hex(digest, hex);
    return hex;
}

static void put16(std::string &out, unsigned v)
{
    out += (char)(v & 0xff);
    out += (char)(v >> 8 & 0xff);
}

static void put32(std::string &out, unsigned long v)
{
    put16(out, (unsigned)(v & 0xffff));
    put16(out, (unsigned)(v >> 16 & 0xffff));
}

/* A ZIP archive of stored members (name, bytes). */
static std::string zip_of(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string out, central;
    for (const auto &[name, bytes] : members) {
        unsigned long crc = crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size());
        unsigned long offset = out.size();
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, bytes.size()), put32(out, bytes.size());
        put16(out, (unsigned)name.size()), put16(out, 0);
        out += name + bytes;
        put32(central, 0x02014b50);
        put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0),
            put16(central, 0);
        put32(central, crc), put32(central, bytes.size()), put32(central, bytes.size());
        put16(central, (unsigned)name.size()), put16(central, 0), put16(central, 0), put16(central, 0),
            put16(central, 0);
        put32(central, 0), put32(central, offset);
        central += name;
    }
    unsigned long start = out.size();
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, (unsigned)members.size()), put16(out, (unsigned)members.size());
    put32(out, central.size()), put32(out, start), put16(out, 0);
    return out;
}

class ModelStore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        download_settings_set(NULL, 0, "");
        mirror_dir_ = test_make_dir("mirror");
        char path[4096];
        ASSERT_EQ(cache_path(path, sizeof path, "models"), 0);
        models_ = fs::path(path).parent_path().string(); /* without its final separator */
        fs::remove_all(models_);
        ASSERT_EQ(cache_path(path, sizeof path, "models"), 0);
    }
    void TearDown() override
    {
        _model_store_set_catalogue(NULL, 0);
        download_settings_set(NULL, 0, "");
        _model_runtime_reset();
    }

    /* A one-row catalogue for a model file served by the mirror folder. */
    void catalogue_of(const std::string &name, const std::string &bytes)
    {
        name_ = name;
        bytes_ = bytes;
        digest_ = sha256_of(bytes);
        row_ = MODEL_INFO{"test-model", "Test model", MODEL_KIND_SUBJECT, name_.c_str(),
                          "https://models.example/test/model.onnx", (int64_t)bytes_.size(), digest_.c_str(),
                          NULL, NULL, 0, NULL, "MIT", "https://opensource.org/license/mit", NULL, 0, NULL};
        _model_store_set_catalogue(&row_, 1);
    }
    const MODEL_INFO *row() { return model_store_at(0); }
    std::string mirror() { return "file://" + mirror_dir_; }
    void serve(const std::string &name, const std::string &bytes)
    {
        ASSERT_TRUE(test_write_file(mirror_dir_ + "/" + name, bytes));
    }
    int fetch(std::string *error, const std::string &from = "", const std::atomic<int32_t> *cancel = NULL)
    {
        char text[256] = "unset";
        int rc = model_store_fetch(row(), from.empty() ? mirror().c_str() : from.c_str(), cancel, text, sizeof text);
        *error = text;
        return rc;
    }
    /* A curl stand-in that adds a line to a count file, writes its
     * arguments one a line and exits with code. */
    std::string fake_curl(int code)
    {
        std::string dir = test_make_dir("fake-curl-" + std::to_string(code));
        std::string script = dir + "/curl";
        count_ = dir + "/count";
        args_ = dir + "/args";
        EXPECT_TRUE(test_write_file(script, "#!/bin/sh\necho run >> '" + count_ + "'\n: > '" + args_ +
                                                "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args_ +
                                                "'; done\nexit " + std::to_string(code) + "\n"));
        chmod(script.c_str(), 0755);
        return script;
    }
    int curl_runs()
    {
        std::string text = test_read_file(count_);
        return (int)std::count(text.begin(), text.end(), '\n');
    }
    std::vector<std::string> curl_args()
    {
        std::vector<std::string> out;
        std::string text = test_read_file(args_), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }

    std::string mirror_dir_, models_, name_, bytes_, digest_, count_, args_;
    MODEL_INFO row_;
};

// ---- the catalogue ----

TEST_F(ModelStore, Catalogue)
{
    ASSERT_EQ(model_store_count(), 8);
    EXPECT_EQ(model_store_at(-1), nullptr);
    EXPECT_EQ(model_store_at(8), nullptr);
    struct Row {
        const char *id, *title;
        int kind;
        const char *file, *data_file, *member, *licence, *caveat;
    } rows[] = {
        {"birefnet-general-tiny", "BiRefNet general (Swin tiny)", 0, "BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx",
         NULL, NULL, "MIT", NULL},
        {"skyseg", "Sky segmentation (U2-Net)", 1, "skyseg.onnx", NULL, NULL, "MIT",
         "Published by a third party, not the model's authors."},
        {"scunet-real-psnr", "SCUNet real noise (PSNR)", 2, "scunet_color_real_psnr.onnx",
         "scunet_color_real_psnr.onnx.data", NULL, "Apache-2.0",
         "Exported to ONNX by a third party; the authors publish none."},
        {"rawnind-linear", "RawNIND UtNet2 (linear)", 2, "rawdenoise-nind-linear.onnx", NULL,
         "rawdenoise-nind/model_linear.onnx", "GPL-3.0", NULL},
        {"drunet-color", "DRUNet colour (noise level)", 2, "drunet_color.onnx", NULL, NULL, "MIT",
         "Exported to ONNX by a third party; one of its training sets (DIV2K) is for academic research only."},
        {"seplut-fivek-srgb", "SepLUT tone curves (FiveK)", 3, "SepLUT-FiveK-sRGB-M8#3D17#1D17.pth", NULL, NULL,
         "Apache-2.0", "Trained on MIT-Adobe FiveK, whose photographs are licensed for research only."},
        {"yunet-2023mar", "YuNet face detector", 4, "face_detection_yunet_2023mar.onnx", NULL, NULL, "MIT", NULL},
        {"mediapipe-face-landmarks", "MediaPipe face landmarks", 4, "face_landmarks.onnx", NULL, NULL, "Apache-2.0",
         "Google's weights converted to ONNX, unchanged, by a third party."},
    };
    for (int i = 0; i < 8; i++) {
        const Row &want = rows[i];
        SCOPED_TRACE(want.id);
        const MODEL_INFO *r = model_store_at(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(model_store_find(want.id), r);
        EXPECT_STREQ(r->title, want.title);
        EXPECT_EQ(r->kind, want.kind);
        EXPECT_STREQ(r->file, want.file);
        EXPECT_STREQ(r->licence, want.licence);
        EXPECT_EQ(r->data_file ? std::string(r->data_file) : "", want.data_file ? want.data_file : "");
        EXPECT_EQ(r->member ? std::string(r->member) : "", want.member ? want.member : "");
        const char *caveat = model_store_caveat(r);
        EXPECT_EQ(caveat ? std::string(caveat) : "", want.caveat ? want.caveat : "");
        EXPECT_EQ(std::string(r->url).rfind("https://", 0), 0u);
        EXPECT_EQ(std::string(r->url).find('#'), std::string::npos);
        EXPECT_EQ(std::string(r->licence_url).rfind("https://", 0), 0u);
        if (r->data_file) {
            EXPECT_EQ(std::string(r->data_url).rfind("https://", 0), 0u);
        }
    }
    EXPECT_EQ(model_store_find("nothing"), nullptr);
    EXPECT_EQ(model_store_find(NULL), nullptr);
    EXPECT_EQ(model_store_caveat(NULL), nullptr);
    const char *roles[] = {"birefnet-general-tiny", "skyseg", "scunet-real-psnr", "seplut-fivek-srgb", "yunet-2023mar"};
    for (int role = 0; role < 5; role++) EXPECT_STREQ(model_store_for_role(role)->id, roles[role]);
    EXPECT_EQ(model_store_for_role(5), nullptr);
    EXPECT_EQ(model_store_for_role(-1), nullptr);
}

/* The published files every row downloads: its address, size and digest,
 * its external weights, and for the archive of row 3 the model inside it. */
TEST_F(ModelStore, CataloguePublishedFiles)
{
    struct File {
        const char *url;
        int64_t size;
        const char *sha256;
    };
    struct Row {
        File file, data, member;
    } rows[] = {
        {{"https://github.com/ZhengPeng7/BiRefNet/releases/download/v1/BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx",
          224005088, "5600024376f572a557870a5eb0afb1e5961636bef4e1e22132025467d0f03333"}, {}, {}},
        {{"https://huggingface.co/JianyuanWang/skyseg/resolve/main/skyseg.onnx", 175997079,
          "ab9c34c64c3d821220a2886a4a06da4642ffa14d5b30e8d5339056a089aa1d39"}, {}, {}},
        {{"https://huggingface.co/Heliosoph/scunet-onnx/resolve/main/scunet_color_real_psnr.onnx", 3798678,
          "231be201ab413dbc999d7951caa9844846b93a12a40a41e037d6b5888ed4e88c"},
         {"https://huggingface.co/Heliosoph/scunet-onnx/resolve/main/scunet_color_real_psnr.onnx.data", 73138176,
          "98825ea1210b641c71e5f052f582c70c49fd44b35387ebe2c034268c17df3feb"},
         {}},
        {{"https://github.com/darktable-org/darktable-ai/releases/download/release-5.6.0/rawdenoise-nind.dtmodel",
          57700134, "d71b5f1e727c85a359e6f74dca9e2016c9d8fc3e2f7ac3e9b347d80ceca969af"},
         {},
         {NULL, 31053823, "df957efadcc152c007d5d3b0917bdff9e41c0d4a0efe56584ef30b36393cd181"}},
        {{"https://huggingface.co/synthscript/drunet-color-onnx/resolve/a2b9fccfa27b197f44a3876c567f5e48970c44a7/"
          "drunet_color.onnx",
          130589232, "2ae3ab5eb15daac2ee79be984d584b908ce7f0f60b27be87d005f728c2aa0087"}, {}, {}},
        {{"https://raw.githubusercontent.com/ImCharlesY/SepLUT/49d8bc3f42c5dfc09140786d0da1e47e3adb0619/pretrained/"
          "SepLUT-FiveK-sRGB-M8%233D17%231D17.pth",
          486462, "f0388be5c37b03305d646188bb0fe3dbce9886a6fc895b22a21f5b820701dd28"}, {}, {}},
        {{"https://github.com/opencv/opencv_zoo/raw/main/models/face_detection_yunet/face_detection_yunet_2023mar.onnx",
          232589, "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4"}, {}, {}},
        {{"https://huggingface.co/fernandotonon/QtMeshEditor-facemesh-onnx/resolve/"
          "32714088ed9830a98df6ee653ad406a3b83ef014/face_landmarks.onnx",
          4920979, "d16e5a55e6a480284d468ee32469692464049518c311662ab3956681de31e3e9"}, {}, {}},
    };
    /* what every downloaded file must carry: a size and a digest */
    auto holds_the_rule = [](int64_t size, const char *sha256) {
        if (size <= 0 || !sha256 || strlen(sha256) != 64) return false;
        for (const char *c = sha256; *c; c++)
            if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
        return true;
    };
    auto text = [](const char *t) { return std::string(t ? t : "(none)"); };
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        const MODEL_INFO *r = model_store_at(i);
        ASSERT_NE(r, nullptr);
        const Row &want = rows[i];
        EXPECT_TRUE(holds_the_rule(r->size, r->sha256)) << r->size << " " << text(r->sha256);
        EXPECT_EQ(text(r->url), text(want.file.url));
        EXPECT_EQ(r->size, want.file.size);
        EXPECT_EQ(text(r->sha256), text(want.file.sha256));
        if (r->data_file) {
            EXPECT_TRUE(holds_the_rule(r->data_size, r->data_sha256));
        }
        EXPECT_EQ(text(r->data_url), text(want.data.url));
        EXPECT_EQ(r->data_size, want.data.size);
        EXPECT_EQ(text(r->data_sha256), text(want.data.sha256));
        if (r->member) {
            EXPECT_TRUE(holds_the_rule(r->member_size, r->member_sha256));
        }
        EXPECT_EQ(r->member_size, want.member.size);
        EXPECT_EQ(text(r->member_sha256), text(want.member.sha256));
    }
}

/* Stand-ins of every row's files, under the published names, fetched from
 * a file:// mirror with the catalogue the test hook makes of their list:
 * the model files, row 2's weights, and row 3's archive (named after the
 * last part of its address) with the model inside it, unpacked. */
TEST_F(ModelStore, StandInsOfEveryRowFetchedFromAMirror)
{
    std::string list;
    auto stand_in = [&](const MODEL_INFO *r, const std::string &name, const std::string &bytes) {
        serve(name, bytes);
        list += std::string(r->id) + " " + name + " " + std::to_string(bytes.size()) + " " + sha256_of(bytes) + "\n";
    };
    for (int i = 0; i < model_store_count(); i++) {
        const MODEL_INFO *r = model_store_at(i);
        const std::string model = std::string("stand-in of ") + r->id;
        if (r->member) {
            const std::string url = r->url, archive = url.substr(url.rfind('/') + 1);
            stand_in(r, archive, zip_of({{"README", "x"}, {r->member, model}}));
            list += std::string(r->id) + " " + r->file + " " + std::to_string(model.size()) + " " + sha256_of(model) +
                    "\n";
        } else {
            stand_in(r, r->file, model);
        }
        if (r->data_file) stand_in(r, r->data_file, std::string("weights of ") + r->id);
    }
    list += "noise that is not a line of the list\n";
    const std::string list_path = test_home() + "/stand-ins.txt";
    ASSERT_TRUE(test_write_file(list_path, list));
    EXPECT_EQ(_model_store_use_stand_ins((test_home() + "/no-such-list").c_str()), -1);
    ASSERT_EQ(_model_store_use_stand_ins(list_path.c_str()), 10);

    for (int i = 0; i < model_store_count(); i++) {
        const MODEL_INFO *r = model_store_at(i);
        SCOPED_TRACE(r->id);
        EXPECT_EQ(model_store_is_fetched(r), 0);
        char error[256] = "unset", path[4096];
        LogCapture log;
        ASSERT_EQ(model_store_fetch(r, mirror().c_str(), NULL, error, sizeof error), 0) << error;
        EXPECT_STREQ(error, "");
        EXPECT_EQ(model_store_is_fetched(r), 1);
        ASSERT_EQ(model_store_checked_path(r, path, sizeof path, error, sizeof error), 0) << error;
        EXPECT_EQ(test_read_file(path), std::string("stand-in of ") + r->id);
        if (r->member) {
            EXPECT_TRUE(log.has_message("model: fetching RawNIND UtNet2 (linear) from " + mirror() +
                                        "/rawdenoise-nind.dtmodel"))
                << log.text();
        }
    }
    /* the archive went once its model was unpacked */
    EXPECT_FALSE(test_exists(models_ + "/rawdenoise-nind.dtmodel"));
    EXPECT_TRUE(test_exists(models_ + "/scunet_color_real_psnr.onnx.data"));
    EXPECT_EQ(test_list_dir(models_).size(), 9u);
}

TEST_F(ModelStore, PathsInTheCacheFolder)
{
    char path[4096];
    ASSERT_EQ(model_store_path("a.onnx", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), models_ + "/a.onnx");
    char small[8] = "x";
    EXPECT_EQ(model_store_path("a.onnx", small, sizeof small), -1);
    EXPECT_EQ(model_store_file_path(model_store_at(1), path, sizeof path), 0);
    EXPECT_EQ(std::string(path), models_ + "/skyseg.onnx");
    EXPECT_EQ(model_store_file_path(NULL, path, sizeof path), -1);
    EXPECT_EQ(model_store_path(NULL, path, sizeof path), -1);
}

// ---- downloads ----

TEST_F(ModelStore, FetchFromAMirrorAndCheck)
{
    catalogue_of("model.onnx", "model bytes 0123456789");
    serve("model.onnx", bytes_);
    EXPECT_EQ(model_store_is_fetched(row()), 0);
    for (std::string from : {mirror(), mirror() + "/"}) {
        SCOPED_TRACE(from);
        fs::remove(models_ + "/model.onnx");
        LogCapture log;
        std::string error;
        ASSERT_EQ(fetch(&error, from), 0) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(test_read_file(models_ + "/model.onnx"), bytes_);
        EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{"model.onnx"});
        EXPECT_TRUE(log.has_message("model: fetching Test model from " + mirror() + "/model.onnx")) << log.text();
        EXPECT_TRUE(log.has_message("model: model.onnx fetched and checked, 22 bytes"));
        EXPECT_EQ(model_store_is_fetched(row()), 1);
    }
    char path[4096], error[256];
    ASSERT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), 0) << error;
    EXPECT_EQ(std::string(path), models_ + "/model.onnx");
}

TEST_F(ModelStore, IntactFileStartsNoDownload)
{
    catalogue_of("model.onnx", "already here");
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", bytes_));
    download_settings_set(fake_curl(0).c_str(), 0, "");
    std::string error;
    EXPECT_EQ(fetch(&error), 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(curl_runs(), 0);
    /* Present but other bytes of the same size: fetched again. */
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", "ALREADY HERE"));
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(curl_runs(), 1);
}

TEST_F(ModelStore, NameWithAHashMark)
{
    catalogue_of("SepLUT-FiveK-sRGB-M8#3D17#1D17.pth", "checkpoint");
    serve(name_, bytes_);
    std::string error;
    ASSERT_EQ(fetch(&error), 0) << error;
    EXPECT_EQ(test_read_file(models_ + "/" + name_), bytes_);

    download_settings_set(fake_curl(0).c_str(), 0, "");
    fs::remove(models_ + "/" + name_);
    fetch(&error, "https://mirror.example/models");
    EXPECT_EQ(curl_args().back(), "https://mirror.example/models/SepLUT-FiveK-sRGB-M8%233D17%231D17.pth");
}

TEST_F(ModelStore, RefusedDownloadsLeaveNothing)
{
    catalogue_of("model.onnx", "0123456789");
    struct Case {
        std::string served;
        std::string error;
    } cases[] = {
        {"012", "the file is 3 bytes, 10 were expected"},
        {"", "the file is 0 bytes, 10 were expected"},
        {"0123456780", "the file is not the published one: its SHA-256 differs"},
        /* stopped at its size, whatever curl's file:// does with --max-filesize */
        {"0123456789ABCDEF", "the file is larger than it should be, so the download was stopped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.served);
        serve("model.onnx", c.served);
        LogCapture log;
        std::string error;
        EXPECT_EQ(fetch(&error), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
        EXPECT_EQ(model_store_is_fetched(row()), 0);
        EXPECT_EQ(log.has_message("model: Test model from " + mirror() + "/model.onnx does not match its SHA-256, deleted"),
                  c.error.find("SHA-256") != std::string::npos);
    }
    /* Nothing served at all. */
    fs::remove(mirror_dir_ + "/model.onnx");
    std::string error;
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(error, "the file at that address could not be read");
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
    /* A row whose digest this build does not know is never taken. */
    row_.sha256 = "";
    serve("model.onnx", bytes_);
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(error, "the file is not the published one: its SHA-256 differs");
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
}

TEST_F(ModelStore, DownloadFileIsTheStoresOwn)
{
    catalogue_of("model.onnx", "0123456789");
    serve("model.onnx", bytes_);
    /* A link planted where a fixed download name would be, and a file a
     * stopped download left: the first is never written through, the
     * second is cleared. */
    std::string victim = test_home() + "/victim.txt";
    ASSERT_TRUE(test_write_file(victim, "keep me"));
    ASSERT_EQ(symlink(victim.c_str(), (models_ + "/model.onnx.part").c_str()), 0);
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx.Ab12Cd.part", "old"));
    std::string error;
    ASSERT_EQ(fetch(&error), 0) << error;
    EXPECT_EQ(test_read_file(victim), "keep me");
    EXPECT_EQ(test_list_dir(models_), (std::vector<std::string>{"model.onnx", "model.onnx.part"}));

    /* What the download is written into while curl runs: a new name
     * beside the destination, gone afterwards. */
    const std::string seen = test_home() + "/seen-while-running";
    const std::string lister = test_make_dir("listing-curl") + "/curl";
    ASSERT_TRUE(test_write_file(lister, "#!/bin/sh\nls '" + models_ + "' > '" + seen + "'\nexit 0\n"));
    chmod(lister.c_str(), 0755);
    download_settings_set(lister.c_str(), 0, "");
    fs::remove(models_ + "/model.onnx");
    fs::remove(models_ + "/model.onnx.part");
    fetch(&error);
    const std::string base = test_read_file(seen);
    EXPECT_EQ(base.size(), std::string("model.onnx.XXXXXX.part\n").size()) << base;
    EXPECT_EQ(base.rfind("model.onnx.", 0), 0u) << base;
    EXPECT_EQ(base.substr(base.size() - 6), ".part\n") << base;
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
}

/* The program bounds every download itself, whatever curl does with
 * --max-filesize (which lets a body of no declared size through): a
 * stand-in curl that sends more than the row's size, and exits 0, is
 * stopped at the size; a row of unknown size has a ceiling; nothing of
 * either is kept. */
TEST_F(ModelStore, DownloadsAreBoundedByTheProgramWhateverCurlDoes)
{
    /* writes bytes of 'x' where curl would (after --output, else standard
     * output) and exits 0 */
    auto stand_in = [](const std::string &name, long long bytes) {
        const std::string path = test_make_dir("stand-in-" + name) + "/curl";
        EXPECT_TRUE(test_write_file(
            path, "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in -o|--output) out=\"$2\"; shift;; "
                  "esac\n  shift\ndone\nsend() { head -c " +
                      std::to_string(bytes) +
                      " /dev/zero | tr '\\0' x; }\nif [ -n \"$out\" ]; then send > \"$out\"; else send; fi\n"
                      "exit 0\n"));
        chmod(path.c_str(), 0755);
        return path;
    };
    const std::string too_large = "the file is larger than it should be, so the download was stopped";
    catalogue_of("model.onnx", "0123456789");
    std::string error;
    download_settings_set(stand_in("mib", 1 << 20).c_str(), 0, "");
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(error, too_large);
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});

    /* a row of unknown size: bounded by the ceiling, not by nothing */
    row_.size = 0;
    _model_store_set_size_ceiling(1 << 20);
    download_settings_set(stand_in("two-mib", 2 << 20).c_str(), 0, "");
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(error, too_large);
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
    download_settings_set(stand_in("within", 1000).c_str(), 0, "");
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(error, "the file is 1000 bytes, 0 were expected") << "read whole within the ceiling";
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
    _model_store_set_size_ceiling(0);
}

TEST_F(ModelStore, CurlArgumentVector)
{
    catalogue_of("model.onnx", "0123456789");
    std::string curl = fake_curl(0);
    download_settings_set(curl.c_str(), 30, "http://proxy.example:8080");
    std::string error;
    LogCapture log;
    fetch(&error, "https://mirror.example/m");
    std::vector<std::string> args = curl_args();
    EXPECT_EQ(args, (std::vector<std::string>{"-q", "--fail", "--location", "--silent", "--show-error", "--proto",
                                              "=https,file", "--proto-redir", "=https", "--retry", "2",
                                              "--max-filesize", "10", "--max-time", "30", "--proxy",
                                              "http://proxy.example:8080", "https://mirror.example/m/model.onnx"}))
        << error;
    /* The fake wrote nothing: an empty file of the wrong size. */
    EXPECT_EQ(error, "the file is 0 bytes, 10 were expected");

    /* A proxy's password reaches curl through a private file, and a
     * mirror's user information never reaches the log. */
    download_settings_set(curl.c_str(), 0, "http://user:s3cret@proxy.example:8080");
    log.clear();
    fetch(&error, "https://me:token@mirror.example/m");
    args = curl_args();
    std::string all;
    for (const std::string &a : args) all += a + "\n";
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
    ASSERT_EQ(args.size(), 16u);
    EXPECT_EQ(args[13], "--config");
    EXPECT_FALSE(test_exists(args[14])); /* removed once curl ended */
    EXPECT_EQ(args.back(), "https://me:token@mirror.example/m/model.onnx");
    EXPECT_TRUE(log.has_message("model: fetching Test model from https://***@mirror.example/m/model.onnx"))
        << log.text();
    EXPECT_EQ(log.text().find("token"), std::string::npos);
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});

    /* Without a mirror, the row's own address. */
    fetch(&error, "");
    char text[256];
    model_store_fetch(row(), NULL, NULL, text, sizeof text);
    EXPECT_EQ(curl_args().back(), "https://models.example/test/model.onnx");
}

TEST_F(ModelStore, CurlThatCannotRun)
{
    catalogue_of("model.onnx", "0123456789");
    std::string dir = test_make_dir("curls");
    std::string bad_interpreter = dir + "/broken-curl";
    ASSERT_TRUE(test_write_file(bad_interpreter, "#!/nonexistent/interpreter\n"));
    chmod(bad_interpreter.c_str(), 0755);
    struct Case {
        std::string program;
        std::string error;
    } cases[] = {
        {"/nonexistent/bin/curl", "/nonexistent/bin/curl could not be run"},
        {"no-such-curl-here", "no-such-curl-here could not be run"},
        {fake_curl(127), fake_curl(127) + " could not be run"},
        {fake_curl(22), "the server refused the file: the address may be wrong, or the file gone"},
        /* curl's common failures in words, others by their code */
        {fake_curl(6), "no network connection: the host could not be found"},
        {fake_curl(7), "the server could not be reached: it refused the connection or is down"},
        {fake_curl(28), "the connection timed out: the network or the server is too slow"},
        {fake_curl(35), "the secure connection to the server could not be set up"},
        {fake_curl(60), "the server's certificate could not be verified, so nothing was taken from it"},
        {fake_curl(1), "the address uses a protocol that is not allowed: an https:// address, or file:// for a "
                       "folder of your own"},
        {fake_curl(99), "the download failed (" + fake_curl(99) + " exit 99)"},
        {bad_interpreter, "the download failed (" + bad_interpreter + " exit -1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        download_settings_set(c.program.c_str(), 0, "");
        std::string error;
        EXPECT_EQ(fetch(&error), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
    }
}

/* A mirror of a kind curl is not let take says what is taken: curl itself
 * refuses a plain http address before it connects, and a file:// folder
 * of one's own is taken. */
TEST_F(ModelStore, AMirrorOfAnotherKindSaysWhatIsTaken)
{
    if (!test_exists("/usr/bin/curl")) GTEST_SKIP() << "no curl in /usr/bin";
    catalogue_of("model.onnx", "0123456789");
    serve("model.onnx", bytes_);
    download_settings_set("/usr/bin/curl", 0, "");
    std::string error;
    EXPECT_EQ(fetch(&error, "http://127.0.0.1:9/models"), -1);
    EXPECT_EQ(error, "the address uses a protocol that is not allowed: an https:// address, or file:// for a folder "
                     "of your own");
    EXPECT_EQ(fetch(&error, mirror()), 0) << error;
}

TEST_F(ModelStore, CancelledDownload)
{
    catalogue_of("model.onnx", "0123456789");
    /* A FIFO as the served file: curl waits on it until the fetch stops. */
    std::string fifo = mirror_dir_ + "/model.onnx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int32_t> cancel{0};
    int fd = -1;
    std::thread stopper([&] {
        /* Opening the writing end succeeds once curl opened the other; it
         * stays open, so curl waits for bytes until it is stopped. */
        wait_until([&] {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            return fd >= 0;
        });
        cancel.store(1);
    });
    std::string error;
    EXPECT_EQ(fetch(&error, "", &cancel), -1);
    stopper.join();
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(error, "stopped");
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
}

TEST_F(ModelStore, ModelInsideAnArchive)
{
    std::string model = "the linear model";
    std::string good = zip_of({{"README", "x"}, {"rawdenoise-nind/model_linear.onnx", model}});
    std::string deeper = zip_of({{"x/rawdenoise-nind/model_linear.onnx", model}});
    std::string member_digest = sha256_of(model);
    struct Case {
        std::string archive;
        std::string member_sha;
        std::string error;
    } cases[] = {
        {good, member_digest, ""},
        {deeper, member_digest, "the model is not in the archive, or cannot be unpacked"},
        {good, sha256_of("other"), "the unpacked model is not the published one: its SHA-256 differs"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.error);
        std::string archive_digest = sha256_of(c.archive);
        row_ = MODEL_INFO{"zipped", "Zipped model", MODEL_KIND_DENOISE, "rawdenoise-nind-linear.onnx",
                          "https://models.example/releases/rawdenoise-nind.zip", (int64_t)c.archive.size(),
                          archive_digest.c_str(), NULL, NULL, 0, NULL, "GPL-3.0", "https://www.gnu.org/licenses/gpl-3.0.html",
                          "rawdenoise-nind/model_linear.onnx", (int64_t)model.size(), c.member_sha.c_str()};
        _model_store_set_catalogue(&row_, 1);
        serve("rawdenoise-nind.zip", c.archive);
        LogCapture log;
        std::string error;
        EXPECT_EQ(fetch(&error), c.error.empty() ? 0 : -1);
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(test_read_file(models_ + "/rawdenoise-nind-linear.onnx"), model);
            EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{"rawdenoise-nind-linear.onnx"});
            EXPECT_TRUE(log.has_message("model: rawdenoise-nind-linear.onnx unpacked and checked, 16 bytes"));
            EXPECT_EQ(model_store_is_fetched(row()), 1);
            /* Intact: nothing is fetched again (no archive is served now). */
            fs::remove(mirror_dir_ + "/rawdenoise-nind.zip");
            EXPECT_EQ(fetch(&error), 0) << error;
            fs::remove(models_ + "/rawdenoise-nind-linear.onnx");
        } else {
            EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
        }
        EXPECT_EQ(log.has_message("model: rawdenoise-nind/model_linear.onnx unpacked from rawdenoise-nind.zip does not "
                                  "match its SHA-256, deleted"),
                  c.error.find("SHA-256") != std::string::npos);
    }
}

TEST_F(ModelStore, ExternalWeightsComeFirst)
{
    std::string model = "model part", data = "the weights of the model";
    std::string model_digest = sha256_of(model), data_digest = sha256_of(data);
    row_ = MODEL_INFO{"two-files", "Two files", MODEL_KIND_DENOISE, "two.onnx", "https://models.example/two.onnx",
                      (int64_t)model.size(), model_digest.c_str(), "two.onnx.data",
                      "https://models.example/two.onnx.data", (int64_t)data.size(), data_digest.c_str(),
                      "Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0", NULL, 0, NULL};
    _model_store_set_catalogue(&row_, 1);
    std::string error;
    /* Weights missing: the model is not fetched either. */
    serve("two.onnx", model);
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(error, "the file at that address could not be read");
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
    /* Weights there, model broken: the weights stay. */
    serve("two.onnx.data", data);
    serve("two.onnx", "model parX");
    EXPECT_EQ(fetch(&error), -1);
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{"two.onnx.data"});
    EXPECT_EQ(model_store_is_fetched(row()), 0);
    serve("two.onnx", model);
    ASSERT_EQ(fetch(&error), 0) << error;
    EXPECT_EQ(model_store_is_fetched(row()), 1);
    /* Weights of the wrong size: not fetched. */
    ASSERT_TRUE(test_write_file(models_ + "/two.onnx.data", "short"));
    EXPECT_EQ(model_store_is_fetched(row()), 0);
    ASSERT_TRUE(test_write_file(models_ + "/two.onnx.data", data));
    EXPECT_EQ(model_store_delete(row()), 0);
    EXPECT_EQ(test_list_dir(models_), std::vector<std::string>{});
    EXPECT_EQ(model_store_delete(row()), 0);
    EXPECT_EQ(model_store_delete(NULL), -1);
}

TEST_F(ModelStore, DigestCheckedOncePerProcess)
{
    catalogue_of("model.onnx", "0123456789");
    serve("model.onnx", bytes_);
    char path[4096], error[256];
    EXPECT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), -1);
    EXPECT_STREQ(error, "the model is not here yet");
    std::string text;
    ASSERT_EQ(fetch(&text), 0) << text;
    /* Damaged after the fetch: this process already checked it. */
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", "0123456780"));
    EXPECT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), 0);
    EXPECT_STREQ(error, "");
    /* As a later process: the file is hashed, and refused. */
    _model_store_set_catalogue(&row_, 1);
    EXPECT_EQ(model_store_is_fetched(row()), 1);
    LogCapture log;
    EXPECT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), -1);
    EXPECT_STREQ(error, "the model file is damaged; fetch it again");
    EXPECT_TRUE(log.has_message("model: Test model in the cache does not match its SHA-256"));
    /* An intact file in a later process passes and is not hashed again. */
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", bytes_));
    EXPECT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), 0);
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", "0123456780"));
    EXPECT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), 0);
    char small[16];
    EXPECT_EQ(model_store_checked_path(row(), small, sizeof small, error, sizeof error), -1);
    EXPECT_STREQ(error, "the model is not here yet");
    EXPECT_EQ(model_store_checked_path(NULL, path, sizeof path, error, sizeof error), -1);
    EXPECT_EQ(model_store_fetch(NULL, NULL, NULL, error, sizeof error), -1);
    EXPECT_STREQ(error, "no model");
}

/* A file of the right size with other bytes is damaged, and said to be;
 * the digest of a large file is not computed again each time it is asked
 * about while the file stays as it was (the Models window asks at every
 * show), and is once the file changes: renamed in, or rewritten in place
 * with the same size. */
TEST_F(ModelStore, ADamagedFileIsToldAndHashedOncePerChange)
{
    catalogue_of("model.onnx", "0123456789");
    EXPECT_EQ(model_store_state(row()), MODEL_STORE_ABSENT);
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", "0123456780"));
    struct Margin {
        ~Margin() { _model_store_set_stamp_margin(-1); }
    } usual_margin_again;
    _model_store_set_stamp_margin(0); /* the file was just written: trust its stamp at once */
    LogCapture log;
    EXPECT_EQ(model_store_state(row()), MODEL_STORE_DAMAGED);
    EXPECT_TRUE(log.has_message("model: Test model in the cache does not match its SHA-256")) << log.text();
    log.clear();
    EXPECT_EQ(model_store_state(row()), MODEL_STORE_DAMAGED);
    char path[4096], error[256];
    EXPECT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), -1);
    EXPECT_STREQ(error, "the model file is damaged; fetch it again");
    EXPECT_EQ(log.text().find("SHA-256"), std::string::npos) << "hashed again: " << log.text();

    /* put back whole under its name, as a fetch does: a new file, checked */
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx.new", bytes_));
    ASSERT_EQ(rename((models_ + "/model.onnx.new").c_str(), (models_ + "/model.onnx").c_str()), 0);
    EXPECT_EQ(model_store_state(row()), MODEL_STORE_HERE);
    ASSERT_EQ(model_store_checked_path(row(), path, sizeof path, error, sizeof error), 0) << error;

    /* put back whole in place, as cp does: the same file, of the same size,
     * told apart from the damaged one only by its change time (in a later
     * process, which has not checked it yet) */
    _model_store_set_catalogue(&row_, 1);
    const std::string file = models_ + "/model.onnx";
    ASSERT_TRUE(test_write_file(file, "0123456780"));
    EXPECT_EQ(model_store_state(row()), MODEL_STORE_DAMAGED);
    struct stat damaged_st, whole_st;
    ASSERT_EQ(stat(file.c_str(), &damaged_st), 0);
    ASSERT_TRUE(test_wait_past_change_time(file));
    ASSERT_TRUE(test_write_file(file, bytes_)); /* truncated and written: the same inode */
    ASSERT_EQ(stat(file.c_str(), &whole_st), 0);
    ASSERT_EQ(whole_st.st_ino, damaged_st.st_ino);
    ASSERT_EQ(whole_st.st_size, damaged_st.st_size);
    EXPECT_EQ(model_store_state(row()), MODEL_STORE_HERE);
    _model_store_set_stamp_margin(-1);

    /* with the usual margin, a file changed just now is hashed every time */
    _model_store_set_catalogue(&row_, 1);
    ASSERT_TRUE(test_write_file(models_ + "/model.onnx", "0123456780"));
    for (int i = 0; i < 2; i++) {
        log.clear();
        EXPECT_EQ(model_store_state(row()), MODEL_STORE_DAMAGED);
        EXPECT_TRUE(log.has_message("model: Test model in the cache does not match its SHA-256")) << i;
    }
}

TEST_F(ModelStore, OpensTheCheckedModel)
{
    FakeOrt fake = fake_ort("card");
    use_runtime(fake.path);
    catalogue_of("model.fake", "fake:1:1");
    char error[256];
    EXPECT_EQ(model_store_open(row(), 1, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "the model is not here yet");
    ASSERT_TRUE(test_write_file(models_ + "/model.fake", bytes_));
    MODEL_SESSION *s = model_store_open(row(), 0, error, sizeof error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_STREQ(model_session_device(s), "processor");
    model_session_free(&s);
    s = model_store_open_card(row(), error, sizeof error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_STREQ(model_session_device(s), "MIGraphX, AMD");
    model_session_free(&s);
}
