/* Calibration sets: which masters are built with which base, saved
 * masters standing in for their lists (and refused in the wrong list), the
 * frames a build will read, the progress shares of the steps, saving
 * beside the lights, and failures that leave an empty set. Lists of files
 * are Bayer FITS frames written here; the building step alone runs over
 * frames held in memory. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib_test_util.h"
#include "raw/img_fits.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "test_support.h"

namespace {

using calib::at;
using calib::frame_of;

const uint32_t W = 12, H = 8;

/* A bias, a dark (bias + 50, a hot photosite at (5, 3)), a flat of
 * 20000 counts over its offset falling off to the sides with a dead
 * photosite at (8, 4), and a dark flat (bias + 10). */
double bias_at(uint32_t x, uint32_t y)
{
    return 1000.0 + (x + 2 * y) % 3;
}
double dark_at(uint32_t x, uint32_t y)
{
    return bias_at(x, y) + 50.0 + (x == 5 && y == 3 ? 3000.0 : 0.0);
}
double response(uint32_t x, uint32_t y)
{
    return x == 8 && y == 4 ? 0.0 : 1.0 - 0.02 * fabs((double)x - 5.5) - 0.01 * y;
}
double flat_at(uint32_t x, uint32_t y, double offset)
{
    return offset + 20000.0 * response(x, y);
}

void add_frames(calib::Frames &frames, int n, const std::function<double(uint32_t, uint32_t)> &f,
                float shutter = 1.0f, float black = 1000.0f)
{
    for (int i = 0; i < n; i++) frames.add(frame_of(W, H, f, shutter, black));
}

/* The four sources of the building step; NULL where frames is empty. */
struct Sources {
    STACK_SOURCE *s[STACK_CALIB_KINDS] = {};
    explicit Sources(calib::Frames *f[STACK_CALIB_KINDS])
    {
        for (int k = 0; k < STACK_CALIB_KINDS; k++) s[k] = f[k] && !f[k]->raws.empty() ? calib::source_of(*f[k]) : nullptr;
    }
    ~Sources()
    {
        for (STACK_SOURCE *&x : s) stack_source_free(&x);
    }
};

TEST(StackCalibSet, EachFlatTakesTheRightBase)
{
    const std::string work = test_make_dir("set-bases");
    calib::Frames bias, flats, darkflats, none;
    add_frames(bias, 3, bias_at);
    add_frames(flats, 3, [](uint32_t x, uint32_t y) { return flat_at(x, y, 1200.0); }, 1.0f, 900.0f);
    add_frames(darkflats, 3, [](uint32_t, uint32_t) { return 1200.0; });
    struct Case {
        const char *name;
        calib::Frames *lists[STACK_CALIB_KINDS];
        std::function<double(uint32_t, uint32_t)> offset; /* what the flat's frames lose */
    } cases[] = {
        {"flats alone lose their black level", {nullptr, nullptr, &flats, nullptr},
         [](uint32_t, uint32_t) { return 900.0; }},
        {"flats and a bias lose the bias", {&bias, nullptr, &flats, nullptr}, bias_at},
        {"dark flats come before the bias", {&bias, nullptr, &flats, &darkflats},
         [](uint32_t, uint32_t) { return 1200.0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calib::Frames *lists[STACK_CALIB_KINDS];
        for (int k = 0; k < 4; k++) lists[k] = c.lists[k];
        Sources src(lists);
        STACK_CALIB set = {};
        LogCapture log;
        ASSERT_EQ(stack_masters_from(src.s, nullptr, nullptr, work.c_str(), nullptr, nullptr, &set), 0);
        ASSERT_NE(set.flat.v, nullptr);
        EXPECT_EQ(set.use.flat, &set.flat);
        EXPECT_EQ(set.use.dark, nullptr);
        EXPECT_EQ(set.use.bias, c.lists[0] ? &set.bias : nullptr);
        /* Flat value = (frame - offset) / mean of its colour: the ratio of
         * two sites of one colour is that of their signals. */
        const double want = (flat_at(2, 2, 1200.0) - c.offset(2, 2)) / (flat_at(6, 4, 1200.0) - c.offset(6, 4));
        EXPECT_NEAR(at(set.flat, 2, 2) / at(set.flat, 6, 4), want, 2e-6);
        /* The dead photosite is the only defect: a flat alone finds cold
         * ones only. */
        EXPECT_EQ(std::vector<size_t>(set.defects.at, set.defects.at + set.defects.count),
                  (std::vector<size_t>{4 * W + 8}));
        EXPECT_EQ(set.use.defects, &set.defects);
        EXPECT_TRUE(log.has_message("stack: 1 faulty pixels will be repaired")) << log.text();
        EXPECT_TRUE(log.has_message("stack: master flat from 3 frames"));
        stack_calib_free(&set);
        EXPECT_EQ(set.flat.v, nullptr);
        EXPECT_EQ(set.use.flat, nullptr);
        stack_calib_free(&set); /* harmless twice */
    }
    EXPECT_TRUE(test_list_dir(work).empty());
    stack_calib_free(nullptr);
}

TEST(StackCalibSet, ProgressIsSharedByTheFramesEachStepReads)
{
    const std::string work = test_make_dir("set-progress");
    calib::Frames bias, darks, flats, darkflats;
    int word = -1;
    std::vector<int> first_seen(4, -1), last_seen(4, -1);
    auto watch = [&](calib::Frames &f, int step) {
        f.on_read = [&, step](size_t i) {
            if (i == 0) first_seen[step] = word;
            last_seen[step] = word;
        };
    };
    add_frames(bias, 10, bias_at);
    add_frames(darks, 20, dark_at);
    add_frames(flats, 30, [](uint32_t x, uint32_t y) { return flat_at(x, y, 1000.0); });
    add_frames(darkflats, 40, [](uint32_t, uint32_t) { return 1010.0; });
    watch(bias, 0);
    watch(darks, 1);
    watch(darkflats, 2);
    watch(flats, 3);
    calib::Frames *lists[STACK_CALIB_KINDS] = {&bias, &darks, &flats, &darkflats};
    Sources src(lists);
    STACK_CALIB set = {};
    STACK_PROGRESS progress = {&word, 0, 1000};
    ASSERT_EQ(stack_masters_from_span(src.s, nullptr, nullptr, work.c_str(), nullptr, &progress, &set), 0);
    /* Bias 0-100, darks 100-300, dark flats 300-700, flats 700-1000: each
     * step starts at its base and has read all but its last frame when
     * that one is read (600 of its own thousandths go to reading). */
    EXPECT_EQ(first_seen, (std::vector<int>{0, 100, 300, 700}));
    EXPECT_EQ(last_seen, (std::vector<int>{0 + 54, 100 + 114, 300 + 234, 700 + 174}));
    EXPECT_EQ(word, 1000);
    stack_calib_free(&set);

    /* A share of another task's word: 200 to 500. */
    progress = {&word, 200, 300};
    ASSERT_EQ(stack_masters_from_span(src.s, nullptr, nullptr, work.c_str(), nullptr, &progress, &set), 0);
    EXPECT_EQ(first_seen, (std::vector<int>{200, 230, 290, 410}));
    EXPECT_EQ(word, 500);
    stack_calib_free(&set);
    EXPECT_TRUE(test_list_dir(work).empty());
}

TEST(StackCalibSet, AFailingStepEmptiesTheSet)
{
    const std::string work = test_make_dir("set-fail");
    calib::Frames bias, darks, flats;
    add_frames(bias, 3, bias_at);
    add_frames(darks, 3, dark_at);
    flats.add(frame_of(W, H, [](uint32_t x, uint32_t y) { return flat_at(x, y, 1000.0); }));
    flats.add(frame_of(W + 2, H, [](uint32_t x, uint32_t y) { return flat_at(x, y, 1000.0); }));
    calib::Frames *lists[STACK_CALIB_KINDS] = {&bias, &darks, &flats, nullptr};
    Sources src(lists);
    STACK_CALIB set = {};
    LogCapture log;
    EXPECT_EQ(stack_masters_from(src.s, nullptr, (work + "/lights").c_str(), work.c_str(), nullptr, nullptr, &set), 3);
    EXPECT_TRUE(log.has_message("stack: the master flat could not be made: the frames are not all the same size"))
        << log.text();
    EXPECT_EQ(set.bias.v, nullptr);
    EXPECT_EQ(set.dark.v, nullptr);
    EXPECT_EQ(set.use.bias, nullptr);
    EXPECT_TRUE(test_list_dir(work).empty()) << "nothing saved, no cache left";

    int stop = 1;
    EXPECT_EQ(stack_masters_from(src.s, nullptr, nullptr, work.c_str(), &stop, nullptr, &set), 6);
    EXPECT_EQ(stack_masters_from(src.s, nullptr, nullptr, nullptr, nullptr, nullptr, &set), 1);
    EXPECT_EQ(stack_masters_from(nullptr, nullptr, nullptr, work.c_str(), nullptr, nullptr, &set), 1);
    EXPECT_EQ(stack_masters_from(src.s, nullptr, nullptr, work.c_str(), nullptr, nullptr, nullptr), 1);

    /* Saved masters of two sizes: said so, not taken for a lack of
     * memory in the defect search. */
    STACK_MASTER presets[STACK_CALIB_KINDS] = {};
    presets[STACK_KIND_DARK] = calib::master_of(W, H, [](uint32_t, uint32_t) { return 1050.0f; });
    presets[STACK_KIND_FLAT] = calib::master_of(W, H + 2, [](uint32_t, uint32_t) { return 1.0f; });
    STACK_SOURCE *no_sources[STACK_CALIB_KINDS] = {};
    log.clear();
    EXPECT_EQ(stack_masters_from(no_sources, presets, nullptr, work.c_str(), nullptr, nullptr, &set), 3);
    EXPECT_TRUE(log.has_message("stack: the master dark is 12x8, the master flat 12x10")) << log.text();
    EXPECT_EQ(presets[STACK_KIND_DARK].v, nullptr) << "taken over, and freed with the set";
    EXPECT_EQ(set.dark.v, nullptr);
}

// ---- lists of files ----

/* Writes n Bayer FITS frames of f (counts as 32-bit floats, RGGB, the
 * exposure in EXPTIME) named stem-NN.fits; their paths. */
std::vector<std::string> fits_frames(const std::string &stem, int n, const std::function<double(uint32_t, uint32_t)> &f,
                                     double exposure = 1.0)
{
    std::vector<std::string> paths;
    char exptime[81];
    img_fits_card_number(exptime, "EXPTIME", exposure, "seconds");
    const char *cards[] = {"BAYERPAT= 'RGGB'", exptime};
    for (int i = 0; i < n; i++) {
        std::vector<float> v((size_t)W * H);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) v[(size_t)y * W + x] = (float)f(x, y);
        char name[32];
        snprintf(name, sizeof(name), "-%02d.fits", i);
        paths.push_back(stem + name);
        EXPECT_EQ(img_fits_write_plane(v.data(), W, H, paths.back().c_str(), cards, 2), 0);
    }
    return paths;
}

/* Lists for STACK_CALIB_FILES that keep their texts alive. */
struct Lists {
    std::vector<std::string> text[STACK_CALIB_KINDS];
    std::vector<char *> ptr[STACK_CALIB_KINDS];
    STACK_CALIB_FILES files = {};
    void set(int kind, const std::vector<std::string> &paths)
    {
        text[kind] = paths;
        ptr[kind].clear();
        for (std::string &p : text[kind]) ptr[kind].push_back(&p[0]);
        files.paths[kind] = ptr[kind].empty() ? nullptr : ptr[kind].data();
        files.count[kind] = ptr[kind].size();
    }
};

std::vector<std::string> masters_in(const std::string &dir)
{
    std::vector<std::string> out;
    for (const std::string &n : test_list_dir(dir))
        if (n.find("-master-") != std::string::npos) out.push_back(n);
    return out;
}

TEST(StackCalibSet, MastersBuiltFromFilesAreSavedAndStandInForTheirListsLater)
{
    const std::string dir = test_make_dir("set-files"), work = test_make_dir("set-files-work");
    Lists lists;
    lists.set(STACK_KIND_BIAS, fits_frames(dir + "/bias", 3, bias_at, 0.001));
    lists.set(STACK_KIND_DARK, fits_frames(dir + "/dark", 4, dark_at, 120.0));
    lists.set(STACK_KIND_FLAT, fits_frames(dir + "/flat", 3, [](uint32_t x, uint32_t y) { return flat_at(x, y, 1010.0); }));
    lists.set(STACK_KIND_DARKFLAT, fits_frames(dir + "/darkflat", 3, [](uint32_t, uint32_t) { return 1010.0; }));
    size_t counts[STACK_CALIB_KINDS];
    stack_calib_frames(&lists.files, counts);
    EXPECT_EQ(std::vector<size_t>(counts, counts + 4), (std::vector<size_t>{3, 4, 3, 3}));
    EXPECT_EQ(stack_calib_frame_total(&lists.files), 13u);

    STACK_CALIB set = {};
    const std::string stem = dir + "/light";
    int word = -1;
    LogCapture log;
    ASSERT_EQ(stack_masters_build(&lists.files, 0, stem.c_str(), work.c_str(), nullptr, &word, &set), 0);
    EXPECT_EQ(word, 1000);
    EXPECT_EQ(masters_in(dir), (std::vector<std::string>{"light-master-bias.fits", "light-master-dark.fits",
                                                         "light-master-darkflat.fits", "light-master-flat.fits"}));
    const std::string text = log.text();
    const size_t b = text.find("master bias saved"), d = text.find("master dark saved"),
                 df = text.find("master dark flat saved"), f = text.find("master flat saved");
    EXPECT_TRUE(b < d && d < df && df < f) << "saved in the order bias, dark, dark flat, flat\n" << text;
    EXPECT_NEAR(set.dark.exposure, 120.0f, 1e-4);
    EXPECT_NEAR(at(set.dark, 5, 3) - at(set.bias, 5, 3), 3050.0, 1e-3);
    /* The hot photosite of the dark and the dead one of the flat. */
    EXPECT_EQ(std::vector<size_t>(set.defects.at, set.defects.at + set.defects.count),
              (std::vector<size_t>{3 * W + 5, 4 * W + 8}));
    EXPECT_TRUE(test_list_dir(work).empty());

    /* The saved files, one per list, give the same set and are not saved
     * again; the dark flat is read as a master but not kept. */
    Lists saved;
    saved.set(STACK_KIND_BIAS, {dir + "/light-master-bias.fits"});
    saved.set(STACK_KIND_DARK, {dir + "/light-master-dark.fits"});
    saved.set(STACK_KIND_FLAT, {dir + "/light-master-flat.fits"});
    stack_calib_frames(&saved.files, counts);
    EXPECT_EQ(std::vector<size_t>(counts, counts + 4), (std::vector<size_t>{0, 0, 0, 0}));
    STACK_CALIB again = {};
    log.clear();
    ASSERT_EQ(stack_masters_build(&saved.files, 0, stem.c_str(), work.c_str(), nullptr, nullptr, &again), 0);
    EXPECT_TRUE(log.has_message("stack: master dark read, 4 frames")) << log.text();
    for (auto pair : {std::make_pair(&set.bias, &again.bias), std::make_pair(&set.dark, &again.dark),
                      std::make_pair(&set.flat, &again.flat)}) {
        ASSERT_NE(pair.second->v, nullptr);
        EXPECT_EQ(memcmp(pair.first->v, pair.second->v, W * H * sizeof(float)), 0);
        EXPECT_EQ(pair.first->frames, pair.second->frames);
        EXPECT_EQ(pair.first->filters, pair.second->filters);
    }
    EXPECT_EQ(again.defects.count, set.defects.count);
    EXPECT_EQ(masters_in(dir).size(), 4u) << "nothing saved again";
    stack_calib_free(&again);

    /* A saved flat with dark flat frames: the dark flats are not read, and
     * a NULL stem saves nothing. */
    saved.set(STACK_KIND_DARKFLAT, {dir + "/no-such-frame-1.fits", dir + "/no-such-frame-2.fits"});
    stack_calib_frames(&saved.files, counts);
    EXPECT_EQ(counts[STACK_KIND_DARKFLAT], 0u);
    saved.set(STACK_KIND_BIAS, lists.text[STACK_KIND_BIAS]);
    log.clear();
    ASSERT_EQ(stack_masters_build(&saved.files, 0, nullptr, work.c_str(), nullptr, nullptr, &again), 0);
    EXPECT_TRUE(log.has_message("stack: the dark flats are not used with a saved master flat, which has them in it"))
        << log.text();
    EXPECT_TRUE(log.has_message("stack: master bias from 3 frames"));
    EXPECT_EQ(masters_in(dir).size(), 4u);
    stack_calib_free(&again);
    stack_calib_free(&set);
}

TEST(StackCalibSet, ASavedMasterInTheWrongListIsRefused)
{
    const std::string dir = test_make_dir("set-wrong");
    STACK_MASTER dark = calib::master_of(W, H, [](uint32_t, uint32_t) { return 1050.0f; });
    const std::string path = dir + "/light-master-dark.fits";
    ASSERT_EQ(stack_master_save(&dark, STACK_KIND_DARK, path.c_str()), 0);
    stack_master_free(&dark);
    Lists lists;
    lists.set(STACK_KIND_BIAS, {path});
    size_t counts[STACK_CALIB_KINDS];
    stack_calib_frames(&lists.files, counts);
    EXPECT_EQ(counts[STACK_KIND_BIAS], 0u) << "a saved master of any kind reads no frames";
    STACK_CALIB set = {};
    LogCapture log;
    EXPECT_EQ(stack_masters_build(&lists.files, 0, nullptr, dir.c_str(), nullptr, nullptr, &set), 9);
    EXPECT_TRUE(log.has_message("stack: " + path + " is a master dark, given as the bias")) << log.text();
    EXPECT_EQ(set.use.dark, nullptr);

    /* No lists at all: an empty set, and no defect search. */
    Lists empty;
    log.clear();
    ASSERT_EQ(stack_masters_build(&empty.files, 0, (dir + "/light").c_str(), dir.c_str(), nullptr, nullptr, &set), 0);
    EXPECT_EQ(set.use.bias, nullptr);
    EXPECT_EQ(set.use.dark, nullptr);
    EXPECT_EQ(set.use.flat, nullptr);
    EXPECT_EQ(set.use.defects, nullptr);
    EXPECT_EQ(log.text().find("faulty"), std::string::npos);
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{"light-master-dark.fits"}));
    EXPECT_EQ(stack_calib_frame_total(nullptr), 0u);
    EXPECT_EQ(stack_masters_build(nullptr, 0, nullptr, dir.c_str(), nullptr, nullptr, &set), 1);
    EXPECT_EQ(stack_masters_build(&empty.files, 0, nullptr, nullptr, nullptr, nullptr, &set), 1);

    /* A list whose frames cannot be read ends with the read error. */
    lists.set(STACK_KIND_BIAS, {dir + "/missing-1.fits", dir + "/missing-2.fits"});
    EXPECT_EQ(stack_masters_build(&lists.files, 0, nullptr, dir.c_str(), nullptr, nullptr, &set), 2);
}

} // namespace
