/* Region masks: the kinds and their roles, the request list and its
 * requester, the mask files (layout, rounding, refusals, names), the
 * eight-entry memory cache, the model input, and masks computed by stand-in
 * models on the real ONNX Runtime, from one thread and from several. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "export/export.h"
#include "model/model.h"
#include "model_test_util.h"
#include "pipe/pipe_image.h"
#include "q_sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

/* The requests the module made, in order. */
struct Asked {
    // Paths are copied into std::string, so a record stays valid after the pointer handed to the
    // callback is gone. The int is the role, not the region kind.
    std::vector<std::pair<std::string, int>> calls;
};

// The context must be the Asked that was given to model_mask_set_requester. The vector is not
// locked, so this callback suits tests that ask from one thread.
void count_request(const char *path, int role, void *context)
{
    static_cast<Asked *>(context)->calls.emplace_back(path, role);
}

// Counts without looking at path or role. The atomic lets the two reader threads of
// WorkersComputeAndReadAtOnce call it at the same time.
void count_request_atomic(const char *, int, void *context)
{
    static_cast<std::atomic<int> *>(context)->fetch_add(1);
}

// Gives lowercase or uppercase hex exactly as sha256_hex writes it, and an empty string when the
// file cannot be hashed. catalogue() uses it to give a fixture's row the digest of the copy on
// disk.
std::string sha256_of_file(const std::string &path)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    if (sha256_file(path.c_str(), digest) != 0) return "";
    sha256_hex(digest, hex);
    return hex;
}

// Shifts instead of copying memory, so the byte order does not depend on the host: 1024 (0x400)
// gives 00 04 00 00. The string is built with a fixed length of 4, which keeps the zero bytes.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i) & 0xff);
    return s;
}

/* A mask file's bytes. */
std::string mask_bytes(uint32_t width, uint32_t height, const std::string &pixels)
{
    // The header is 8 + 4 + 4 = 16 bytes, the offset the later size and pixel checks use. The
    // pixel string is not checked against width x height, which lets a test build a file that is
    // too short or too long.
    return "VELTMSK1" + le32(width) + le32(height) + pixels;
}

/* Writes a width x height photograph (16-bit TIFF) whose linear pixels
 * come from colour(x, y, rgb). */
bool write_photo(const std::string &path, uint32_t width, uint32_t height,
                 const std::function<void(uint32_t, uint32_t, float *)> &colour)
{
    PIPE_IMAGE *img = pipe_image_new(width, height);
    if (!img) return false;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) colour(x, y, img->rgb + ((size_t)y * width + x) * 3);
    // The result is kept until the image has been freed, so the image is released whether or not
    // the write succeeds.
    int rc = write_tiff(img, path.c_str(), 16, 0, 0, NULL, NULL);
    pipe_image_free(&img);
    return rc == 0;
}

/* Left half white, right half black. */
bool write_halves(const std::string &path, uint32_t width, uint32_t height)
{
    // The division is integral, so with an odd width the middle column is black: for width 5,
    // columns 0 and 1 are white and 2 to 4 black.
    return write_photo(path, width, height, [width](uint32_t x, uint32_t, float *p) {
        p[0] = p[1] = p[2] = x < width / 2 ? 1.0f : 0.0f;
    });
}

// Gives each test an empty mask directory and a freshly started mask module, and holds the storage
// that the test catalogue's rows point into. Tests that run a model use the derived
// MasksOnTheRuntime.
class Masks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        char path[4096];
        ASSERT_EQ(cache_path(path, sizeof path, "masks"), 0);
        masks_ = fs::path(path).parent_path().string();
        // Masks left by an earlier test would upset the checks that count the files in this
        // directory or expect a missing mask. They are removed before model_mask_init starts the
        // module.
        fs::remove_all(masks_);
        ASSERT_EQ(cache_path(path, sizeof path, "masks"), 0);
        ASSERT_EQ(cache_path(path, sizeof path, "models"), 0);
        models_ = fs::path(path).parent_path().string();
        photos_ = test_make_dir("photos");
        ASSERT_EQ(model_mask_init(), 0);
    }
    void TearDown() override
    {
        model_mask_shutdown();
        // The rows hold pointers into names_ and digests_, which die with the fixture, so the
        // catalogue is withdrawn here while they still exist.
        _model_store_set_catalogue(NULL, 0);
    }

    // Writes plain text, not an image. That is enough for tests that name, stat or queue a
    // photograph; those that compute a mask use write_photo. An existing file is left alone,
    // because a new modification time would change the name of its mask.
    std::string photo(const std::string &name)
    {
        std::string path = photos_ + "/" + name;
        if (!test_exists(path)) {
            EXPECT_TRUE(test_write_file(path, "photograph " + name));
        }
        return path;
    }
    // The answer holds for the photograph's file as it is now. After the file's time changes, the
    // same call gives another name, so a test that touches the photograph must ask again.
    std::string file_of(const std::string &photo_path, int role)
    {
        char out[MODEL_MASK_PATH_SIZE];
        EXPECT_EQ(mask_cache_path(photo_path.c_str(), role, out), 0);
        return out;
    }
    /* A two-row catalogue (subject, sky) whose files are the fixtures given
     * ("" for a row whose file is not fetched). */
    void catalogue(const std::string &subject, const std::string &sky)
    {
        const std::string fixtures[2] = {subject, sky};
        for (int i = 0; i < 2; i++) {
            // An unfetched row still needs a name, so it gets one that no fixture is copied to,
            // such as absent-0.onnx. Its size of 1234 and empty digest then describe no file on
            // disk.
            names_[i] = fixtures[i].empty() ? "absent-" + std::to_string(i) + ".onnx" : fixtures[i];
            digests_[i] = "";
            int64_t size = 1234;
            if (!fixtures[i].empty()) {
                std::string bytes = test_read_file(onnx_fixture(fixtures[i]));
                EXPECT_FALSE(bytes.empty()) << fixtures[i];
                EXPECT_TRUE(test_write_file(models_ + "/" + names_[i], bytes));
                // Size and digest are taken from the fixture itself, so the row agrees with the
                // file just written to the models directory.
                size = (int64_t)bytes.size();
                digests_[i] = sha256_of_file(models_ + "/" + names_[i]);
            }
            // The index doubles as the role: row 0 serves the subject, row 1 the sky. The c_str()
            // pointers lead into members, not locals, so they outlive this call; a second call
            // rewrites the strings and then sets the rows again.
            rows_[i] = MODEL_INFO{i == 0 ? "test-subject" : "test-sky", i == 0 ? "Test subject" : "Test sky",
                                  i, names_[i].c_str(), "https://models.example/m.onnx", size, digests_[i].c_str(),
                                  NULL, NULL, 0, NULL, "MIT", "https://opensource.org/license/mit", NULL, 0, NULL};
        }
        _model_store_set_catalogue(rows_, 2);
    }
    // The buffer starts as "unset", so a test that expects an empty error after success also
    // proves that the module cleared the text.
    int compute(const std::string &path, int role, std::string *error)
    {
        char text[256] = "unset";
        int rc = model_mask_compute(path.c_str(), role, text, sizeof text);
        *error = text;
        return rc;
    }
    // Takes a region kind (3, 4 or 5), not a role. An empty vector means there was no mask, and in
    // that case the call may also have queued a request. The buffer returned by the module belongs
    // to the caller, so it is copied and freed here.
    std::vector<float> get(const std::string &path, int kind, uint32_t *w, uint32_t *h)
    {
        *w = *h = 0;
        float *mask = model_mask_get_or_queue(path.c_str(), kind, w, h, NULL);
        std::vector<float> out;
        if (mask) out.assign(mask, mask + (size_t)*w * *h);
        free(mask);
        return out;
    }

    std::string masks_, models_, photos_;
    std::string names_[2], digests_[2];
    MODEL_INFO rows_[2];
};

// ---- roles and requests ----

TEST_F(Masks, RegionKindsMapToRoles)
{
    // Kinds 3 and 5, subject and background, share role 0; kind 4, the sky, has role 1. The other
    // rows, including the values just outside the range, must give -1.
    const struct {
        int kind, role;
    } rows[] = {{3, 0}, {5, 0}, {4, 1}, {0, -1}, {1, -1}, {2, -1}, {6, -1}, {-1, -1}};
    for (const auto &r : rows) EXPECT_EQ(model_mask_model_of(r.kind), r.role) << r.kind;
}

TEST_F(Masks, SubjectAndBackgroundShareOneRequest)
{
    Asked asked;
    model_mask_set_requester(count_request, &asked);
    std::string p = photo("a.tif");
    uint32_t w = 7, h = 7;
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 3, &w, &h, NULL), nullptr);
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 5, &w, &h, NULL), nullptr);
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 3, &w, &h, NULL), nullptr);
    // Three calls with kinds 3, 5 and 3 make one request, because requests are matched by
    // photograph and role, and both kinds map to role 0.
    ASSERT_EQ(asked.calls.size(), 1u);
    EXPECT_EQ(asked.calls[0], std::make_pair(p, 0));
    /* the sky is a request of its own; a kind without a model asks nothing */
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 4, &w, &h, NULL), nullptr);
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 2, &w, &h, NULL), nullptr);
    ASSERT_EQ(asked.calls.size(), 2u);
    EXPECT_EQ(asked.calls[1], std::make_pair(p, 1));
    /* once the list is cleared they are asked for again */
    model_mask_clear_requests();
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 5, &w, &h, NULL), nullptr);
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 4, &w, &h, NULL), nullptr);
    EXPECT_EQ(asked.calls.size(), 4u);
    /* without a requester nothing is asked; before init nothing at all */
    model_mask_set_requester(NULL, NULL);
    // The list is emptied first. Otherwise the silence that follows could come from a request
    // still held rather than from the missing requester.
    model_mask_clear_requests();
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 3, &w, &h, NULL), nullptr);
    model_mask_set_requester(count_request, &asked);
    model_mask_shutdown();
    EXPECT_EQ(model_mask_get_or_queue(p.c_str(), 3, &w, &h, NULL), nullptr);
    EXPECT_EQ(asked.calls.size(), 4u);
}

// Tells a list that overwrites slot zero when full from one that wraps round. Photographs p[0] to
// p[7] fill eight slots and p[8] replaces p[0].
TEST_F(Masks, NinthRequestTakesSlotZero)
{
    Asked asked;
    model_mask_set_requester(count_request, &asked);
    std::vector<std::string> p;
    for (int i = 1; i <= 9; i++) p.push_back(photo("p" + std::to_string(i) + ".tif"));
    uint32_t w, h;
    for (const auto &path : p) model_mask_get_or_queue(path.c_str(), 3, &w, &h, NULL);
    EXPECT_EQ(asked.calls.size(), 9u);
    /* the second request is still held, the first was overwritten by the ninth */
    model_mask_get_or_queue(p[1].c_str(), 3, &w, &h, NULL);
    EXPECT_EQ(asked.calls.size(), 9u);
    // p[0] is no longer held, so it is asked for again, and since the list is still full it goes
    // into slot zero over p[8].
    model_mask_get_or_queue(p[0].c_str(), 3, &w, &h, NULL);
    EXPECT_EQ(asked.calls.size(), 10u);
    // Asking for p[8] again proves the rule: had p[0] gone into slot one instead, p[8] would still
    // be held and the count would stay at 10.
    model_mask_get_or_queue(p[8].c_str(), 3, &w, &h, NULL);
    EXPECT_EQ(asked.calls.size(), 11u);
    EXPECT_EQ(asked.calls.back(), std::make_pair(p[8], 0));
}

// ---- mask files ----

TEST_F(Masks, FileNameFollowsThePhotographsFile)
{
    std::string p = photo("touch.tif");
    std::string first = file_of(p, 0);
    EXPECT_EQ(fs::path(first).parent_path().string(), masks_);
    std::string name = fs::path(first).filename().string();
    ASSERT_EQ(name.size(), 64u + 5u);
    EXPECT_EQ(name.substr(64), ".mask");
    // The first character outside the lowercase hex digits is the dot at index 64, so all 64
    // before it are hex digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_NE(file_of(p, 1), first); /* another role, another model */
    EXPECT_EQ(file_of(p, 0), first);

    ASSERT_TRUE(test_write_file(first, mask_bytes(1, 1, "\x80")));
    EXPECT_EQ(model_mask_cached(p.c_str(), 0), 1);
    // Sets access and modification time to a fixed second without touching the contents, so the
    // new mask name can come only from the file's time.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    std::string touched = file_of(p, 0);
    EXPECT_NE(touched, first);
    EXPECT_TRUE(test_exists(first)); /* the old file stays */
    EXPECT_EQ(model_mask_cached(p.c_str(), 0), 0);

    char out[MODEL_MASK_PATH_SIZE];
    // Naming a file needs just a model for the role. model_mask_compute refuses the same role 2,
    // as RefusalsSayWhy shows.
    EXPECT_EQ(mask_cache_path(p.c_str(), 2, out), 0) << "the noise model's row serves role 2";
    EXPECT_EQ(mask_cache_path(p.c_str(), 7, out), -1);
    EXPECT_EQ(mask_cache_path("", 0, out), -1);
    EXPECT_EQ(mask_cache_path(std::string(5000, 'a').c_str(), 0, out), -1);
}

TEST_F(Masks, FilesAreReadOnlyWhenWhole)
{
    std::string p = photo("file.tif");
    const std::string file = file_of(p, 1);
    // Pixel strings that begin with a zero byte are given an explicit length, since a plain
    // literal would end there. "\xff" and "extra" are separate literals because the e would
    // otherwise be read as another hex digit of the escape. The 4097 row has all its pixels, so
    // its width alone is what gets it refused.
    const struct {
        const char *what;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"three by two", mask_bytes(3, 2, std::string("\x00\x33\x66\x99\xcc\xff", 6)), true},
        {"bytes after the pixels", mask_bytes(3, 2, std::string("\x00\x33\x66\x99\xcc\xff" "extra", 11)), true},
        {"one pixel short", mask_bytes(3, 2, std::string("\x00\x33\x66\x99\xcc", 5)), false},
        {"height 0", mask_bytes(3, 0, ""), false},
        {"width 4097", mask_bytes(4097, 1, std::string(4097, '\x10')), false},
        {"another magic", "VELTMSK2" + le32(3) + le32(2) + std::string(6, '\x10'), false},
        {"header only", "VELTMSK1" + le32(3), false},
    };
    Asked asked;
    model_mask_set_requester(count_request, &asked);
    for (const auto &r : rows) {
        // Restarting empties the memory cache and the request list. Without it the first valid
        // mask would answer from memory for the rows after it, and a second request for the same
        // photograph would not reach the requester.
        model_mask_shutdown();
        ASSERT_EQ(model_mask_init(), 0);
        model_mask_set_requester(count_request, &asked);
        ASSERT_TRUE(test_write_file(file, r.bytes));
        EXPECT_EQ(model_mask_cached(p.c_str(), 1), r.valid ? 1 : 0) << r.what;
        uint32_t w, h;
        size_t before = asked.calls.size();
        std::vector<float> mask = get(p, 4, &w, &h);
        if (r.valid) {
            ASSERT_EQ(mask.size(), 6u) << r.what;
            EXPECT_EQ(w, 3u);
            EXPECT_EQ(h, 2u);
            // The pixels step by 0x33 = 51, so entry i is i / 5: byte 0x66 is 102 / 255 = 0.4.
            for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(mask[i], (float)(i * 0x33) / 255.0f) << r.what;
            EXPECT_EQ(asked.calls.size(), before) << r.what;
        } else {
            EXPECT_TRUE(mask.empty()) << r.what;
            EXPECT_EQ(asked.calls.size(), before + 1) << r.what << ": a foreign file is a missing mask";
        }
    }
    /* once in memory, the mask no longer needs its file */
    ASSERT_TRUE(test_write_file(file, rows[0].bytes));
    uint32_t w, h;
    // The last row was refused, so memory holds no mask yet. This read loads the file, and the
    // checks after the removal can be answered from memory alone.
    EXPECT_EQ(get(p, 4, &w, &h).size(), 6u);
    fs::remove(file);
    EXPECT_EQ(model_mask_cached(p.c_str(), 1), 1);
    EXPECT_EQ(get(p, 4, &w, &h).size(), 6u);
    EXPECT_EQ(model_mask_cached(p.c_str(), 0), 0);
    model_mask_shutdown();
    EXPECT_EQ(model_mask_cached(p.c_str(), 1), 0) << "before init";
}

TEST_F(Masks, NinthMaskEvictsTheLeastRecentlyUsed)
{
    std::vector<std::string> p, files;
    for (int i = 0; i < 9; i++) {
        p.push_back(photo("lru" + std::to_string(i) + ".tif"));
        files.push_back(file_of(p[i], 0));
        // The pixel is 10 + i, so the value read back tells which photograph's mask it is.
        ASSERT_TRUE(test_write_file(files[i], mask_bytes(1, 1, std::string(1, (char)(10 + i)))));
    }
    uint32_t w, h;
    for (int i = 0; i < 8; i++) ASSERT_EQ(get(p[i], 3, &w, &h).size(), 1u);
    // Kind 5 reads the same role 0 mask as kind 3 and refreshes its place, which leaves p[1] as
    // the oldest entry.
    ASSERT_EQ(get(p[0], 5, &w, &h).size(), 1u); /* the first is used again */
    ASSERT_EQ(get(p[8], 3, &w, &h).size(), 1u);  /* the ninth takes the second's place */
    // With the files gone, model_mask_cached can say yes only for masks in memory. p[1] is then
    // the one missing.
    for (const auto &f : files) fs::remove(f);
    for (int i = 0; i < 9; i++) EXPECT_EQ(model_mask_cached(p[i].c_str(), 0), i == 1 ? 0 : 1) << i;
    std::vector<float> first = get(p[0], 3, &w, &h);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FLOAT_EQ(first[0], 10.0f / 255.0f);
}

// ---- the model input ----

TEST_F(Masks, ModelInputAveragesTheCellsItCovers)
{
    /* a 4 x 2 image: red is the column, green the row, blue 1 */
    PIPE_IMAGE *img = pipe_image_new(4, 2);
    ASSERT_TRUE(img);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 4; x++) {
            float *q = img->rgb + (y * 4 + x) * 3;
            q[0] = (float)x;
            q[1] = (float)y;
            q[2] = 1.0f;
        }
    /* N = 2: columns 0-1 and 2-3, rows 0 and 1 */
    std::vector<float> out(3 * 2 * 2, -9.0f);
    // The output is planar: four red values, then four green, then four blue. Red averages columns
    // 0 and 1 to 0.5 and columns 2 and 3 to 2.5. A cell left unwritten would show as -9.
    mask_make_input(img, 2, NULL, NULL, out.data());
    EXPECT_EQ(out, (std::vector<float>{0.5f, 2.5f, 0.5f, 2.5f, 0, 0, 1, 1, 1, 1, 1, 1}));
    /* N = 3 enlarges the rows: rows 0, 0, 1; columns 0, 1, 2-3 */
    out.assign(3 * 3 * 3, -9.0f);
    // Four columns over three cells do not divide evenly: the first two cells take one column each
    // and the last averages 2 and 3 to 2.5. Two rows over three cells repeat row 0.
    mask_make_input(img, 3, NULL, NULL, out.data());
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9),
              (std::vector<float>{0, 1, 2.5f, 0, 1, 2.5f, 0, 1, 2.5f}));
    EXPECT_EQ(std::vector<float>(out.begin() + 9, out.begin() + 18),
              (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 1}));
    /* with the triples: (v - mean) / deviation */
    const float mean[3] = {0.5f, 0.25f, 1.0f}, deviation[3] = {2.0f, 0.5f, 4.0f};
    out.assign(3 * 2 * 2, -9.0f);
    // For the right-hand cells of the lower row, red is (2.5 - 0.5) / 2 = 1 and green (1 - 0.25) /
    // 0.5 = 1.5. Blue equals its mean, so it is 0 throughout.
    mask_make_input(img, 2, mean, deviation, out.data());
    EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f, -0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 0, 0}));
    pipe_image_free(&img);
}

// ---- computing masks ----

TEST_F(Masks, RefusalsSayWhy)
{
    std::string p = photos_ + "/halves.tif";
    // A real photograph is written so that the refusals below come from the role, the catalogue or
    // the module's state, not from an unreadable picture.
    ASSERT_TRUE(write_halves(p, 64, 48));
    std::string error;
    const struct {
        int role;
        const char *text;
    } kinds[] = {{2, "no mask of that kind"}, {-1, "no mask of that kind"}, {5, "no mask of that kind"}};
    for (const auto &k : kinds) {
        EXPECT_EQ(compute(p, k.role, &error), -1);
        EXPECT_EQ(error, k.text) << k.role;
    }
    catalogue("", "");
    EXPECT_EQ(compute(p, 0, &error), -1);
    EXPECT_EQ(error, "Test subject is not fetched: View > Models...");
    // With a row for the role, the text names the model by its title; with none, it falls back to
    // "the model".
    _model_store_set_catalogue(rows_, 1); /* no row serves the sky */
    EXPECT_EQ(compute(p, 1, &error), -1);
    EXPECT_EQ(error, "the model is not fetched: View > Models...");
    model_mask_shutdown();
    EXPECT_EQ(compute(p, 0, &error), -1);
    EXPECT_EQ(error, "no mask of that kind") << "before init";
}

// Adds the real ONNX Runtime to the fixture. Where the library is absent the tests are skipped,
// not failed; GoogleTest still runs TearDown after a skip in SetUp, so the mask module is shut
// down either way.
class MasksOnTheRuntime : public Masks {
protected:
    void SetUp() override
    {
        Masks::SetUp();
        if (real_ort_library().empty()) GTEST_SKIP() << "ONNX Runtime is not in .deps; scripts/setup fetches it";
        use_runtime(real_ort_library());
    }
    void TearDown() override
    {
        // The mask module is shut down before the runtime that its models run on is reset.
        Masks::TearDown();
        _model_runtime_reset();
    }
};

/* The stand-in models see the photograph encoded and normalised: white
 * gives the channel sum 7.3175, black -5.9580. */
const double WHITE_SUM = (1 - 0.485) / 0.229 + (1 - 0.456) / 0.224 + (1 - 0.406) / 0.225;
// A black pixel is 0 in each channel, so what remains is minus mean / deviation: -2.118 - 2.036 -
// 1.804 = -5.958.
const double BLACK_SUM = -0.485 / 0.229 - 0.456 / 0.224 - 0.406 / 0.225;

TEST_F(MasksOnTheRuntime, SubjectUsesTheLastOutputThroughTheSigmoid)
{
    catalogue("mask_subject.onnx", "");
    std::string p = photos_ + "/subject.tif";
    ASSERT_TRUE(write_halves(p, 200, 100));
    std::string error;
    // Must exist before the compute call, whose log line it is to catch.
    LogCapture log;
    ASSERT_EQ(compute(p, 0, &error), 0) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(log.has_message("masks: Test subject for " + p)) << log.text();
    uint32_t w, h;
    std::vector<float> mask = get(p, 5, &w, &h);
    ASSERT_EQ(w, 1024u) << "the model's size, not the photograph's";
    ASSERT_EQ(h, 1024u);
    // The sigmoid turns 7.3175 into about 0.9993 and -5.9580 into about 0.0026. As file bytes
    // these are 254.83 and 0.66, rounded to 255 and 1.
    const double white = 1.0 / (1.0 + exp(-WHITE_SUM)), black = 1.0 / (1.0 + exp(-BLACK_SUM));
    for (uint32_t y : {0u, 500u, 1023u}) {
        EXPECT_NEAR(mask[(size_t)y * w + 10], white, 1e-4) << y;
        // Columns 10 and 1013 lie equally far from the two sides and well away from the edge at
        // 512, where a cell could mix white and black.
        EXPECT_NEAR(mask[(size_t)y * w + 1013], black, 1e-4) << y;
    }
    /* the subject and background regions share it; the file holds its bytes */
    EXPECT_EQ(model_mask_cached(p.c_str(), 0), 1);
    std::string bytes = test_read_file(file_of(p, 0));
    ASSERT_EQ(bytes.size(), 16u + 1024u * 1024u);
    EXPECT_EQ(bytes.substr(0, 16), mask_bytes(1024, 1024, ""));
    // Offset 16 + 10 is row 0, column 10: pixels follow the 16-byte header row by row.
    EXPECT_EQ((unsigned char)bytes[16 + 10], (unsigned)lround(white * 255));
    EXPECT_EQ((unsigned char)bytes[16 + 1013], (unsigned)lround(black * 255));
}

TEST_F(MasksOnTheRuntime, SkyUsesOutputZeroAsItIs)
{
    catalogue("", "mask_sky.onnx");
    std::string p = photos_ + "/sky.tif";
    /* upright: the top rows white */
    ASSERT_TRUE(write_photo(p, 90, 120, [](uint32_t, uint32_t y, float *q) { q[0] = q[1] = q[2] = y < 60 ? 1.0f : 0.0f; }));
    std::string error;
    ASSERT_EQ(compute(p, 1, &error), 0) << error;
    uint32_t w, h;
    std::vector<float> mask = get(p, 4, &w, &h);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 320u);
    // Row 5 lies in the white part and row 300 in the black, as the photograph's edge at row 60 of
    // 120 falls at row 160 of 320. The values are about 0.866 and 0.202; a sigmoid on top would
    // turn the first into about 0.70.
    EXPECT_NEAR(mask[5 * 320 + 100], 0.05 * WHITE_SUM + 0.5, 1e-4);
    EXPECT_NEAR(mask[300 * 320 + 100], 0.05 * BLACK_SUM + 0.5, 1e-4);
    EXPECT_TRUE(get(p, 3, &w, &h).empty()) << "no subject mask was made";
}

TEST_F(MasksOnTheRuntime, FileBytesRoundHalfUp)
{
    catalogue("", "mask_values.onnx");
    std::string p = photos_ + "/values.tif";
    ASSERT_TRUE(write_halves(p, 40, 30));
    std::string error;
    ASSERT_EQ(compute(p, 1, &error), 0) << error;
    /* x 255: -63.75, just under 0.5, just over 0.5, just over 1.5, 127.5,
     * just under 254.5, 255, 446.25 */
    EXPECT_EQ(test_read_file(file_of(p, 1)),
              mask_bytes(4, 2, std::string("\x00\x00\x01\x02\x80\xfe\xff\xff", 8)));
    EXPECT_EQ(test_list_dir(masks_).size(), 1u) << "no temporary file is left";
    /* memory keeps the model's own values; the file gives them back as bytes */
    uint32_t w, h;
    std::vector<float> mask = get(p, 4, &w, &h);
    ASSERT_EQ(mask.size(), 8u);
    EXPECT_FLOAT_EQ(mask[7], 1.75f);
    // Drops the copy in memory, so the next get has to read the file. There 127.5 has become 128,
    // and 1.75 has been clamped to 255, which reads back as 1.
    model_mask_shutdown();
    ASSERT_EQ(model_mask_init(), 0);
    mask = get(p, 4, &w, &h);
    ASSERT_EQ(mask.size(), 8u);
    EXPECT_FLOAT_EQ(mask[4], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(mask[7], 1.0f);
}

TEST_F(MasksOnTheRuntime, FailuresPassTheirTextsOn)
{
    std::string p = photos_ + "/fail.tif";
    ASSERT_TRUE(write_halves(p, 40, 30));
    std::string error;
    catalogue("", "mask_flat.onnx");
    EXPECT_EQ(compute(p, 1, &error), -1);
    EXPECT_EQ(error, "the model gave a mask of an unexpected shape");
    EXPECT_EQ(model_mask_cached(p.c_str(), 1), 0);
    // A refused output must leave nothing behind, neither a mask nor a temporary file.
    EXPECT_TRUE(test_list_dir(masks_).empty());
    model_mask_shutdown();
    ASSERT_EQ(model_mask_init(), 0);

    catalogue("mask_sky.onnx", ""); /* a 320 model where 1024 is given */
    EXPECT_EQ(compute(p, 0, &error), -1);
    // The wording after the colon comes from outside the mask module, so the test checks just that
    // some detail was passed on.
    EXPECT_NE(error.find(": "), std::string::npos) << error;
    EXPECT_NE(error, "");

    EXPECT_EQ(compute(photos_ + "/missing.tif", 0, &error), -1);
    // rfind with position 0 tests for a prefix: the text starts with the photograph's file name,
    // without its directory.
    EXPECT_EQ(error.rfind("missing.tif: ", 0), 0u) << error;
}

TEST_F(MasksOnTheRuntime, WorkersComputeAndReadAtOnce)
{
    catalogue("", "mask_sky.onnx");
    std::vector<std::string> p;
    for (int i = 0; i < 3; i++) {
        p.push_back(photos_ + "/t" + std::to_string(i) + ".tif");
        // The three photographs differ in width and brightness (0, 0.2 and 0.4).
        ASSERT_TRUE(write_photo(p[i], 30 + i, 20, [i](uint32_t, uint32_t, float *q) { q[0] = q[1] = q[2] = 0.2f * i; }));
    }
    std::atomic<int> asked{0};
    model_mask_set_requester(count_request_atomic, &asked);
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    // Six threads over three photographs, so t and t + 3 compute the same mask and may write the
    // same file at once. Both calls must succeed.
    for (int t = 0; t < 6; t++)
        workers.emplace_back([&, t] {
            std::string error;
            if (compute(p[t % 3], 1, &error) != 0) failures++;
        });
    for (int t = 0; t < 2; t++)
        workers.emplace_back([&] {
            for (int k = 0; k < 50; k++) {
                uint32_t w, h;
                // Whether a mask is ready at this moment depends on timing, so the result is not
                // checked. The buffer is freed because it belongs to the caller, and free accepts
                // the null of a missing mask.
                free(model_mask_get_or_queue(p[k % 3].c_str(), 4, &w, &h, NULL));
                model_mask_cached(p[k % 3].c_str(), 1);
            }
        });
    // The checks below need all computing done: a mask still being written could show up as a
    // temporary file or be missing.
    for (auto &w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test_list_dir(masks_).size(), 3u) << "one file per photograph, no temporary ones";
    for (int i = 0; i < 3; i++) {
        uint32_t w, h;
        std::vector<float> mask = get(p[i], 4, &w, &h);
        ASSERT_EQ(mask.size(), 320u * 320u);
        // A whole file is the 16-byte header and one byte per pixel, 102416 bytes for 320 x 320.
        // Another size would mean that two writers got in each other's way.
        EXPECT_EQ(test_read_file(file_of(p[i], 1)).size(), 16u + 320u * 320u);
    }
}

} // namespace
