/* The runs: full merges of DNG brackets written as 16-bit TIFFs (names,
 * metadata read back by libtiff's tiffinfo, the starting edit beside
 * them, exposures from the shooting facts, stops, failed writes,
 * refusals before anything is decoded) and previews with their ghost
 * masks. */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../export/export_test_util.h"
#include "edit/edit_params.h"
#include "hdr/hdr.h"
#include "hdr_test_util.h"
#include "pipe/pipe_develop.h"
#include "q_parallel.h"
#include "raw/raw.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

// Writes small synthetic DNG brackets to fresh folders, merges them through the file entry points
// and through the preview call, and checks return codes, output buffers, folder contents and
// per-frame records. Bracket folders begin with the +2 EV frame, so the frame that names the
// result and the middle exposure that serves as reference are different files, and a mix-up
// between them shows. The file tests go from paths to a TIFF that is read back from disk. The
// preview tests develop the frames once in their fixture and hand over images which they still own
// afterwards. Output variables often start with a marker value, so that a call that leaves them
// alone can be told from one that clears them.
const uint32_t kW = 160, kH = 120;

/* Writes a DNG of the scene for one frame; with facts_ev the EXIF tells
 * that exposure instead of the pixels' one, and NaN leaves the shutter
 * time unrecorded. */
std::string write_frame(const std::string &path, double ev, double facts_ev, uint32_t width = kW,
                        const char *date = "2024:05:17 14:30:05")
{
    // One scene with a fixed seed serves each call, so that frames of a bracket differ only in
    // exposure, width and recorded facts.
    static const HdrScene scene(7);
    BracketFrame f;
    f.ev = ev;
    TEST_DNG d = hdr_bracket_dng(scene, width, kH, f);
    // A 2 x 2 frame is made only to have its exposure fields computed for facts_ev; its pixels are
    // never written. With ev 2 and facts_ev 1 the file holds pixels of +2 EV under the shooting
    // data of +1 EV. NaN is replaced by 0.0 first, so that the second exposure field still gets a
    // usable value while the shutter time becomes 0.
    TEST_DNG facts = hdr_bracket_dng(scene, 2, 2, BracketFrame{std::isnan(facts_ev) ? 0.0 : facts_ev});
    d.exposure[0] = std::isnan(facts_ev) ? 0 : facts.exposure[0];
    d.exposure[1] = facts.exposure[1];
    d.date_time = date;
    EXPECT_TRUE(test_dng_write(path, d));
    return path;
}

/* bracket-1 (+2 EV), bracket-2 (0 EV) and bracket-3 (-2 EV) in a new
 * folder. */
std::vector<std::string> bracket(const std::string &name)
{
    // Only the middle frame is stamped 14:30:07, the others keep 14:30:05, which lets the metadata
    // test tell from the date alone which frame was copied.
    std::string dir = test_make_dir(name);
    return {write_frame(dir + "/bracket-1.dng", 2, 2), write_frame(dir + "/bracket-2.dng", 0, 0, kW,
                                                                   "2024:05:17 14:30:07"),
            write_frame(dir + "/bracket-3.dng", -2, -2)};
}

// The pointers borrow the strings' own storage, so the vector passed in must outlive the result
// and must not be changed meanwhile. Passing a temporary would leave them dangling.
std::vector<const char *> c_paths(const std::vector<std::string> &paths)
{
    std::vector<const char *> out;
    for (const auto &p : paths) out.push_back(p.c_str());
    return out;
}

// Needs a path with a slash in it, which the paths made from a test folder have.
std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// The defaults must come first, as they would overwrite the two settings that follow. Tests then
// change single fields of the returned copy.
HDR_OPTIONS quick()
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.max_angle = 2.0f;
    o.demosaic = PIPE_DEMOSAIC_BILINEAR;
    return o;
}

class HdrRuns : public ::testing::Test {
protected:
    // Pins local time to UTC so that dates which pass through a time conversion come out the same
    // on any machine; tzset makes the C library take up the new TZ value. A derived fixture that
    // overrides this must call it itself.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// ---- refusals ----

TEST_F(HdrRuns, CountsOutsideTwoToNineAreRefusedBeforeAnythingIsRead)
{
    // Ten entries, so that even the call with a count of 10 has a full array behind it. The path
    // does not exist, so an attempt to read would give HDR_ERR_READ instead of the argument error.
    std::vector<const char *> missing(10, "/nonexistent/frame.dng");
    char out[256] = "untouched";
    EXPECT_EQ(hdr_merge_files_with(missing.data(), 1, NULL, NULL, NULL, out, sizeof out), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_files_with(missing.data(), 10, NULL, NULL, NULL, out, sizeof out), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_files_with(NULL, 3, NULL, NULL, NULL, out, sizeof out), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_files_with(missing.data(), 3, NULL, NULL, NULL, NULL, 10), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_files_with(missing.data(), 3, NULL, NULL, NULL, out, 0), HDR_ERR_ARGUMENT);
    // The argument errors leave the caller's buffer as it was, unlike the later failures, which
    // empty it.
    EXPECT_STREQ(out, "untouched");
    /* two to nine: now the files are read */
    EXPECT_EQ(hdr_merge_files_with(missing.data(), 2, NULL, NULL, NULL, out, sizeof out), HDR_ERR_READ);
    EXPECT_STREQ(out, "");
    // A null entry within a valid count is reported as an unreadable frame, not as a bad argument;
    // the preview call treats a null frame the other way.
    const char *with_null[2] = {missing[0], NULL};
    EXPECT_EQ(hdr_merge_files(with_null, 2, 0, NULL, NULL, out, sizeof out), HDR_ERR_READ);
}

// Uses one file that fails in two ways, at decoding and by its size against a partner, so the
// returned code shows which check ran first.
TEST_F(HdrRuns, FramesOfDifferentSizesAreRefusedBeforeDecoding)
{
    std::string dir = test_make_dir("sizes");
    /* the first frame's pixels are cut off: its header reads, it does not
     * decode; the size check comes first */
    std::string cut = write_frame(dir + "/cut.dng", 0, 0);
    std::string bytes = test_read_file(cut);
    // Takes 160 * 120 = 19200 bytes off the end, where the pixel data lies, and keeps the header.
    ASSERT_TRUE(test_write_file(cut, bytes.substr(0, bytes.size() - kW * kH)));
    int code = 0;
    RAW_IMAGE *raw = raw_open(cut.c_str(), &code);
    // Without this check a cut that had no effect would let the size error below pass without
    // proving anything about the order.
    ASSERT_EQ(raw, nullptr) << "the cut frame must not decode";
    std::string wide = write_frame(dir + "/wide.dng", 0, 0, kW + 16);
    std::vector<const char *> paths = {cut.c_str(), wide.c_str()};
    char out[256];
    EXPECT_EQ(hdr_merge_files_with(paths.data(), 2, NULL, NULL, NULL, out, sizeof out), HDR_ERR_SIZE);
    // The partner now matches at 160 x 120, so the size check passes and the cut frame's decoding
    // failure comes through.
    std::string same = write_frame(dir + "/same.dng", 1, 1);
    paths[1] = same.c_str();
    EXPECT_EQ(hdr_merge_files_with(paths.data(), 2, NULL, NULL, NULL, out, sizeof out), HDR_ERR_READ);
    // Neither refusal may leave a result or a partial file beside the frames.
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{"cut.dng", "same.dng", "wide.dng"}));
}

TEST_F(HdrRuns, ResultTexts)
{
    const char *texts[] = {"merged",
                           "an HDR merge takes two to nine frames",
                           "a frame could not be read as a RAW file",
                           "the frames are not all the same size, so not one bracket",
                           "two frames have too little in common to measure their exposures",
                           "the merge ran out of memory or a stage failed",
                           "the merged TIFF could not be written",
                           "the merge was stopped"};
    // The position in the table is the numeric code, so reordering or inserting result codes
    // breaks this test. Codes 8 and -1 then cover both ends outside the range.
    for (int code = 0; code < 8; code++) EXPECT_STREQ(hdr_merge_strerror(code), texts[code]) << code;
    EXPECT_STREQ(hdr_merge_strerror(8), "unknown HDR merge error");
    EXPECT_STREQ(hdr_merge_strerror(-1), "unknown HDR merge error");
}

// ---- the written file ----

TEST_F(HdrRuns, TheResultIsNamedAfterTheFirstFrameAndCarriesTheReferencesMetadata)
{
    std::vector<std::string> paths = bracket("named");
    PHOTO_META first, reference;
    meta_clear(&first);
    meta_clear(&reference);
    // Both frames get an artist, so that taking the metadata from the naming frame would show as
    // the wrong name and not merely as a missing one.
    snprintf(first.artist, sizeof first.artist, "Bob First");
    snprintf(reference.artist, sizeof reference.artist, "Ann Reference");
    snprintf(reference.caption, sizeof reference.caption, "the middle frame");
    snprintf(reference.copyright, sizeof reference.copyright, "(c) 2024 Ann");
    EDIT_PARAMS plain;
    edit_params_init(&plain);
    ASSERT_EQ(sidecar_write_all(paths[0].c_str(), &plain, &first), SIDECAR_OK);
    ASSERT_EQ(sidecar_write_all(paths[1].c_str(), &plain, &reference), SIDECAR_OK);

    std::vector<const char *> p = c_paths(paths);
    HDR_OPTIONS o = quick();
    HDR_FRAME_INFO infos[3];
    // A non-zero fill proves that the call writes the reference's record; with zeroed memory the
    // comparison below would pass even if it were skipped.
    memset(infos, 0x55, sizeof infos);
    char out[1024];
    ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, infos, out, sizeof out), HDR_OK);
    EXPECT_EQ(std::string(out), folder_of(paths[0]) + "/bracket-1-hdr.tif");
    /* the reference (bracket-2) has an all-zero record */
    HDR_FRAME_INFO zero;
    memset(&zero, 0, sizeof zero);
    // memcmp compares each byte, any padding included, so the record has to be cleared as a whole
    // and not field by field.
    EXPECT_EQ(memcmp(&infos[1], &zero, sizeof zero), 0);
    EXPECT_NEAR(infos[0].stops, 2.0f, 0.02f);
    EXPECT_NEAR(infos[2].stops, -2.0f, 0.02f);
    EXPECT_EQ(infos[0].dx, 0);
    EXPECT_EQ(infos[2].dy, 0);

    TOOL_RUN info = run_tool({"tiffinfo", out}, true);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("Image Width: 160 Image Length: 120"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Bits/Sample: 16"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Samples/Pixel: 3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Artist: Ann Reference\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("ImageDescription: the middle frame"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Copyright: (c) 2024 Ann"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("DateTime: 2024:05:17 14:30:07"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("Bob First"), std::string::npos) << info.out;

    /* a second run takes the next free name; the path is cut to the
     * caller's buffer */
    char small[8];
    // Eight bytes hold seven characters and the terminator. The cut affects only the returned
    // text: the file still gets its full name, as the folder listing shows.
    ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, NULL, small, sizeof small), HDR_OK);
    EXPECT_EQ(std::string(small), std::string(out).substr(0, 7));
    // Two TIFFs from two runs, and no .velt beside either, since these options do not ask for a
    // starting edit. The name with -1 sorts first because '-' precedes '.' in ASCII.
    EXPECT_EQ(test_list_dir(folder_of(paths[0])),
              (std::vector<std::string>{"bracket-1-hdr-1.tif", "bracket-1-hdr.tif",
                                        "bracket-1.dng", "bracket-1.dng.velt", "bracket-2.dng", "bracket-2.dng.velt",
                                        "bracket-3.dng"}));
}

// Guards against results that depend on how the work is split, such as sums whose rounding changes
// with the number of parts.
TEST_F(HdrRuns, TheSameFileAtAnyThreadCount)
{
    std::vector<std::string> paths = bracket("threads");
    std::vector<const char *> p = c_paths(paths);
    HDR_OPTIONS o = quick();
    char one[1024], eight[1024];
    _q_parallel_set_processors(1);
    ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, NULL, one, sizeof one), HDR_OK);
    _q_parallel_set_processors(8);
    // The first result is still in the folder, so this run takes the next free name and the
    // comparison reads two separate files.
    ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, NULL, eight, sizeof eight), HDR_OK);
    _q_parallel_set_processors(0);
    std::string a = test_read_file(one), b = test_read_file(eight);
    // Keeps two failed or empty reads from counting as equal.
    ASSERT_GT(a.size(), 10000u);
    // A plain truth check, so that a mismatch does not print both binary files.
    EXPECT_TRUE(a == b);
}

TEST_F(HdrRuns, ExposuresFromTheShootingFactsWhenAskedAndKnown)
{
    std::string dir = test_make_dir("facts");
    /* the over frame's facts say one stop where its pixels show two; the
     * under frame's shutter time is not recorded */
    std::vector<std::string> paths = {write_frame(dir + "/a.dng", 2, 1), write_frame(dir + "/b.dng", 0, 0),
                                      write_frame(dir + "/c.dng", -2, NAN)};
    std::vector<const char *> p = c_paths(paths);
    HDR_OPTIONS o = quick();
    // Takes exposures from the recorded facts where both frames have them. Here b against a is 0 -
    // 1 = -1 stop, although the pixels differ by two, so the source of the number is visible.
    // Frame c has no shutter time and falls back to measuring: -2 - 2 = -4 stops.
    o.exposure = 1;
    o.deghost = 0;
    HDR_FRAME_INFO infos[3];
    char out[1024];
    /* with an unknown exposure the order is as given: a is the reference */
    ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, infos, out, sizeof out), HDR_OK);
    EXPECT_NEAR(infos[1].stops, -1.0f, 1e-5f);  /* b against a, from the facts */
    EXPECT_NEAR(infos[2].stops, -4.0f, 0.05f);  /* c measured */
    // An exact -4 would point to a computed value; a measured one is expected to miss it slightly.
    EXPECT_NE(std::fabs(infos[2].stops + 4.0f), 0.0f);

    o.exposure = 0;
    ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, infos, out, sizeof out), HDR_OK);
    // The same pair now gives the pixels' 0 - 2 = -2 stops. It also shows that a is still the
    // reference, as b's own record would otherwise hold zero.
    EXPECT_NEAR(infos[1].stops, -2.0f, 0.05f); /* measured */
}

// Gives the reference frame an edit with something set in each group, then reads the edit stored
// for the result. Settings that describe the look or the framing must carry over, those already
// used up by the merge must be back at zero, and noise settings go one way or the other with
// frame_corrections.
TEST_F(HdrRuns, TheStartingEditHoldsColourDetailPluginsAndGeometry)
{
    for (int corrections : {1, 0}) {
        // Each pass gets its own folder, so the second cannot pick up the sidecar or the result of
        // the first.
        std::vector<std::string> paths = bracket(corrections ? "edit-on" : "edit-off");
        EDIT_PARAMS ref;
        edit_params_init(&ref);
        ref.temperature = 4500.0f;    /* white balance */
        ref.exposure = 1.0f;          /* tone */
        ref.saturation = 30.0f;       /* colour */
        ref.vibrance = 10.0f;
        ref.mixer[0] = 20.0f;         /* mixer */
        ref.sharpen_amount = 80.0f;   /* detail */
        ref.noise_luminance = 40.0f;
        ref.noise_chroma = 30.0f;
        ref.noise_impulse = 10.0f;
        ref.noise_banding = 20.0f;
        ref.denoise_keep = 50.0f;
        snprintf(ref.denoise_model, sizeof ref.denoise_model, "some-model");
        ref.rotation = 1;             /* geometry */
        // The crop stays inside the frame (0.1 + 0.8 and 0.1 + 0.7 are both below 1), so there is
        // no overhang for the sanitising step to trim before the exact comparison of the width.
        ref.crop.x = 0.1f;
        ref.crop.y = 0.1f;
        ref.crop.w = 0.8f;
        ref.crop.h = 0.7f;
        ref.distortion = 12.0f;       /* optics */
        ASSERT_GE(edit_plugin_add(&ref, "warmcool"), 0);
        edit_params_sanitise(&ref);
        // Written beside bracket-2, the reference, while the result is named after bracket-1;
        // finding these values again shows whose edit was taken.
        ASSERT_EQ(sidecar_write_edit(paths[1].c_str(), &ref), SIDECAR_OK);

        std::vector<const char *> p = c_paths(paths);
        HDR_OPTIONS o = quick();
        o.result_edit = 1;
        o.frame_corrections = corrections;
        char out[1024];
        ASSERT_EQ(hdr_merge_files_with(p.data(), 3, &o, NULL, NULL, out, sizeof out), HDR_OK);
        EDIT_PARAMS got;
        // The sidecar is looked up by the TIFF's path, so out must hold the complete, uncut name.
        ASSERT_EQ(sidecar_read_edit(out, &got), SIDECAR_OK) << corrections;
        EXPECT_EQ(got.saturation, 30.0f);
        EXPECT_EQ(got.vibrance, 10.0f);
        EXPECT_EQ(got.mixer[0], 20.0f);
        EXPECT_EQ(got.sharpen_amount, 80.0f);
        EXPECT_EQ(got.rotation, 1);
        EXPECT_EQ(got.crop.w, 0.8f);
        EXPECT_EQ(got.plugin_count, 1);
        EXPECT_STREQ(got.plugins[0].id, "warmcool");
        // White balance, exposure and lens distortion are cleared in both passes, whatever
        // frame_corrections says; keeping them would apply them again on top of the merge.
        EXPECT_EQ(got.temperature, 0.0f);
        EXPECT_EQ(got.exposure, 0.0f);
        EXPECT_EQ(got.distortion, 0.0f);
        if (corrections) { /* the frames carry the noise reduction and banding already */
            EXPECT_EQ(got.noise_luminance, 0.0f);
            EXPECT_EQ(got.noise_chroma, 0.0f);
            EXPECT_EQ(got.noise_impulse, 0.0f);
            EXPECT_EQ(got.noise_banding, 0.0f);
            EXPECT_EQ(got.denoise_keep, 0.0f);
            EXPECT_STREQ(got.denoise_model, "");
        } else {
            // Without corrections the frames went in without noise reduction, so the settings must
            // survive for the result to get it later.
            EXPECT_EQ(got.noise_luminance, 40.0f);
            EXPECT_EQ(got.noise_banding, 20.0f);
            EXPECT_STREQ(got.denoise_model, "some-model");
        }
    }
}

// ---- stops and failures ----

TEST_F(HdrRuns, AStopGivesSevenAndWritesNothing)
{
    std::vector<std::string> paths = bracket("stopped");
    std::vector<const char *> p = c_paths(paths);
    HDR_OPTIONS o = quick();
    // The flag is already set when the call begins, so the run has to notice it before it writes a
    // file. The buffer's "x" must be emptied too.
    int stop = 1;
    char out[1024] = "x";
    EXPECT_EQ(hdr_merge_files_with(p.data(), 3, &o, &stop, NULL, out, sizeof out), HDR_ERR_STOPPED);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(test_list_dir(folder_of(paths[0])),
              (std::vector<std::string>{"bracket-1.dng", "bracket-2.dng", "bracket-3.dng"}));
}

// Lets the merge itself succeed and makes only the writing fail, by a limit on file size that is
// set after the DNG frames are on disk.
TEST_F(HdrRuns, AFailedWriteGivesSixAndLeavesNothingAtTheTarget)
{
    std::vector<std::string> paths = bracket("full-disk");
    std::vector<const char *> p = c_paths(paths);
    HDR_OPTIONS o = quick();
    char out[1024] = "x";
    int rc;
    LogCapture log(3);
    {
        // The same bracket gives a TIFF of more than 10000 bytes in the thread count test, so 4096
        // cannot hold it. The inner scope ends the limit before the checks run, which is why rc is
        // declared outside.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        rc = hdr_merge_files_with(p.data(), 3, &o, NULL, NULL, out, sizeof out);
    }
    EXPECT_EQ(rc, HDR_ERR_WRITE);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(log.has_message("hdr: the file could not be written")) << log.text();
    // A partly written TIFF must be gone as well, whether under its final name or a temporary one.
    EXPECT_EQ(test_list_dir(folder_of(paths[0])),
              (std::vector<std::string>{"bracket-1.dng", "bracket-2.dng", "bracket-3.dng"}));
}

// ---- previews ----

class HdrPreview : public HdrRuns {
protected:
    // Develops the three frames, keeps the middle RAW image because the preview call takes it as
    // the reference, and frees the other two. It then paints a false moving object into the under
    // frame, at a place where the reference can contradict it.
    void SetUp() override
    {
        HdrRuns::SetUp();
        paths_ = bracket("preview");
        for (int i = 0; i < 3; i++) {
            RAW_IMAGE *raw = raw_open(paths_[i].c_str(), NULL);
            ASSERT_TRUE(raw);
            frames_[i] = pipe_develop_base_demosaic(raw, PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_BILINEAR, NULL);
            ASSERT_TRUE(frames_[i]);
            if (i == 1)
                reference_ = raw;
            else
                raw_image_free(&raw);
        }
        /* something bright moved into the under frame where the reference
         * is well exposed */
        const PIPE_IMAGE *ref = frames_[1];
        // Looks for the first 16 x 16 square, in steps of 4, with at least 8 pixels left on each
        // side. Testing found_ in both loop conditions ends both at once, so ox_ and oy_ keep the
        // first hit.
        for (uint32_t by = 8; by + 24 <= kH && !found_; by += 4)
            for (uint32_t bx = 8; bx + 24 <= kW && !found_; bx += 4) {
                bool well = true;
                for (uint32_t y = by; y < by + 16; y++)
                    for (uint32_t x = bx; x < bx + 16; x++) {
                        const float *q = ref->rgb + ((size_t)y * kW + x) * 3;
                        float m = fmaxf(q[0], fmaxf(q[1], q[2])), l = 0.25f * q[0] + 0.5f * q[1] + 0.25f * q[2];
                        // No channel may come near clipping and the weighted brightness may not be
                        // close to black, for each pixel of the square; otherwise a difference
                        // there could be put down to a badly exposed reference.
                        well = well && m < 0.8f && l > 0.02f;
                    }
                if (well) {
                    found_ = true;
                    ox_ = bx;
                    oy_ = by;
                }
            }
        ASSERT_TRUE(found_);
        // At -2 EV a value of 0.5 stands for 0.5 * 4 = 2.0 on the reference's scale, while the
        // reference stays below 0.8 here. The gap is at least 2.5 times, far more than an exposure
        // error could explain.
        for (uint32_t y = oy_; y < oy_ + 16; y++)
            for (uint32_t x = ox_; x < ox_ + 16; x++)
                for (int c = 0; c < 3; c++) frames_[2]->rgb[((size_t)y * kW + x) * 3 + c] = 0.5f;
    }
    // GoogleTest runs this even after a failed ASSERT in SetUp, so the pointers may still hold
    // their initial NULL. The loop takes references so that the members themselves are passed.
    void TearDown() override
    {
        for (auto &f : frames_) pipe_image_free(&f);
        raw_image_free(&reference_);
    }
    std::vector<std::string> paths_;
    PIPE_IMAGE *frames_[3] = {NULL, NULL, NULL};
    RAW_IMAGE *reference_ = NULL;
    // Must stay in the order in which bracket() returns its files, as exposures, names and frames
    // are matched by index.
    const float ev_[3] = {2.0f, 0.0f, -2.0f};
    const char *names_[3] = {"bracket-1", "bracket-2", "bracket-3"};
    bool found_ = false;
    uint32_t ox_ = 0, oy_ = 0; /* where the moved square is */
};

TEST_F(HdrPreview, ReturnsTheDevelopedMergeFindingsAndGhostMask)
{
    HDR_OPTIONS o = quick();
    HDR_FRAME_INFO infos[3];
    uint8_t *mask = (uint8_t *)1;
    int code = -1;
    PIPE_IMAGE *img = hdr_merge_preview(reference_, frames_, ev_, names_, 3, &o, infos, &mask, &code);
    ASSERT_TRUE(img) << hdr_merge_strerror(code);
    EXPECT_EQ(code, HDR_OK);
    EXPECT_EQ(img->width, frames_[0]->width);
    EXPECT_EQ(img->height, frames_[0]->height);
    ASSERT_TRUE(mask);
    // The mask has one byte per pixel in row order. The centre of the painted square is tested,
    // away from its edges, where the neighbourhood could soften the decision.
    EXPECT_EQ(mask[(oy_ + 8) * img->width + ox_ + 8], 255);
    // The square alone has 256 pixels, so the count may run from 256 to 295.
    EXPECT_GE(infos[2].ghost_pixels, 16u * 16u); /* the square, and a few rims where the frames differ */
    EXPECT_LT(infos[2].ghost_pixels, 16u * 16u + 40u);
    EXPECT_NEAR(infos[2].stops, -2.0f, 0.05f);
    EXPECT_EQ(infos[1].stops, 0.0f);
    // The mask belongs to the caller and comes from malloc, so it takes free, while the image has
    // its own release function.
    free(mask);
    pipe_image_free(&img);

    /* the exposures are used when asked */
    o.exposure = 1;
    // A null mask pointer is accepted when the caller does not want one. The stops are now exactly
    // -2 - 0 = -2, where the measured value above needed a tolerance.
    img = hdr_merge_preview(reference_, frames_, ev_, names_, 3, &o, infos, NULL, &code);
    ASSERT_TRUE(img);
    EXPECT_EQ(infos[2].stops, -2.0f);
    pipe_image_free(&img);
    // Two merges have run on the same frames; they must still have their pixels, since TearDown
    // frees them.
    for (auto &f : frames_) EXPECT_TRUE(f && f->rgb); /* the frames stay the caller's */
}

TEST_F(HdrPreview, WithDeghostOffNoMaskIsReturned)
{
    HDR_OPTIONS o = quick();
    o.deghost = 0;
    // The marker is not a real address. It must be replaced by NULL, or a caller that frees the
    // mask without looking at the options would free a wild pointer.
    uint8_t *mask = (uint8_t *)1;
    int code = -1;
    PIPE_IMAGE *img = hdr_merge_preview(reference_, frames_, ev_, names_, 3, &o, NULL, &mask, &code);
    ASSERT_TRUE(img);
    EXPECT_EQ(code, HDR_OK);
    EXPECT_EQ(mask, nullptr);
    pipe_image_free(&img);
}

TEST_F(HdrPreview, Refusals)
{
    int code = -1;
    uint8_t *mask = (uint8_t *)1;
    // Even a call refused for its count clears the mask and returns a code, so the caller's
    // cleanup can be the same on each path.
    EXPECT_EQ(hdr_merge_preview(reference_, frames_, ev_, names_, 1, NULL, NULL, &mask, &code), nullptr);
    EXPECT_EQ(code, HDR_ERR_ARGUMENT);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(hdr_merge_preview(NULL, frames_, ev_, names_, 3, NULL, NULL, NULL, &code), nullptr);
    EXPECT_EQ(code, HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_preview(reference_, frames_, NULL, names_, 3, NULL, NULL, NULL, &code), nullptr);
    EXPECT_EQ(code, HDR_ERR_ARGUMENT);
    // These arrays only borrow the fixture's frames. Just the images made inside this test are
    // freed here, and the rest are left to TearDown.
    PIPE_IMAGE *with_null[3] = {frames_[0], NULL, frames_[2]};
    EXPECT_EQ(hdr_merge_preview(reference_, with_null, ev_, names_, 3, NULL, NULL, NULL, &code), nullptr);
    EXPECT_EQ(code, HDR_ERR_ARGUMENT);
    PIPE_IMAGE *small = pipe_image_new(10, 10);
    PIPE_IMAGE *mixed[3] = {frames_[0], frames_[1], small};
    EXPECT_EQ(hdr_merge_preview(reference_, mixed, ev_, names_, 3, NULL, NULL, NULL, &code), nullptr);
    EXPECT_EQ(code, HDR_ERR_SIZE);
    pipe_image_free(&small);
    /* a frame too badly exposed to measure */
    PIPE_IMAGE *white = hdr_test_image(frames_[0]->width, frames_[0]->height,
                                       [](uint32_t, uint32_t, float *p) { p[0] = p[1] = p[2] = 1.0f; });
    PIPE_IMAGE *blind[3] = {white, frames_[1], frames_[2]};
    // Set again because the first refusal has already turned the pointer into NULL, which would
    // make the last check pass by itself.
    mask = (uint8_t *)1;
    EXPECT_EQ(hdr_merge_preview(reference_, blind, ev_, names_, 3, NULL, NULL, &mask, &code), nullptr);
    EXPECT_EQ(code, HDR_ERR_OVERLAP);
    EXPECT_EQ(mask, nullptr);
    pipe_image_free(&white);
}

} // namespace
