/* Cull analysis and grouping: the hash, signature and sharpness of
 * pictures written as PNG files, the real Canon CRW and a copy of it, eye
 * measures through stand-in face models, and the grouping rules on items
 * built by hand. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "cull/cull.h"
#include "model/model.h"
#include "model_fixtures.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "test_support.h"

namespace {

/* Writes a w x h PNG whose pixel (x, y) has the sRGB-encoded colour
 * colour(x, y) (0..1 each), as 8-bit values. */
std::string write_png(const std::string &name, int w, int h, const std::function<void(int, int, float *)> &colour)
{
    // A memory bitmap lives in ordinary RAM, so the pictures can be made without a display or a
    // graphics driver.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // This format lays the bytes out as R, G, B, A in memory on any machine, which lets the loop
    // below store channel k at p[k].
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    EXPECT_NE(b, nullptr);
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float c[3];
            colour(x, y, c);
            // Rows are found through the lock's pitch, not w * 4, because Allegro may pad rows or
            // store them bottom up with a negative pitch.
            unsigned char *p = (unsigned char *)lock->data + y * lock->pitch + x * 4;
            // Clamping comes before rounding so that a colour outside 0..1 cannot wrap in the
            // byte: 1.2 becomes 255, not 306 cut down to 50.
            for (int k = 0; k < 3; k++) p[k] = (unsigned char)lrintf(std::min(std::max(c[k], 0.0f), 1.0f) * 255.0f);
            p[3] = 255;
        }
    // The lock has to end before saving, as unlocking is what commits the written pixels to the
    // bitmap.
    al_unlock_bitmap(b);
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(al_save_bitmap(path.c_str(), b)) << path;
    al_destroy_bitmap(b);
    // The new-bitmap format is Allegro state that outlives this call; putting it back to ANY keeps
    // the fixed layout from reaching bitmaps created later on this thread.
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY);
    return path;
}

/* A grey picture of value(x, y). */
std::string write_grey(const std::string &name, int w, int h, const std::function<float(int, int)> &value)
{
    return write_png(name, w, h, [&](int x, int y, float *c) { c[0] = c[1] = c[2] = value(x, y); });
}

// What one call of cull_analyse left behind. rc starts at -2, a value the tests expect nowhere, so
// it cannot be taken for success (0) or failure (-1).
struct Analysis {
    int rc = -2;
    CULL_INFO info;
    std::string message;
};

// Runs cull_analyse on buffers filled with junk first, so that a result the call did not write
// shows up in the tests. It makes no gtest checks itself, which lets the worker threads call it
// too.
Analysis analyse(const std::string &path)
{
    Analysis a;
    // A success is expected to clear the text, and with "unset" in place an empty message proves
    // that it was cleared.
    char message[256] = "unset";
    // The pattern makes an unwritten field differ from a plausible 0 or -1. It also gives any
    // padding the same starting bytes in each result, which matters where whole CULL_INFO structs
    // are compared with memcmp.
    memset(&a.info, 0x5a, sizeof a.info);
    a.rc = cull_analyse(path.c_str(), &a.info, message, sizeof message);
    a.message = message;
    return a;
}

} // namespace

// Allegro is set up once for the suite, since the tests both write their pictures and read them
// back through it. The face models are dropped after each test, because one test installs its own.
class CullAnalyse : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        // The image addon registers the PNG reader and writer; without it al_save_bitmap in
        // write_png would fail.
        ASSERT_TRUE(al_init_image_addon());
    }
    void TearDown() override
    {
        model_face_shutdown();
        // Clearing the catalogue together with the loaded models keeps the fixture models of the
        // eyes test out of later tests, which expect faces_measured to be 0.
        _model_store_set_catalogue(NULL, 0);
    }
};

/* 144 x 96: hash blocks of 16 x 12 pixels, grid blocks of 9 x 6. */
TEST_F(CullAnalyse, HashBitsGoRowByRowFromTheHighest)
{
    // The picture divides into 9 x 8 blocks. Each block is compared with its right neighbour,
    // giving 8 bits a row and 64 in total, and a bit is set when the right one is strictly
    // brighter, so a flat picture gives 0. The pair at row r, column c lands on bit 63 - (8r + c).
    // A brightening top half fills rows 0 to 3, the upper 32 bits; the block at x >= 128, y >= 84
    // is the right side of pair (7, 7), bit 0.
    struct Case {
        const char *what;
        std::function<float(int, int)> value;
        uint64_t hash;
    } cases[] = {
        {"brightens to the right", [](int x, int) { return 0.1f + 0.8f * (float)x / 143.0f; }, ~0ull},
        {"darkens to the right", [](int x, int) { return 0.9f - 0.8f * (float)x / 143.0f; }, 0ull},
        {"flat", [](int, int) { return 0.5f; }, 0ull},
        {"top half brightens", [](int x, int y) { return y < 48 ? 0.1f + 0.8f * (float)x / 143.0f : 0.5f; },
         0xFFFFFFFF00000000ull},
        /* Only the last pair of the bottom row differs: bit 0. */
        {"bottom right block brighter", [](int x, int y) { return x >= 128 && y >= 84 ? 0.8f : 0.5f; }, 1ull},
        /* Only the first pair of the top row: bit 63. */
        {"top left block darker", [](int x, int y) { return x < 16 && y < 12 ? 0.2f : 0.5f; }, 1ull << 63},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case its own file, so no case can read the picture of the one
        // before.
        Analysis a = analyse(write_grey("hash" + std::to_string(n++) + ".png", 144, 96, c.value));
        ASSERT_EQ(a.rc, 0) << a.message;
        EXPECT_EQ(a.message, "");
        EXPECT_EQ(a.info.hash, c.hash);
    }
    // The upper 32 bits and bit 0 do not overlap, so the two hashes differ in 32 + 1 bits.
    EXPECT_EQ(cull_hash_distance(0xFFFFFFFF00000000ull, 1ull), 33);
    EXPECT_EQ(cull_hash_distance(5, 5), 0);
}

TEST_F(CullAnalyse, SignatureIsTheBrightnessMapLessItsMean)
{
    /* Black with one white grid block (row 3, column 5): the mean of the
     * means is 1/256, so that block is (1 - 1/256) x 255 = 254 (kept at
     * 127) and every other round(-255/256) = -1. */
    Analysis one = analyse(write_grey("sig-block.png", 144, 96, [](int x, int y) {
        return x >= 45 && x < 54 && y >= 18 && y < 24 ? 1.0f : 0.0f;
    }));
    ASSERT_EQ(one.rc, 0) << one.message;
    int others = 0;
    // The signature is stored row by row, 16 blocks to a row, so row 3, column 5 is entry 53. The
    // other 255 entries are counted and checked once, which gives one failure message instead of
    // hundreds.
    for (int i = 0; i < CULL_SIGNATURE_SIZE; i++)
        if (i != 3 * 16 + 5) others += one.info.signature[i] == -1;
    EXPECT_EQ(one.info.signature[3 * 16 + 5], 127);
    EXPECT_EQ(others, 255);

    Analysis flat = analyse(write_grey("sig-flat.png", 144, 96, [](int, int) { return 0.3f; }));
    ASSERT_EQ(flat.rc, 0);
    for (int i = 0; i < CULL_SIGNATURE_SIZE; i++) ASSERT_EQ(flat.info.signature[i], 0) << i;
    // The distance is the mean absolute difference of the entries. Against an all-zero signature
    // the white block adds 127 and the 255 others add 1 each: 382 / 256, about 1.49.
    EXPECT_FLOAT_EQ(cull_signature_distance(&one.info, &flat.info), (127.0f + 255.0f) / 256.0f);
    // A missing side counts as 255 apart, the largest difference two signed bytes can have (127
    // and -128), so it cannot look like a match.
    EXPECT_EQ(cull_signature_distance(&one.info, NULL), 255.0f);
    EXPECT_EQ(cull_signature_distance(NULL, &one.info), 255.0f);
}

TEST_F(CullAnalyse, SharpnessFromTheSharpestBlocks)
{
    /* A one-pixel checkerboard of 0 and 1: every interior pixel's
     * Laplacian is +-4, squared 16, so a block's mean is 16 and the
     * sharpness 16000. In the left half only, the 25 sharpest blocks are
     * still whole checkerboard blocks. */
    struct Case {
        const char *what;
        std::function<float(int, int)> value;
        float sharpness, tolerance;
    } cases[] = {
        {"flat", [](int, int) { return 0.4f; }, 0.0f, 0.0f},
        {"checkerboard", [](int x, int y) { return (float)((x + y) & 1); }, 16000.0f, 1.0f},
        {"checkerboard on the left half", [](int x, int y) { return x < 72 ? (float)((x + y) & 1) : 0.0f; },
         16000.0f, 1.0f},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Analysis a = analyse(write_grey("sharp" + std::to_string(n++) + ".png", 144, 96, c.value));
        ASSERT_EQ(a.rc, 0) << a.message;
        EXPECT_NEAR(a.info.sharpness, c.sharpness, c.tolerance);
    }
    /* Softer stripes (two pixels wide) score lower than one-pixel ones. */
    Analysis fine = analyse(write_grey("fine.png", 144, 96, [](int x, int) { return (float)(x & 1); }));
    Analysis coarse = analyse(write_grey("coarse.png", 144, 96, [](int x, int) { return (float)((x >> 1) & 1); }));
    // One-pixel stripes give a Laplacian of +-2, squared 4. In two-pixel stripes a pixel has one
    // equal and one different side neighbour, so it is +-1, squared 1. The ratio is about 4, and
    // asking for more than 2 leaves room for border effects.
    EXPECT_GT(fine.info.sharpness, 2.0f * coarse.info.sharpness);
    EXPECT_GT(coarse.info.sharpness, 0.0f);
}

TEST_F(CullAnalyse, PicturesThatCannotBeMeasured)
{
    // 48 pixels is the smallest side accepted. Each case puts just one side at 47, so both width
    // and height are shown to be checked.
    struct Case {
        const char *what;
        int w, h;
    } cases[] = {{"47 wide", 47, 100}, {"47 high", 100, 47}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Analysis a = analyse(write_grey(std::string(c.what) + ".png", c.w, c.h, [](int, int) { return 0.5f; }));
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.message, "could not be opened");
        // Even a failed call sets the openness to -1, "no eyes measured"; otherwise the junk
        // filled in by analyse would still be there.
        EXPECT_EQ(a.info.eye_openness, -1.0f);
    }
    Analysis ok = analyse(write_grey("48.png", 48, 48, [](int, int) { return 0.5f; }));
    EXPECT_EQ(ok.rc, 0) << ok.message;
    EXPECT_EQ(ok.info.eye_openness, -1.0f);
    // No face models are installed in this test, and the analysis still succeeds: the eye measure
    // is optional and reports itself as not done.
    EXPECT_EQ(ok.info.faces_measured, 0);

    /* The opener's own words for a file that is not there. */
    Analysis missing = analyse(test_home() + "/missing.png");
    EXPECT_EQ(missing.rc, -1);
    // rfind with position 0 is a prefix test. The file's name must come first, while the wording
    // after it is left to the opener.
    EXPECT_EQ(missing.message.rfind("missing.png: ", 0), 0u) << missing.message;
    CULL_INFO info;
    EXPECT_EQ(cull_analyse(NULL, &info, NULL, 0), -1);
    // This picture was written and analysed successfully above, so the failure can come only from
    // the NULL info. The message buffer may be absent in both calls.
    EXPECT_EQ(cull_analyse((test_home() + "/48.png").c_str(), NULL, NULL, 0), -1);
}

TEST_F(CullAnalyse, RealCrwAndItsCopyAreDuplicates)
{
    std::string crw = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    // The copy has another folder and a name with spaces, so equal results must come from the
    // contents and not from the path.
    std::string copy = test_make_dir("crw") + "/copy of it.crw";
    ASSERT_TRUE(test_write_file(copy, test_read_file(crw)));
    Analysis a = analyse(crw), b = analyse(copy);
    ASSERT_EQ(a.rc, 0) << a.message;
    ASSERT_EQ(b.rc, 0) << b.message;
    EXPECT_EQ(a.info.hash, b.info.hash);
    EXPECT_EQ(memcmp(a.info.signature, b.info.signature, sizeof a.info.signature), 0);
    EXPECT_GT(a.info.sharpness, 0.0f);
    EXPECT_EQ(a.info.faces_measured, 0);

    // Zeroed items have captured = 0, meaning no capture time. That rules out a burst and leaves
    // likeness as the one reason to group them.
    CULL_ITEM items[2] = {};
    items[0].id = 1;
    items[0].info = a.info;
    items[1].id = 2;
    items[1].info = b.info;
    // cull_group passes over items without this flag, so the pair would stay ungrouped if it were
    // not set.
    items[0].analysed = items[1].analysed = 1;
    CULL_GROUP *groups = NULL;
    size_t count = 9;
    ASSERT_EQ(cull_group(items, 2, &groups, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(groups[0].count, 2);
    EXPECT_EQ(groups[0].burst, 0u);
    EXPECT_EQ(items[0].group, 0);
    EXPECT_EQ(items[1].group, 0);
    // The group array belongs to the caller and is released with free.
    free(groups);
}

TEST_F(CullAnalyse, SeveralWorkersAtOnce)
{
    std::vector<std::string> paths;
    // The factor i + 1 gives each file a different slant of the pattern, so results mixed up
    // between threads would not match.
    for (int i = 0; i < 4; i++)
        paths.push_back(write_grey("worker" + std::to_string(i) + ".png", 160, 120,
                                   [i](int x, int y) { return (float)((x * (i + 1) + y) % 17) / 16.0f; }));
    // Analysing the files one after another first gives the reference for the threaded run.
    std::vector<Analysis> alone;
    for (const std::string &p : paths) alone.push_back(analyse(p));
    // The vector has its full size before any thread starts. Each thread then writes its own
    // element and nothing is reallocated under another thread.
    std::vector<Analysis> together(paths.size());
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the threads run; the
    // vectors can be shared by reference since they outlive the join.
    for (size_t i = 0; i < paths.size(); i++) threads.emplace_back([&, i] { together[i] = analyse(paths[i]); });
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < paths.size(); i++) {
        ASSERT_EQ(together[i].rc, 0);
        // The comparison covers the whole struct, padding included, and relies on the equal fill
        // done by analyse.
        EXPECT_EQ(memcmp(&together[i].info, &alone[i].info, sizeof(CULL_INFO)), 0) << i;
    }
}

TEST_F(CullAnalyse, EyesMeasuredWhenTheFaceModelsAreHere)
{
    /* The stand-in detector finds a face in a 32 x 32 cell whose blue is
     * high (its width 256 x red), the landmarks read the eyes' openness
     * from the green at its centre (tests/data/gen_onnx_fakes.py). */
    use_fixture_models({{"yunet-2023mar", "face_detector.onnx"}, {"mediapipe-face-landmarks", "face_landmarks.onnx"}});
    if (!model_face_ready()) GTEST_SKIP() << "ONNX Runtime is not in .deps; scripts/setup fetches it";
    std::string path = write_png("face.png", 640, 480, [](int x, int y, float *c) {
        // This is the cell at column 5, row 3 of a 32-pixel grid. The face has to fill one cell
        // exactly for the fixture detector to see it.
        bool face = x >= 160 && x < 192 && y >= 96 && y < 128;
        c[0] = face ? 0.25f : 0.0f;
        c[1] = face ? 0.1f : 0.0f;
        c[2] = face ? 1.0f : 0.0f;
    });
    Analysis a = analyse(path);
    ASSERT_EQ(a.rc, 0) << a.message;
    EXPECT_EQ(a.info.faces_measured, 1);
    /* The faces are measured on the default develop of the preview: the
     * openness is that develop's green at the face's centre. */
    PIPE_IMAGE *base = NULL;
    // From here the test repeats the preview path by hand: the same CULL_PREVIEW size, default
    // edit parameters and quick rendering. A change to how the analysis develops its preview has
    // to be made here as well, or the two greens drift apart.
    RAW_IMAGE *raw = img_open_binned(path.c_str(), CULL_PREVIEW, &base, NULL, 0);
    ASSERT_NE(raw, nullptr);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.quick_render = 1;
    PIPE_IMAGE *developed = pipe_develop_edit(raw, base, &edit, NULL);
    ASSERT_NE(developed, nullptr);
    // The centre of the face is (160 + 16, 96 + 16) = (176, 112); there are three floats per pixel
    // and + 1 picks green. This position holds as long as the preview keeps the picture's 640 x
    // 480. The developed value is sRGB-encoded first, to compare it on the scale of the measured
    // openness.
    float green = pipe_output_srgb_encode(developed->rgb[((size_t)112 * developed->width + 176) * 3 + 1]);
    EXPECT_NEAR(a.info.eye_openness, green, 1e-3f);
    // Without this lower bound, a develop that came out black would let the comparison above pass
    // with 0 on both sides.
    EXPECT_GT(green, 0.05f);
    pipe_image_free(&developed);
    pipe_image_free(&base);
    raw_image_free(&raw);

    /* No face: measured, none found. */
    Analysis none = analyse(write_grey("noface.png", 640, 480, [](int, int) { return 0.2f; }));
    ASSERT_EQ(none.rc, 0);
    // faces_measured says that the measure ran, not how many faces there were: it is 1 here too,
    // and the openness of -1 tells that none was found.
    EXPECT_EQ(none.info.faces_measured, 1);
    EXPECT_EQ(none.info.eye_openness, -1.0f);
}

// ---- grouping ----

namespace {

/* An analysed frame: hash, the signature filled with sig, sharpness. */
CULL_ITEM frame(int64_t id, int64_t captured, uint64_t hash, int sig = 0, float sharpness = 10.0f)
{
    CULL_ITEM it = {};
    it.id = id;
    it.captured = captured;
    it.info.hash = hash;
    // memset puts the same byte in each entry, so the signature distance between two frames is
    // simply the difference of their sig values: 0 against 8 gives 8.
    memset(it.info.signature, sig, sizeof it.info.signature);
    it.info.sharpness = sharpness;
    // -1 stands for no eyes found, so a frame is not marked as having closed eyes unless a test
    // sets an openness.
    it.info.eye_openness = -1.0f;
    it.analysed = 1;
    return it;
}

// The result code and a copy of the groups, held in a vector so that the tests have nothing to
// free.
struct Grouping {
    int rc = -2;
    std::vector<CULL_GROUP> groups;
};

// Calls cull_group and takes over its array. The per-frame results (group, best, soft and so on)
// are written into the caller's items, which is why they come in by non-const reference.
Grouping group(std::vector<CULL_ITEM> &items)
{
    Grouping g;
    // A bogus pointer and a count of 99 show that a successful call sets both outputs, even when
    // there is nothing to group.
    CULL_GROUP *out = (CULL_GROUP *)0x1;
    size_t count = 99;
    g.rc = cull_group(items.data(), items.size(), &out, &count);
    if (g.rc == 0 && out) g.groups.assign(out, out + count);
    // No groups is reported as a null array, and the count must then agree.
    if (g.rc == 0 && !out) {
        EXPECT_EQ(count, 0u);
    }
    free(out);
    return g;
}

} // namespace

TEST(CullGroup, BurstsAndDuplicates)
{
    const uint64_t H = 0x0123456789ABCDEFull;
    const uint64_t H8 = H ^ 0xFFull; /* 8 bits off: a burst's limit, not a duplicate's */
    // The pairs sit on either side of the limits. A burst needs capture times at most 2 s apart
    // and tolerates some difference; a duplicate ignores time but must be much closer. A time of 0
    // means unknown: frames at 0 and 1 would be 1 s apart if it were a real time, yet 8 differing
    // bits do not make them a burst.
    struct Case {
        const char *what;
        std::vector<CULL_ITEM> items;
        int groups;
        uint32_t burst;
    } cases[] = {
        {"identical, 2 s apart: a burst", {frame(1, 1000, H), frame(2, 1002, H)}, 1, 1},
        {"identical, 3 s apart: duplicates only", {frame(1, 1000, H), frame(2, 1003, H)}, 1, 0},
        {"8 bits off, 2 s apart: a burst", {frame(1, 1000, H), frame(2, 1002, H8)}, 1, 1},
        {"8 bits off, 3 s apart: nothing", {frame(1, 1000, H), frame(2, 1003, H8)}, 0, 0},
        {"signature 8 off, 1 s apart: a burst", {frame(1, 1000, H), frame(2, 1001, H, 8)}, 1, 1},
        {"signature 8 off, 5 s apart: nothing", {frame(1, 1000, H), frame(2, 1005, H, 8)}, 0, 0},
        {"13 bits off, 1 s apart: nothing", {frame(1, 1000, H), frame(2, 1001, H ^ 0x1FFFull)}, 0, 0},
        {"without a time: never a burst", {frame(1, 0, H), frame(2, 1, H8)}, 0, 0},
        {"without a time: still a duplicate", {frame(1, 0, H), frame(2, 1, H)}, 1, 0},
        {"different pictures", {frame(1, 1000, H), frame(2, 1001, ~H)}, 0, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grouping g = group(c.items);
        ASSERT_EQ(g.rc, 0);
        ASSERT_EQ((int)g.groups.size(), c.groups);
        // With no group expected there is no groups[0] to read, so the burst column of those cases
        // is not used.
        if (c.groups) {
            EXPECT_EQ(g.groups[0].burst, c.burst);
            EXPECT_EQ(g.groups[0].count, 2);
            EXPECT_EQ(c.items[0].group, 0);
            EXPECT_EQ(c.items[1].group, 0);
        } else {
            // -1 marks a frame that belongs to no group.
            EXPECT_EQ(c.items[0].group, -1);
            EXPECT_EQ(c.items[1].group, -1);
        }
    }
}

TEST(CullGroup, BestSoftAndRelativeSharpness)
{
    // Relative sharpness is a frame's sharpness divided by that of its group's best. 50 against
    // 100 gives 0.5 and is not soft; 10 against 100 and 5 against 30 (about 0.17) are. When the
    // best is 0 the ratio is set to 1, which avoids 0 / 0 and marks nobody soft.
    struct Case {
        const char *what;
        std::vector<float> sharpness;
        std::vector<int> best, soft;
        std::vector<float> relative;
    } cases[] = {
        {"100, 50, 10", {100, 50, 10}, {1, 0, 0}, {0, 0, 1}, {1.0f, 0.5f, 0.1f}},
        {"the sharpest last", {10, 50, 100}, {0, 0, 1}, {1, 0, 0}, {0.1f, 0.5f, 1.0f}},
        {"equal: the first stays best", {30, 30, 5}, {1, 0, 0}, {0, 0, 1}, {1.0f, 1.0f, 5.0f / 30.0f}},
        {"a best of 0 marks nobody", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1.0f, 1.0f, 1.0f}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CULL_ITEM> items;
        // The same hash and captures 1 s apart put all the frames in one group, so sharpness is
        // the only thing that varies.
        for (size_t i = 0; i < c.sharpness.size(); i++)
            items.push_back(frame((int64_t)i + 1, 1000 + (int64_t)i, 42, 0, c.sharpness[i]));
        Grouping g = group(items);
        ASSERT_EQ(g.groups.size(), 1u);
        // The position of the 1 is the expected best. The group stores a zero-based index, not an
        // id: the ids here start at 1.
        int best = (int)(std::find(c.best.begin(), c.best.end(), 1) - c.best.begin());
        EXPECT_EQ(g.groups[0].best, best);
        EXPECT_EQ(g.groups[0].count, 3);
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_EQ(items[i].best, c.best[i]) << i;
            EXPECT_EQ(items[i].soft, c.soft[i]) << i;
            EXPECT_FLOAT_EQ(items[i].relative_sharpness, c.relative[i]) << i;
        }
    }
}

TEST(CullGroup, ClosedEyes)
{
    // Eyes count as closed from 0 up to but not including 0.17, and only if faces were measured.
    // -1 is below the limit too, but means no eyes were found, so it must not count.
    struct Case {
        float openness;
        int measured, closed;
    } cases[] = {{0.1f, 1, 1}, {0.0f, 1, 1}, {0.169f, 1, 1}, {0.17f, 1, 0}, {0.3f, 1, 0},
                 {-1.0f, 1, 0}, {0.1f, 0, 0}};
    std::vector<CULL_ITEM> items;
    for (const Case &c : cases) {
        // No capture times, differing hashes and signatures 20 apart keep these frames from
        // grouping, so the eye flag is tested on single frames.
        CULL_ITEM it = frame((int64_t)items.size(), 0, items.size() * 0x1111111111ull, (int)items.size() * 20);
        it.info.eye_openness = c.openness;
        it.info.faces_measured = c.measured;
        items.push_back(it);
    }
    // Its hash and signature equal those of the first frame. Were it not skipped as unanalysed,
    // the two would form a duplicate group and the first frame's group would no longer be -1.
    CULL_ITEM skipped = frame(99, 0, 0);
    skipped.info.eye_openness = 0.1f;
    skipped.info.faces_measured = 1;
    skipped.analysed = 0;
    items.push_back(skipped);
    Grouping g = group(items);
    ASSERT_EQ(g.rc, 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].openness);
        EXPECT_EQ(items[i].eyes_closed, cases[i].closed);
        EXPECT_EQ(items[i].group, -1);
        // A frame outside any group has nothing to be compared with and gets the full 1.
        EXPECT_EQ(items[i].relative_sharpness, 1.0f);
    }
    EXPECT_EQ(items.back().eyes_closed, 0);
}

TEST(CullGroup, GroupsAreNumberedByTheirEarliestCapture)
{
    /* Array order: a late group, a frame alone, an early group, a group
     * without times. */
    const uint64_t A = 0x1111, B = 0x2222222200000000ull, C = ~0ull;
    std::vector<CULL_ITEM> items = {frame(1, 5000, A),     frame(2, 5001, A), frame(3, 100, 0xF0F0F0F0F0F0F0F0ull),
                                    frame(4, 300, B),      frame(5, 200, B),  frame(6, 0, C),
                                    frame(7, 0, C)};
    // It has B's hash and a time between B's two frames, so only the missing analysis keeps it
    // out; the count of 2 further down confirms that.
    CULL_ITEM unanalysed = frame(8, 250, B);
    unanalysed.analysed = 0;
    items.push_back(unanalysed);
    Grouping g = group(items);
    ASSERT_EQ(g.rc, 0);
    ASSERT_EQ(g.groups.size(), 3u);
    /* Untimed frames sort first, then B (200), then A (5000). */
    EXPECT_EQ(items[5].group, 0);
    EXPECT_EQ(items[6].group, 0);
    EXPECT_EQ(items[3].group, 1);
    EXPECT_EQ(items[4].group, 1);
    EXPECT_EQ(items[0].group, 2);
    EXPECT_EQ(items[1].group, 2);
    EXPECT_EQ(items[2].group, -1);
    EXPECT_EQ(items[7].group, -1);
    // A group of untimed frames keeps 0 as its first capture, which is also what sorts it to the
    // front.
    EXPECT_EQ(g.groups[0].first_captured, 0);
    // The earliest time is taken over the group's members, not from the first in the array: the
    // frame at 300 comes before the one at 200.
    EXPECT_EQ(g.groups[1].first_captured, 200);
    EXPECT_EQ(g.groups[2].first_captured, 5000);
    EXPECT_EQ(g.groups[1].count, 2);
    EXPECT_EQ(g.groups[2].burst, 1u);
    // B's frames are 100 s apart, so their equal hashes make them duplicates, while A's are 1 s
    // apart and form a burst.
    EXPECT_EQ(g.groups[1].burst, 0u);
}

TEST(CullGroup, ChainsOfFramesAndArguments)
{
    /* A burst is a chain of neighbours: each 2 s after the last and close
     * to it, though the ends are 6 s and 24 bits apart. */
    const uint64_t H = 0;
    // Each hash adds 8 set bits to the one before. Comparing with the first frame instead of the
    // previous one would already see 16 bits at the third frame and break the chain.
    std::vector<CULL_ITEM> items = {frame(1, 10, H), frame(2, 12, H ^ 0xFF), frame(3, 14, H ^ 0xFFFF),
                                    frame(4, 16, H ^ 0xFFFFFF)};
    Grouping g = group(items);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].count, 4);
    EXPECT_EQ(g.groups[0].burst, 1u);

    CULL_GROUP *out = NULL;
    size_t count = 0;
    EXPECT_EQ(cull_group(items.data(), items.size(), NULL, &count), -1);
    EXPECT_EQ(cull_group(items.data(), items.size(), &out, NULL), -1);
    // NULL items are treated as an empty list even with a count of 5, and that is a success; only
    // a missing output pointer is an error.
    EXPECT_EQ(cull_group(NULL, 5, &out, &count), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cull_group(items.data(), 0, &out, &count), 0);
    EXPECT_EQ(out, nullptr);
}
