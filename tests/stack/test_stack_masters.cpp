/* Calibration masters: building from frames (one, two, many with
 * outliers; strips of any size; refusals that leave nothing in the work
 * folder), flats normalised per colour, the master file's exact cards, a
 * save that never writes over a file, loading and recognising saved
 * masters, and refusing files that only look like one. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib_test_util.h"
#include "eso_midas.h"
#include "raw/img_fits.h"
#include "stack/stack.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

using calib::at;
using calib::frame_of;

/* Builds a master of frames into out; the result code. */
int build(calib::Frames &frames, const STACK_MASTER *base, int is_flat, const std::string &work, STACK_MASTER *out,
          int *stop = nullptr, int *progress = nullptr)
{
    // The source lives for one build only. The frames stay with the caller, so a test can build
    // several masters from one set and still read the raw counts afterwards; the master in out is
    // the caller's to free.
    STACK_SOURCE *src = calib::source_of(frames);
    int rc = stack_master_build(src, base, is_flat, work.c_str(), stop, progress, out);
    stack_source_free(&src);
    return rc;
}

/* A pseudo-random but fixed value per frame and site. */
double wobble(uint32_t f, uint32_t x, uint32_t y)
{
    // The products bind before the xor and the unsigned arithmetic wraps, so the same frame and
    // site give the same value on every platform. Frame 0 at (0, 0) hashes to 0 and gives -4.
    uint32_t h = f * 2654435761u ^ x * 40503u ^ y * 9973u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (double)(h % 9) - 4.0; /* -4..4 counts */
}

// Builds masters of 1, 2 and 7 frames with known counts, then recomputes each photosite from the
// raw frames with stack_combine and demands the same float.
TEST(StackMasters, FramesCombinePhotositeByPhotosite)
{
    const std::string work = test_make_dir("masters-combine");
    struct Case {
        const char *name;
        int frames;
        bool outlier; /* frame 2 has a cosmic ray at (3, 1) */
    } cases[] = {{"one frame is the master", 1, false}, {"two frames are averaged", 2, false},
                 {"seven frames reject a cosmic ray", 7, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calib::Frames frames;
        for (int f = 0; f < c.frames; f++) {
            frames.add(frame_of(8, 6, [&](uint32_t x, uint32_t y) {
                // f counts from 0, so the ray hits the third frame. The counts around it at (3, 1)
                // are 1031 plus or minus 4.
                if (c.outlier && f == 2 && x == 3 && y == 1) return 60000.0;
                return 1000.0 + 10 * x + y + wobble(f, x, y);
            }, 2.0f + f, 100.0f + f));
        }
        STACK_MASTER m = {};
        // Starts at -1 so that the 1000 checked below can only have been written by the build.
        int progress = -1;
        ASSERT_EQ(build(frames, nullptr, 0, work, &m, nullptr, &progress), 0);
        EXPECT_EQ(progress, 1000);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.width, 8u);
        EXPECT_EQ(m.height, 6u);
        EXPECT_EQ(m.frames, (uint64_t)c.frames);
        // Exposures run 2, 3, 4 and so on, so seven frames span 2 to 8 s and the mean is 2 + 6 / 2
        // = 5 s.
        EXPECT_FLOAT_EQ(m.exposure, 2.0f + (c.frames - 1) / 2.0f) << "the mean exposure";
        // The black level differs per frame (100, 101, ...), so an average or the last frame's
        // value would show here: seven frames would average 103.
        EXPECT_EQ(m.black[0], 100.0f) << "the first frame's black levels";
        EXPECT_EQ(m.filters, calib::RGGB);
        /* Every photosite is the winsorized combine (kappa 3) of the
         * frames' counts there: one or two frames are never clipped, and
         * of seven the ray goes. */
        const STACK_REJECT winsorized = {2, 3.0f, 3.0f, 0.0f, 0.0f};
        for (uint32_t y = 0; y < 6; y++)
            for (uint32_t x = 0; x < 8; x++) {
                std::vector<float> v, scratch(c.frames);
                double inliers = 0;
                for (int f = 0; f < c.frames; f++) {
                    v.push_back(at(frames.raws[f], x, y));
                    if (!(c.outlier && f == 2 && x == 3 && y == 1)) inliers += v.back();
                }
                // The conditional applies to the whole && chain: only at the ray's site is the sum
                // divided by six frames, since the ray was left out of it; elsewhere the divisor
                // is the frame count.
                inliers /= c.outlier && x == 3 && y == 1 ? c.frames - 1 : c.frames;
                const float want = stack_combine(v.data(), nullptr, v.size(), &winsorized, scratch.data(), nullptr);
                ASSERT_EQ(at(m, x, y), want) << x << "," << y;
                // With nothing clipped the combine must equal the plain mean. This ties the result
                // to a value worked out without stack_combine.
                if (c.frames < 3) {
                    ASSERT_NEAR(at(m, x, y), inliers, 1e-3);
                }
                // Left in, the ray would lift the mean by about (60000 - 1031) / 7 = 8424 counts,
                // far outside the 4 allowed. The small tolerance leaves room for the combiner to
                // treat the ordinary wobble its own way.
                if (c.outlier && x == 3 && y == 1) {
                    EXPECT_NEAR(at(m, x, y), inliers, 4.0) << "the ray is gone";
                }
            }
        stack_master_free(&m);
        // Freeing also clears the pointer, so a master that has been freed reads as empty.
        EXPECT_EQ(m.v, nullptr);
        EXPECT_TRUE(test_list_dir(work).empty()) << "the cache is gone";
    }
}

// The strip budget may change only how much is read at a time, never a value. One master built
// with the default budget is the reference for those built with tiny ones.
TEST(StackMasters, StripsOfAnySizeGiveTheSameMaster)
{
    const std::string work = test_make_dir("masters-strips");
    calib::Frames frames;
    for (int f = 0; f < 5; f++)
        frames.add(frame_of(10, 13, [&](uint32_t x, uint32_t y) {
            // The last frame holds 9000 counts on every fifth diagonal, so the strips contain
            // sites with a wide spread as well as ordinary ones.
            return (f == 4 && (x + y) % 5 == 0) ? 9000.0 : 500.0 + x * y + wobble(f, x, y);
        }));
    STACK_MASTER whole = {};
    ASSERT_EQ(build(frames, nullptr, 0, work, &whole), 0);
    /* 5 frames x 10 values x 2 bytes = 100 bytes a row of all frames:
     * budgets of 3 rows (a short last strip) and of less than one row. */
    for (uint64_t budget : {300ull, 99ull}) {
        SCOPED_TRACE(budget);
        // With 300 bytes the 13 rows go as four strips of three and one of a single row. With 99
        // bytes not even one row fits, and the build must still succeed.
        _stack_master_strip_bytes(budget);
        STACK_MASTER m = {};
        int rc = build(frames, nullptr, 0, work, &m);
        // Reset before the assert below: a failed ASSERT returns from the test at once and would
        // leave the tiny budget set for the tests that follow.
        _stack_master_strip_bytes(0);
        ASSERT_EQ(rc, 0);
        // Compares the 10 x 13 = 130 floats byte for byte, so not even a rounding difference
        // between strip sizes passes.
        EXPECT_EQ(memcmp(m.v, whole.v, 130 * sizeof(float)), 0);
        stack_master_free(&m);
    }
    stack_master_free(&whole);
    EXPECT_TRUE(test_list_dir(work).empty());
}

/* The strip combine works on groups of photosites side by side and hands
 * the rest to stack_combine; every photosite must still be stack_combine's
 * value to the bit: any frame count, widths that leave photosites over,
 * sets with ties, outliers at both ends, no spread at all, and saturated
 * or zero counts. */
TEST(StackMasters, TheStripCombineIsTheCombinersValueToTheBit)
{
    struct Case {
        size_t frames;
        uint32_t width, rows;
        double noise;   /* sigma of the counts around 1000 */
        uint32_t odd;   /* one value in odd is an outlier */
        bool ladder;    /* outliers at distances growing by half, peeled off pass after pass */
    } cases[] = {
        {3, 9, 3, 4.0, 7, false},    {4, 13, 2, 0.4, 5, false},  {5, 7, 3, 30.0, 11, false},
        {20, 37, 4, 4.0, 50, false}, {20, 64, 3, 4.0, 9, false}, {20, 5, 2, 2.0, 3, false},
        {33, 19, 2, 6.0, 13, false}, {64, 16, 1, 4.0, 40, false}, {7, 1, 12, 3.0, 4, false},
        {12, 24, 2, 0.0, 0, false},  {20, 64, 8, 2.0, 2, true},  {31, 41, 5, 1.0, 3, true},
    };
    // The wanted values are computed with these settings, so they have to agree with the ones
    // master_rows applies. If the rejection of masters changes, change them here and in the frame
    // test above.
    const STACK_REJECT winsorized = {2, 3.0f, 3.0f, 0.0f, 0.0f};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.width) + "x" + std::to_string(c.rows));
        // The seed depends only on the case, so a failing case can be run again with the same
        // counts.
        stk::Rng g(c.frames * 131 + c.width);
        const size_t frame_values = (size_t)c.width * c.rows;
        // Frames lie one after another: frame k's value at site i is strip[k * frame_values + i].
        // The comparison loop below reads it the same way.
        std::vector<uint16_t> strip(c.frames * frame_values);
        for (size_t i = 0; i < strip.size(); i++) {
            double v = 1000.0 + c.noise * g.normal();
            // The test for 0 comes first because odd is the divisor; a case with odd 0 has no
            // outliers. Otherwise about one value in odd is replaced or shifted.
            if (c.odd && g.next() % c.odd == 0) {
                const uint64_t kind = g.next() % 4;
                // The ladder puts outliers 8 * 1.5^n counts away, n from 0 to 13, so from 8 to
                // about 1557. The far ones widen the spread and hide the nearer ones until they
                // are gone, which makes the rejection take several passes. The other cases mix
                // saturated, zero, high and low values.
                if (c.ladder)
                    v += (kind % 2 ? -8.0 : 8.0) * pow(1.5, (double)(g.next() % 14));
                else
                    v = kind == 0 ? 65535.0 : kind == 1 ? 0.0 : kind == 2 ? v + 40.0 * c.noise : v - 25.0;
            }
            // Clamped before the cast: a low ladder step can fall below 0 and a value outside
            // 0..65535 would wrap in 16 bits, turning a low outlier into a high one.
            strip[i] = (uint16_t)std::lround(std::min(65535.0, std::max(0.0, v)));
        }
        /* a column with no spread and one with two values only */
        for (size_t k = 0; k < c.frames; k++) {
            // Site 0 gets one value in every frame, so its spread is exactly 0. Site 2 alternates
            // between 501 and 500, giving a set made almost entirely of ties.
            strip[k * frame_values] = 1234;
            if (c.width > 2) strip[k * frame_values + 2] = (uint16_t)(k % 2 ? 500 : 501);
        }
        // Preset to -1, which no combination of counts from 0 upwards can give, so a photosite
        // that master_rows skips fails the comparison.
        std::vector<float> out(frame_values, -1.0f);
        // Filled by hand so that master_rows runs directly on chosen counts, without frames or a
        // work folder. The struct only points into the vectors, which must outlive the call.
        MASTER_STRIP work;
        work.strip = strip.data();
        work.frames = c.frames;
        work.width = c.width;
        work.rows = c.rows;
        work.out = out.data();
        work.failed.store(0);
        // Takes a range of rows, first and one past the last; here the whole strip goes in one
        // call.
        master_rows(0, c.rows, &work);
        EXPECT_EQ(work.failed.load(), 0u);
        std::vector<float> v(c.frames), scratch(c.frames);
        size_t clipped = 0;
        for (size_t i = 0; i < frame_values; i++) {
            for (size_t k = 0; k < c.frames; k++) v[k] = strip[k * frame_values + i];
            size_t kept = 0;
            const float want = stack_combine(v.data(), nullptr, c.frames, &winsorized, scratch.data(), &kept);
            // kept is the number of values that survived, so this counts the sites where at least
            // one was rejected.
            clipped += kept < c.frames;
            // Compares the bits and not the floats, because == would take 0.0 and -0.0 as equal.
            uint32_t got_bits, want_bits;
            memcpy(&got_bits, &out[i], 4);
            memcpy(&want_bits, &want, 4);
            ASSERT_EQ(got_bits, want_bits) << "photosite " << i << ": " << out[i] << " against " << want;
        }
        if (c.odd && c.frames > 3) { /* of three values none is ever clipped */
            // Guards the test itself: if no set were clipped, the comparison above would say
            // nothing about rejection.
            EXPECT_GT(clipped, 0u) << "some sets are clipped";
        }
    }
}

// Each block provokes one refusal and checks its result code. They share one work folder, so the
// check at the end catches a cache file left by any of them.
TEST(StackMasters, RefusedBuildsLeaveNothingBehind)
{
    const std::string work = test_make_dir("masters-refused");
    auto plain = [](uint32_t, uint32_t) { return 1000.0; };

    {
        calib::Frames frames;
        frames.add(frame_of(8, 4, plain));
        frames.add(frame_of(6, 4, plain));
        STACK_MASTER m = {};
        LogCapture log;
        EXPECT_EQ(build(frames, nullptr, 0, work, &m), 3);
        // The message counts frames from 1, while the source counts from 0.
        EXPECT_TRUE(log.has_message("stack: calibration frame 2 is 6x4, the first 8x4")) << log.text();
        EXPECT_EQ(m.v, nullptr);
        EXPECT_EQ(m.width, 0u);
    }
    {
        calib::Frames frames;
        frames.add(frame_of(8, 4, plain));
        frames.add(frame_of(8, 4, plain));
        // Same size as the others and only the colour layout differs. The layout shares code 3
        // with the size check, and the message names sizes only, which is why it shows 8x4 twice.
        frames.add(frame_of(8, 4, plain, 1.0f, 0.0f, 0x16161616u)); /* BGGR */
        STACK_MASTER m = {};
        LogCapture log;
        EXPECT_EQ(build(frames, nullptr, 0, work, &m), 3);
        EXPECT_TRUE(log.has_message("stack: calibration frame 3 is 8x4, the first 8x4")) << log.text();
    }
    {
        calib::Frames frames; /* the second frame has no sensor data */
        frames.add(frame_of(8, 4, plain));
        RAW_IMAGE *none = frame_of(8, 4, plain);
        free(none->bayer);
        // Cleared after the free so that releasing the frame later does not free the buffer a
        // second time.
        none->bayer = nullptr;
        frames.add(none);
        STACK_MASTER m = {};
        EXPECT_EQ(build(frames, nullptr, 0, work, &m), 4);
    }
    {
        calib::Frames frames; /* a frame that cannot be read: the source's code */
        frames.add(frame_of(8, 4, plain));
        // The null entry makes the source fail on its second frame. The build must pass on the
        // source's own code, 2, and not one of its own.
        frames.add(nullptr);
        STACK_MASTER m = {};
        EXPECT_EQ(build(frames, nullptr, 0, work, &m), 2);
    }
    {
        calib::Frames frames; /* stopped while the third frame is read */
        int stop = 0;
        for (int f = 0; f < 4; f++) frames.add(frame_of(8, 4, plain));
        // The flag is raised from inside the read of index 2, so the build must look at it while
        // it is running and not just at the start.
        frames.on_read = [&](size_t i) {
            if (i == 2) stop = 1;
        };
        STACK_MASTER m = {};
        EXPECT_EQ(build(frames, nullptr, 0, work, &m, &stop), 6);
        EXPECT_EQ(m.v, nullptr);
        // With the flag already up before the call, the build must also end with 6.
        stop = 1;
        frames.on_read = nullptr;
        EXPECT_EQ(build(frames, nullptr, 0, work, &m, &stop), 6);
    }
    {
        calib::Frames frames; /* a base of another size */
        frames.add(frame_of(8, 4, plain));
        // Two rows taller than the frame, so it could not be subtracted site by site. The build
        // only borrows the base; the test still frees it.
        STACK_MASTER base = calib::master_of(8, 6, [](uint32_t, uint32_t) { return 1.0f; });
        STACK_MASTER m = {};
        EXPECT_EQ(build(frames, &base, 0, work, &m), 3);
        stack_master_free(&base);
    }
    {
        calib::Frames frames;
        frames.add(frame_of(8, 4, plain));
        STACK_MASTER m = {};
        EXPECT_EQ(build(frames, nullptr, 0, work + "/no-such-folder", &m), 8);
        // A missing source, work folder or output is a caller's error, code 1, kept apart from a
        // folder that cannot be used, code 8.
        EXPECT_EQ(stack_master_build(nullptr, nullptr, 0, work.c_str(), nullptr, nullptr, &m), 1);
        STACK_SOURCE *src = calib::source_of(frames);
        EXPECT_EQ(stack_master_build(src, nullptr, 0, nullptr, nullptr, nullptr, &m), 1);
        EXPECT_EQ(stack_master_build(src, nullptr, 0, work.c_str(), nullptr, nullptr, nullptr), 1);
        stack_source_free(&src);
    }
    EXPECT_TRUE(test_list_dir(work).empty());
}

// A flat is divided by its mean per colour after the base, or failing that the black level, has
// come off. The test checks the means, then uses ratios of two sites to tell which of the two was
// subtracted.
TEST(StackMasters, FlatsAverageOnePerColour)
{
    const std::string work = test_make_dir("masters-flat");
    /* Colours respond differently and the field falls off to the corners. */
    auto flat = [](uint32_t f) {
        return [f](uint32_t x, uint32_t y) {
            const double gain[4] = {0.6, 1.0, 0.8, 1.0};
            const int colour = (int)(((y & 1) << 1) | (x & 1)); /* R G / G B: 0 1 / 2 3 */
            const double k = colour == 0 ? gain[0] : colour == 3 ? gain[2] : gain[1];
            // Zero at the centre of the 16 x 12 frame. At a corner it is (56.25 + 30.25) / 60 =
            // 1.44, which leaves 1 - 0.3 * 1.44 = 0.57 of the light.
            const double r2 = ((x - 7.5) * (x - 7.5) + (y - 5.5) * (y - 5.5)) / 60.0;
            return 200.0 + 20000.0 * k * (1.0 - 0.3 * r2) + wobble(f, x, y);
        };
    };
    calib::Frames frames;
    for (uint32_t f = 0; f < 4; f++) frames.add(frame_of(16, 12, flat(f), 1.0f, 200.0f));
    STACK_MASTER plain = {}, m = {};
    // The same frames built as an ordinary master keep their counts, from which the expected
    // ratios below are worked out.
    ASSERT_EQ(build(frames, nullptr, 0, work, &plain), 0);
    ASSERT_EQ(build(frames, nullptr, 1, work, &m), 0);
    double sum[4] = {0, 0, 0, 0};
    int count[4] = {0, 0, 0, 0};
    for (uint32_t y = 0; y < 12; y++)
        for (uint32_t x = 0; x < 16; x++) {
            // The row comes first here, unlike at(), which takes x before y.
            const uint32_t c = stack_master_colour(&m, y, x);
            sum[c] += at(m, x, y);
            count[c]++;
        }
    // The colours differ in response by 0.6, 1.0 and 0.8, so one common mean for the whole frame
    // could not bring each of them to 1.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(sum[c] / count[c], 1.0, 1e-6) << "colour " << c;
    EXPECT_EQ(count[3], 0) << "both greens are colour 1 in this layout";
    /* Without a base the first frame's black level came off first: the
     * ratio of two sites of one colour is that of their signals. */
    const double signal_ratio = (at(plain, 0, 0) - 200.0) / (at(plain, 8, 6) - 200.0);
    EXPECT_NEAR(at(m, 0, 0) / at(m, 8, 6), signal_ratio, 1e-5);

    /* With a base the base comes off, not the black level. */
    STACK_MASTER base = calib::master_of(16, 12, [](uint32_t, uint32_t) { return 150.0f; });
    STACK_MASTER with = {};
    ASSERT_EQ(build(frames, &base, 1, work, &with), 0);
    const double base_ratio = (at(plain, 0, 0) - 150.0) / (at(plain, 8, 6) - 150.0);
    EXPECT_NEAR(at(with, 0, 0) / at(with, 8, 6), base_ratio, 1e-5);
    EXPECT_GT(fabs(base_ratio - signal_ratio), 1e-4) << "the two cases differ";
    for (STACK_MASTER *x : {&plain, &m, &base, &with}) stack_master_free(x);

    /* A flat whose green is black. */
    calib::Frames dark_green;
    // The greens sit exactly at the black level of 200, so their signal is 0 and there is no mean
    // to divide by. The red and blue sites are bright, which shows that each colour is checked by
    // itself.
    for (int f = 0; f < 3; f++)
        dark_green.add(frame_of(16, 12, [](uint32_t x, uint32_t y) { return ((x + y) & 1) ? 200.0 : 9000.0; },
                                1.0f, 200.0f));
    STACK_MASTER black = {};
    LogCapture log;
    EXPECT_EQ(build(dark_green, nullptr, 1, work, &black), 9);
    EXPECT_TRUE(log.has_message("stack: the flat's colour 1 is black, not a flat")) << log.text();
    EXPECT_EQ(black.v, nullptr);
    EXPECT_TRUE(test_list_dir(work).empty());
}

// ---- files ----

STACK_MASTER sample_master()
{
    // The values are multiples of a quarter and so exact in a float, which lets the file tests
    // compare bytes. Site (4, 2) holds 1000.25 + 4 - 15 = 989.25. The caller frees the master.
    STACK_MASTER m = calib::master_of(5, 3, [](uint32_t x, uint32_t y) { return 1000.25f + x - 7.5f * y; }, 30.5f);
    // The two shifts differ so that a save or load that swaps them is noticed.
    m.row_shift = 1;
    m.col_shift = 0;
    m.frames = 7;
    const float black[4] = {511.5f, 512.0f, 513.0f, 512.0f};
    memcpy(m.black, black, sizeof(black));
    return m;
}

std::string card(const std::string &file, size_t index)
{
    // A FITS header is a run of 80-byte cards with no line ends, so card n, counted from 0, starts
    // at byte 80 * n.
    return file.substr(index * 80, 80);
}

std::string padded(const std::string &text)
{
    // The text must not exceed 80 characters: the subtraction is unsigned and would wrap to a huge
    // length. An empty text gives a blank card.
    return text + std::string(80 - text.size(), ' ');
}

// Pins the header down to the spacing, then reads the file back through both stack_master_info and
// stack_master_load. Files already saved depend on these cards, so a change here is a change of
// format.
TEST(StackMasterFiles, TheFileHoldsTheMasterCardsAndReadsBack)
{
    const std::string dir = test_make_dir("master-file");
    STACK_MASTER m = sample_master();
    const std::string path = dir + "/m.fits";
    ASSERT_EQ(stack_master_save(&m, STACK_KIND_DARKFLAT, path.c_str()), 0);
    const std::string file = test_read_file(path);
    // One 2880-byte block holds the header's 36 cards, and the 15 floats, 60 bytes, are padded to
    // a second block.
    ASSERT_EQ(file.size(), 2 * 2880u);
    // VLFILTRS is 0x94949494 in decimal. It is above 2^31, so it has to be written and read as an
    // unsigned number.
    const char *want[] = {
        "VLMASTER= 'dark flat' / Veltrano calibration master",
        "IMAGETYP= 'Master Dark Flat'",
        "NCOMBINE=                    7 / frames combined",
        "EXPTIME =                 30.5 / seconds, mean of the frames",
        "VLFILTRS=           2492765332 / CFA layout, LibRaw filters",
        "VLCFAROW=                    1 / CFA row shift",
        "VLCFACOL=                    0 / CFA column shift",
        "VLBLACK0=                511.5 / black level, raw counts",
        "VLBLACK1=                  512 / black level, raw counts",
        "VLBLACK2=                  513 / black level, raw counts",
        "VLBLACK3=                  512 / black level, raw counts",
    };
    EXPECT_EQ(card(file, 6), padded("ROWORDER= 'TOP-DOWN'           / first row is the top of the image"));
    for (size_t i = 0; i < 11; i++) EXPECT_EQ(card(file, 8 + i), padded(want[i])) << i;
    EXPECT_EQ(card(file, 19), padded("END"));

    int kind = -1;
    uint64_t frames = 0;
    EXPECT_EQ(stack_master_info(path.c_str(), &kind, &frames), 1);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(frames, 7u);

    STACK_MASTER back = {};
    // Set back to -1 so that the check below sees what load wrote and not what info left.
    kind = -1;
    ASSERT_EQ(stack_master_load(path.c_str(), &kind, &back), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(memcmp(back.v, m.v, 15 * sizeof(float)), 0);
    EXPECT_EQ(back.filters, m.filters);
    EXPECT_EQ(back.row_shift, 1u);
    EXPECT_EQ(back.col_shift, 0u);
    EXPECT_EQ(memcmp(back.black, m.black, sizeof(m.black)), 0);
    EXPECT_EQ(back.exposure, 30.5f);
    EXPECT_EQ(back.frames, 7u);
    stack_master_free(&back);

    // The kinds end at 3, so 4 is refused, as are a missing path and a master without pixels. A
    // folder that does not exist is a failure to write, code 8.
    EXPECT_EQ(stack_master_save(&m, 4, path.c_str()), 1);
    EXPECT_EQ(stack_master_save(&m, 0, nullptr), 1);
    STACK_MASTER empty = {};
    EXPECT_EQ(stack_master_save(&empty, 0, path.c_str()), 1);
    EXPECT_EQ(stack_master_save(&m, 0, (dir + "/missing/m.fits").c_str()), 8);
    stack_master_free(&m);
}

// The name is the stem and the kind, then -1, -2 and so on up to -999 while names are taken.
// save_master returns nothing that is checked here; its outcome is read from the log.
TEST(StackMasterFiles, SavingBesideTheLightsTakesAFreeNameAndOverwritesNothing)
{
    const std::string dir = test_make_dir("master-save");
    const std::string stem = dir + "/lights";
    STACK_MASTER m = sample_master();
    LogCapture log;
    save_master(&m, STACK_KIND_DARKFLAT, stem.c_str());
    EXPECT_TRUE(log.has_message("stack: master dark flat saved as " + stem + "-master-darkflat.fits")) << log.text();
    save_master(&m, STACK_KIND_DARKFLAT, stem.c_str());
    EXPECT_TRUE(log.has_message("stack: master dark flat saved as " + stem + "-master-darkflat-1.fits"));

    /* A link planted at the next name is a taken name: neither followed
     * nor replaced. */
    const std::string victim = dir + "/victim.txt";
    ASSERT_TRUE(test_write_file(victim, "keep me"));
    // The link points to a real file, so opening the name for writing in the plain way would
    // overwrite victim.txt.
    ASSERT_EQ(symlink(victim.c_str(), (stem + "-master-darkflat-2.fits").c_str()), 0);
    save_master(&m, STACK_KIND_DARKFLAT, stem.c_str());
    EXPECT_TRUE(log.has_message("stack: master dark flat saved as " + stem + "-master-darkflat-3.fits"));
    EXPECT_EQ(test_read_file(victim), "keep me");
    EXPECT_EQ(test_list_dir(dir),
              (std::vector<std::string>{"lights-master-darkflat-1.fits", "lights-master-darkflat-2.fits",
                                        "lights-master-darkflat-3.fits", "lights-master-darkflat.fits",
                                        "victim.txt"}))
        << "no temporary is left behind";
    struct stat st;
    ASSERT_EQ(stat((stem + "-master-darkflat-3.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The name must not influence the contents, and nothing that varies from one save to the next
    // may be written into the header.
    EXPECT_EQ(test_read_file(stem + "-master-darkflat-3.fits"), test_read_file(stem + "-master-darkflat.fits"));

    /* Every name taken, a folder that does not exist, an empty master. */
    for (int i = 4; i <= 999; i++) test_write_file(stem + "-master-darkflat-" + std::to_string(i) + ".fits", "");
    // Cleared so that the messages of the earlier saves cannot satisfy the checks that follow.
    log.clear();
    save_master(&m, STACK_KIND_DARKFLAT, stem.c_str());
    EXPECT_TRUE(log.has_message("stack: the master dark flat could not be saved as " + stem +
                                "-master-darkflat-999.fits"))
        << log.text();
    const std::string away = dir + "/missing/lights";
    // The message has the first name, not the one ending in 999: a missing folder ends the save at
    // once, without trying the other numbers.
    save_master(&m, STACK_KIND_BIAS, away.c_str());
    EXPECT_TRUE(log.has_message("stack: the master bias could not be saved as " + away + "-master-bias.fits"));
    STACK_MASTER empty = {};
    save_master(&empty, STACK_KIND_FLAT, stem.c_str());
    EXPECT_TRUE(log.has_message("stack: the master flat could not be saved as " + stem + "-master-flat.fits"));
    EXPECT_FALSE(test_exists(stem + "-master-flat.fits"));
    // 1000 masters and victim.txt: the three failed saves added no file, not even a temporary one.
    EXPECT_EQ(test_list_dir(dir).size(), 1001u);
    stack_master_free(&m);
}

/* The saved sample with one card replaced (an empty text blanks it). */
std::string with_card(const std::string &file, const std::string &key, const std::string &text)
{
    std::string out = file;
    // Looks only in the first block, 36 cards, which holds the sample's whole header.
    for (size_t at = 0; at + 80 <= 2880; at += 80) {
        std::string k = out.substr(at, 8);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        if (k == key) {
            // Replaces 80 bytes with 80, so the file keeps its length and the pixels their place.
            out.replace(at, 80, padded(text));
            return out;
        }
    }
    // Marks the test as failed but does not stop it; the unchanged file goes back to the caller.
    ADD_FAILURE() << "no card " << key;
    return out;
}

TEST(StackMasterFiles, FilesThatAreNotSavedMastersAreRefused)
{
    const std::string dir = test_make_dir("master-refuse");
    STACK_MASTER m = sample_master();
    const std::string good = dir + "/good.fits";
    ASSERT_EQ(stack_master_save(&m, STACK_KIND_DARK, good.c_str()), 0);
    stack_master_free(&m);
    const std::string file = test_read_file(good);
    // Each case spoils one card of a good file, so the refusal can come only from that card.
    // Several values sit at a limit: 4294967296 is 2^32, one past the largest 32-bit number, and
    // 1e+40 is beyond a float's maximum of about 3.4e+38. Nan, inf and 1e+300 have no integer
    // value, so they must be caught before the conversion.
    struct Case {
        const char *name;
        std::string key, text;
    } cases[] = {
        {"no NCOMBINE", "NCOMBINE", ""},
        {"NCOMBINE not a number", "NCOMBINE", "NCOMBINE= 'seven'"},
        {"NCOMBINE not finite", "NCOMBINE", "NCOMBINE=                  nan"},
        {"NCOMBINE infinite", "NCOMBINE", "NCOMBINE=                  inf"},
        {"NCOMBINE beyond any count", "NCOMBINE", "NCOMBINE=               1e+300"},
        {"NCOMBINE 0", "NCOMBINE", "NCOMBINE=                    0"},
        {"NCOMBINE negative", "NCOMBINE", "NCOMBINE=                   -3"},
        {"no EXPTIME", "EXPTIME", ""},
        {"EXPTIME too large for a float", "EXPTIME", "EXPTIME =                1e+40"},
        {"VLFILTRS negative", "VLFILTRS", "VLFILTRS=                   -1"},
        {"VLFILTRS past 32 bits", "VLFILTRS", "VLFILTRS=           4294967296"},
        {"VLCFAROW 2", "VLCFAROW", "VLCFAROW=                    2"},
        {"VLCFACOL not finite", "VLCFACOL", "VLCFACOL=                  nan"},
        {"no VLBLACK3", "VLBLACK3", ""},
        {"VLBLACK1 not finite", "VLBLACK1", "VLBLACK1=                 -inf"},
        {"a kind word this program does not write", "VLMASTER", "VLMASTER= 'darkflat'"},
        {"no VLMASTER", "VLMASTER", ""},
        {"rows stored bottom up", "ROWORDER", "ROWORDER= 'BOTTOM-UP'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/bad.fits";
        ASSERT_TRUE(test_write_file(path, with_card(file, c.key, c.text)));
        STACK_MASTER out = {};
        // A leftover value to show that a failed load clears the output and does not just leave it
        // as it was.
        out.width = 99;
        LogCapture log;
        EXPECT_EQ(stack_master_load(path.c_str(), nullptr, &out), 9);
        EXPECT_TRUE(log.has_message(path + " is not a calibration master this program saved")) << log.text();
        EXPECT_EQ(out.v, nullptr);
        EXPECT_EQ(out.width, 0u);
    }

    /* What info says of some of them: the kind word decides; a count it
     * cannot use reads as 0. */
    struct Info {
        std::string key, text;
        int master, kind;
        uint64_t frames;
    } infos[] = {
        {"VLMASTER", "VLMASTER= 'dark flat'", 1, 3, 7},   {"VLMASTER", "VLMASTER= 'darkflat'", 0, 0, 0},
        {"VLMASTER", "VLMASTER= 'flat'", 1, 2, 7},        {"NCOMBINE", "", 1, 1, 0},
        {"NCOMBINE", "NCOMBINE=                  nan", 1, 1, 0},
        {"NCOMBINE", "NCOMBINE=               1e+300", 1, 1, 0},
    };
    // The file was saved as a dark, kind 1. Changing only VLMASTER to flat gives kind 2 although
    // IMAGETYP still says dark, so that card plays no part in recognising the kind.
    for (const Info &i : infos) {
        SCOPED_TRACE(i.text);
        const std::string path = dir + "/info.fits";
        ASSERT_TRUE(test_write_file(path, with_card(file, i.key, i.text)));
        // Both outputs start with values that no case expects, so info must write them even when
        // it answers 0.
        int kind = -1;
        uint64_t frames = 99;
        EXPECT_EQ(stack_master_info(path.c_str(), &kind, &frames), i.master);
        EXPECT_EQ(kind, i.kind);
        EXPECT_EQ(frames, i.frames);
    }
    EXPECT_EQ(stack_master_info(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(stack_master_info((dir + "/none.fits").c_str(), nullptr, nullptr), 0);
    ASSERT_TRUE(test_write_file(dir + "/text.fits", "not a FITS file at all"));
    EXPECT_EQ(stack_master_info((dir + "/text.fits").c_str(), nullptr, nullptr), 0);
    STACK_MASTER out = {};
    // Three different failures: a file that exists but is no master gives 9, one that cannot be
    // opened 2, and a missing argument 1.
    EXPECT_EQ(stack_master_load((dir + "/text.fits").c_str(), nullptr, &out), 9);
    EXPECT_EQ(stack_master_load((dir + "/none.fits").c_str(), nullptr, &out), 2);
    EXPECT_EQ(stack_master_load(nullptr, nullptr, &out), 1);
    EXPECT_EQ(stack_master_load(good.c_str(), nullptr, nullptr), 1);
}

TEST(StackMasterFiles, AHugeSizeInASmallFileIsRefusedBeforeAllocating)
{
    /* A header that claims 65536 x 65536 floats (16 GiB) over a file of
     * two blocks: the size is checked against the file first. */
    const std::string dir = test_make_dir("master-huge");
    STACK_MASTER m = sample_master();
    const std::string good = dir + "/good.fits";
    ASSERT_EQ(stack_master_save(&m, STACK_KIND_BIAS, good.c_str()), 0);
    stack_master_free(&m);
    // Only the two axis cards change. The product 65536 * 65536 is 2^32 and would wrap to 0 in 32
    // bits, so the size check has to calculate in 64.
    std::string file = with_card(test_read_file(good), "NAXIS1", "NAXIS1  =                65536");
    file = with_card(file, "NAXIS2", "NAXIS2  =                65536");
    const std::string path = dir + "/huge.fits";
    ASSERT_TRUE(test_write_file(path, file));
    STACK_MASTER out = {};
    LogCapture log;
    // Code 2 and not 9: the cards are those of a master, but the pixels they promise are not
    // there.
    EXPECT_EQ(stack_master_load(path.c_str(), nullptr, &out), 2);
    EXPECT_TRUE(log.has_message(path + ": the FITS data stop short")) << log.text();
    EXPECT_EQ(out.v, nullptr);
    EXPECT_EQ(log.text().find("calloc"), std::string::npos) << "nothing was allocated for the pixels";
    int kind = -1;
    // info does not look at the pixels, so a positive answer does not mean that the file will
    // load.
    EXPECT_EQ(stack_master_info(path.c_str(), &kind, nullptr), 1) << "the header alone is a master's";
}

// Runs on real files from a test data package and is skipped where the package cannot be had.
TEST(StackMasterFiles, ACubeOfSeveralPlanesIsNoMaster)
{
    const std::string prim = eso_midas_prim();
    if (prim.empty()) GTEST_SKIP() << "eso-midas-testdata could not be fetched (apt-get download)";
    const std::string cube = prim + "timmi2.fits"; /* 320 x 240 x 2, 32-bit integers */
    LogCapture log;
    int kind = -1;
    // Starts at 9 so that the 0 below must come from info, which resets the count even for a file
    // it rejects.
    uint64_t frames = 9;
    EXPECT_EQ(stack_master_info(cube.c_str(), &kind, &frames), 0);
    EXPECT_EQ(frames, 0u);
    EXPECT_TRUE(log.has_message("FITS: 3 axes, 2 planes: only a grey or an RGB image is read")) << log.text();
    STACK_MASTER out = {};
    // An image shape that is not supported counts as not a master, code 9, and not as a read
    // error.
    EXPECT_EQ(stack_master_load(cube.c_str(), nullptr, &out), 9);
    EXPECT_EQ(stack_master_info((prim + "ccd.fits").c_str(), nullptr, nullptr), 0) << "a plain frame";
}

} // namespace
