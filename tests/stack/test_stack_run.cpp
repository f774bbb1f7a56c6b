/* Stack runs and their results: argument limits, the result's name and
 * the next free one, a 16-bit TIFF that libtiff reads with the
 * reference's metadata, the starting edit (lucky wavelets, the
 * reference's look without its crop), the deep-sky result (32-bit TIFF,
 * FITS copy, measured stretch), the disk check, calibration counts and
 * the masters' share, frame files by extension, stopping and failures. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "edit/edit_params.h"
#include "q_files.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "sidecar/sidecar.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

// The tests share this fixture. Each one gets a folder of its own, writes its frames there and
// calls run(), which leaves the written path in out and the master at fault in failed_master.
// Several tests compare the folder's whole listing, so a test must not leave extra files in dir
// before such a check.
class StackRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Allegro builds its standard paths from the application's name, so the name is set before
        // al_init and before any code asks for such a path.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        // The folder takes the running test's name, so result names such as "-stack.tif" and
        // "-stack-1.tif" do not depend on what another test has written.
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    /* Writes grey frame values as a 16-bit TIFF in the test's folder. */
    std::string frame(const std::string &name, uint32_t w, uint32_t h, const std::vector<float> &v)
    {
        // The check is an EXPECT because a gtest ASSERT returns without a value, which does not
        // compile in a function that returns a string. A failed write is therefore reported, and
        // the path is still handed back.
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(test_write_file(path, stm::tiff16(w, h, 1, v)));
        return path;
    }
    /* Runs the files with opts; the code, with the written path in out. */
    int run(std::vector<std::string> &files, const STACK_OPTIONS *opts, size_t *used = nullptr, int *progress = nullptr,
            int *stop = nullptr, const STACK_CALIB_FILES *calib = nullptr)
    {
        // The list borrows the character data of the strings in files, so files must not change
        // until the run returns. The cast drops const to fit the char ** parameter.
        std::vector<char *> list;
        for (std::string &f : files) list.push_back((char *)f.c_str());
        // The buffer starts with a word no run would write. If a failing run left the buffer
        // alone, out would read "untouched" instead of the empty string that
        // FailedOrStoppedRunsWriteNothing expects.
        char path[4096] = "untouched";
        // The null after progress is the per-frame report. A test that needs the report calls
        // stack_run_files_with itself, as the star field test does.
        const int rc = stack_run_files_with(list.data(), list.size(), 0, opts, calib, stop, progress, nullptr, used,
                                            path, sizeof path, &failed_master);
        out = path;
        return rc;
    }
    // This starts the tiffinfo program that comes with libtiff, so the properties are judged by a
    // reader other than the project's own. The program has to be installed, and an exit code other
    // than 0 fails the test with its output.
    std::string tiffinfo(const std::string &path)
    {
        std::string text;
        EXPECT_EQ(stm::run_program({"tiffinfo", path}, &text), 0) << text;
        return text;
    }
    std::string dir, out;
    // The value -2 is neither a master kind nor the -1 a run reports when no master is at fault,
    // so a run that did not set it can be told apart.
    int failed_master = -2; /* the run's word on the master at fault */
};

// Fills in the defaults first and then overrides two fields, so a test states just what it cares
// about. In these tests mode 0 is the average, 1 lucky, 2 focus and 3 deep sky.
STACK_OPTIONS mode(int m)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = m;
    o.search = 8;
    return o;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Bad arguments give code 1 and unreadable frames give code 2. The test tells them apart with
// paths that do not exist: a refused call must not mention them in the log, while an accepted call
// gets as far as failing on them.
TEST_F(StackRun, CountsOutsideTwoTo100000AreRefusedBeforeAnyRead)
{
    std::string missing = dir + "/no such frame.tif";
    // All 100001 entries point to one string, so the list can exceed the limit by one without that
    // many files or names. The calls below reuse it with smaller counts.
    std::vector<char *> many(100001, (char *)missing.c_str());
    char path[256] = "x";
    LogCapture log;
    EXPECT_EQ(stack_run_files(many.data(), many.size(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, path, sizeof path), 1);
    EXPECT_EQ(stack_run_files(many.data(), 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, path, sizeof path), 1);
    EXPECT_FALSE(has(log.text(), "no such frame")) << "nothing was read: " << log.text();
    // Two frames is a valid count, so these three calls can be refused just for the argument each
    // one spoils: no path buffer, a buffer of size 0, and no file list.
    EXPECT_EQ(stack_run_files(many.data(), 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 10), 1);
    EXPECT_EQ(stack_run_files(many.data(), 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, path, 0), 1);
    EXPECT_EQ(stack_run_files(nullptr, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, path, sizeof path), 1);
    /* Two missing files, and the most a run takes, are read, and fail as
     * frames that cannot be decoded. */
    for (size_t count : {(size_t)2, (size_t)100000}) {
        EXPECT_EQ(stack_run_files(many.data(), count, 0, nullptr, nullptr, nullptr, nullptr, nullptr, path, sizeof path),
                  2)
            << count;
        EXPECT_STREQ(path, "") << "cleared";
    }
}

TEST_F(StackRun, AverageIsNamedAfterTheFirstFrameThenTheNextFreeName)
{
    // Both frames are written from the same values, so their average is known in advance and can
    // be compared with v pixel by pixel.
    const std::vector<float> v = stm::surface(120, 90, 0, 0);
    std::vector<std::string> files = {frame("IMG_0001.tif", 120, 90, v), frame("IMG_0002.tif", 120, 90, v)};
    PHOTO_META meta;
    // The record is zeroed first, so every text field other than artist and title is an empty
    // string in the sidecar.
    memset(&meta, 0, sizeof meta);
    snprintf(meta.artist, sizeof meta.artist, "A. Photographer");
    snprintf(meta.title, sizeof meta.title, "Moon over Lyon");
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    // The metadata goes into the first frame's sidecar, not into the TIFF. The Artist and
    // ImageDescription tags checked further down can therefore come only from the stack having
    // read that sidecar.
    ASSERT_EQ(sidecar_write_all(files[0].c_str(), edit, &meta), 0);
    free(edit);

    STACK_OPTIONS o = mode(0);
    o.align = 0; /* identical frames, summed as they are */
    size_t used = 0;
    int progress = -1;
    LogCapture log(5);
    ASSERT_EQ(run(files, &o, &used, &progress), 0) << log.text();
    EXPECT_EQ(out, dir + "/IMG_0001-stack.tif");
    EXPECT_EQ(used, 2u);
    // Progress counts in thousandths, so 1000 is a finished run. It started at -1, which shows
    // that the run set it.
    EXPECT_EQ(progress, 1000);
    const std::string text = log.text();
    EXPECT_TRUE(has(text, "stack: 2 of 2 frames stacked into " + out + " in ")) << text;

    /* libtiff reads a 16-bit RGB TIFF carrying the first frame's metadata. */
    const std::string info = tiffinfo(out);
    EXPECT_TRUE(has(info, "Image Width: 120 Image Length: 90")) << info;
    EXPECT_TRUE(has(info, "Bits/Sample: 16")) << info;
    EXPECT_TRUE(has(info, "Samples/Pixel: 3")) << info;
    EXPECT_TRUE(has(info, "Artist: A. Photographer")) << info;
    EXPECT_TRUE(has(info, "ImageDescription: Moon over Lyon")) << info;
    EXPECT_FALSE(test_exists(out + ".velt")) << "no starting edit for a plain average";

    /* Two identical frames average to the frame itself. */
    PIPE_IMAGE *back = nullptr;
    RAW_IMAGE *raw = img_open(out.c_str(), &back, nullptr);
    ASSERT_NE(back, nullptr);
    double worst = 0;
    // The frame was written with one grey channel and is read back as RGB, so each of the three
    // channels is compared with the same v[i]. The limit of 2e-4 is about 13 steps of a 16-bit
    // value, since one step is 1/65535 or roughly 1.5e-5.
    for (size_t i = 0; i < 120 * 90; i++)
        for (int c = 0; c < 3; c++) worst = std::max(worst, (double)fabs(back->rgb[i * 3 + c] - v[i]));
    EXPECT_LT(worst, 2e-4);
    pipe_image_free(&back);
    raw_image_free(&raw);

    // The same run again finds "-stack.tif" taken and moves on to "-stack-1.tif". The first result
    // must still be there afterwards.
    ASSERT_EQ(run(files, &o), 0);
    EXPECT_EQ(out, dir + "/IMG_0001-stack-1.tif");
    EXPECT_TRUE(test_exists(dir + "/IMG_0001-stack.tif"));
}

TEST_F(StackRun, LuckyStartsFromTheWaveletsOnlyWhenAsked)
{
    // Four views of one planet, each drifting and blurring a little more than the last: frame 3 is
    // rendered with offsets 1.5 and -0.9 and blurred with 1.1, against 0, 0 and 0.5 for frame 0.
    stm::Planet planet(4, 64, 56, 40);
    std::vector<std::string> files;
    for (int k = 0; k < 4; k++)
        files.push_back(frame("moon" + std::to_string(k) + ".tif", 128, 112,
                              stm::gauss(planet.render(128, 112, 0.5 * k, -0.3 * k), 128, 112, 0.5 + 0.2 * k)));
    STACK_OPTIONS o = mode(1);
    o.ap_size = 32;
    // The run without wavelets goes first and takes the plain "-stack" name, so the second run's
    // sidecar belongs to "-stack-1" and cannot be confused with it.
    o.wavelets = 0;
    ASSERT_EQ(run(files, &o), 0);
    EXPECT_EQ(out, dir + "/moon0-stack.tif");
    EXPECT_TRUE(test_exists(out));
    EXPECT_FALSE(test_exists(out + ".velt")) << "wavelets off and no reference edit: no sidecar";

    o.wavelets = 1;
    ASSERT_EQ(run(files, &o), 0);
    EXPECT_EQ(out, dir + "/moon0-stack-1.tif");
    EDIT_PARAMS *got = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    EDIT_PARAMS *want = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    ASSERT_EQ(sidecar_read_edit(out.c_str(), got), 0);
    // The expected edit is built by the same three calls in order: a neutral edit, the wavelet
    // defaults on top, then the sanitiser, so that any limits it applies are in the expected
    // values too.
    edit_params_init(want);
    edit_params_set_wavelet_defaults(want);
    edit_params_sanitise(want);
    // Guards the comparison below. got starts zeroed, so if the default gains were all zero the
    // memcmp could pass without the sidecar having carried anything.
    EXPECT_GT(want->wavelet_gain[0], 0.0f);
    // The bytes are compared, not the values within a tolerance, so the gains and denoise amounts
    // have to survive writing to the sidecar and reading back exactly.
    EXPECT_EQ(memcmp(got->wavelet_gain, want->wavelet_gain, sizeof want->wavelet_gain), 0);
    EXPECT_EQ(memcmp(got->wavelet_denoise, want->wavelet_denoise, sizeof want->wavelet_denoise), 0);
    free(got);
    free(want);
}

TEST_F(StackRun, FocusTakesTheReferenceLookButNotItsCropWhenCropped)
{
    // The frames differ in focus and also slightly in the second argument of frame(), which runs
    // 1.00, 1.02, 1.04. That is what gives the crop option something to trim at the edges.
    stm::FocusScene scene(128, 96, 2.0, 0.6);
    std::vector<std::string> files;
    for (int k = 0; k < 3; k++)
        files.push_back(frame("F" + std::to_string(k) + ".tif", 128, 96, scene.frame(k, 1.0 + 0.02 * k)));
    /* The reference is the middle frame; its sidecar holds the look. */
    EDIT_PARAMS *look = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    // The look is a zeroed edit with four settings changed. Three of them must always reach the
    // result, and the crop depends on the crop option.
    look->exposure = 0.7f;
    look->vibrance = 20.0f;
    look->sharpen_amount = 80.0f;
    look->crop = EDIT_CROP{0.1f, 0.2f, 0.5f, 0.6f};
    ASSERT_EQ(sidecar_write_edit(files[1].c_str(), look), 0);
    free(look);

    EDIT_PARAMS *got = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    // The order matters for the names: the cropped run comes first and gets "F0-stack.tif", so the
    // uncropped one finds that taken and gets "F0-stack-1.tif".
    for (int crop : {1, 0}) {
        STACK_OPTIONS o = mode(2);
        o.crop = crop;
        o.ref_edit = 1;
        ASSERT_EQ(run(files, &o), 0);
        EXPECT_EQ(out, dir + (crop ? "/F0-stack.tif" : "/F0-stack-1.tif")) << "named after the first frame";
        ASSERT_EQ(sidecar_read_edit(out.c_str(), got), 0);
        EXPECT_FLOAT_EQ(got->exposure, 0.7f);
        EXPECT_FLOAT_EQ(got->vibrance, 20.0f);
        EXPECT_FLOAT_EQ(got->sharpen_amount, 80.0f);
        if (crop) {
            // A width of 0 means no crop is set. The reference's crop was drawn on the full frame,
            // and its fractions would pick another area once the stack's edges are trimmed.
            EXPECT_EQ(got->crop.w, 0.0f) << "a cropped stack does not take the reference's crop";
            const std::string info = tiffinfo(out);
            EXPECT_FALSE(has(info, "Image Width: 128 ")) << info;
        } else {
            // Without trimming the stack keeps the reference's 128 by 96 frame, so the fractions
            // still mark the same area and are taken over.
            EXPECT_FLOAT_EQ(got->crop.x, 0.1f);
            EXPECT_FLOAT_EQ(got->crop.h, 0.6f);
            EXPECT_TRUE(has(tiffinfo(out), "Image Width: 128 Image Length: 96"));
        }
    }
    free(got);
}

TEST_F(StackRun, DeepSkyResultIsLinearFloatWithFitsCopyAndMeasuredStretch)
{
    const uint32_t W = 160, H = 120;
    const std::string name = dir + "/M42_001.fits";
    // The reference is described as M42_007 while the result is named from M42_001, so the check
    // on the path shows which of the two gives the name. The test creates neither file: the
    // description needs just a path and a size.
    RAW_IMAGE *ref = stack_describe_frame((dir + "/M42_007.fits").c_str(), W, H);
    ASSERT_NE(ref, nullptr);
    snprintf(ref->make, sizeof ref->make, "ZWO");
    snprintf(ref->model, sizeof ref->model, "ASI2600MC");
    // Shutter, make and model are set by hand because they should turn up in the FITS header, as
    // an EXPTIME of 120.0 and an INSTRUME that joins make and model.
    ref->shutter = 120.0f;
    ref->developed = 0;
    stk::Scene sky(5, W, H, 20.0, 0.02, 0.3);
    const std::vector<float> v = sky.render(W, H, stk::turn_about(0, 0, 0, 0, 0));
    /* A dark sky with faint stars and a little noise, as a stack of lights
     * is before it is stretched. */
    stk::Rng noise(8);
    // Each channel gets its own brightness, so mixed-up planes would show. Where the sky value v
    // is 1, red is 0.002 + 0.1 x 0.8 = 0.082, green 0.092 and blue 0.102, before noise.
    PIPE_IMAGE *stacked = stk::image_of(W, H, [&](int x, int y, int c) {
        return 0.002f + 0.1f * v[y * W + x] * (0.8f + 0.1f * c) + (float)(0.0003 * noise.normal());
    });
    STACK_OPTIONS o = mode(3);
    char path[4096] = "";
    // The final 12 is the number of frames combined. Nothing is stacked here, so it can be any
    // count, and it must come back as STACKCNT in the FITS copy.
    ASSERT_EQ(write_result(ref, name.c_str(), stacked, &o, nullptr, 0, path, sizeof path, 12), 0);
    EXPECT_EQ(std::string(path), dir + "/M42_001-stack.tif") << "named after the first light";

    const std::string info = tiffinfo(path);
    EXPECT_TRUE(has(info, "Bits/Sample: 32")) << info;
    EXPECT_TRUE(has(info, "Sample Format: IEEE floating point")) << info;
    PIPE_IMAGE *back = nullptr;
    RAW_IMAGE *raw = img_open(path, &back, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back->rgb, stacked->rgb, (size_t)W * H * 3 * sizeof(float)), 0)
        << "linear and unclipped, through the identity camera matrix";
    pipe_image_free(&back);
    raw_image_free(&raw);

    /* The FITS copy, read by astropy: three planes, the frames combined,
     * the exposure and the camera. */
    const std::string fits = dir + "/M42_001-stack.fits", dump = dir + "/fits.txt";
    ASSERT_TRUE(test_exists(fits));
    // The script writes two lines: the array's shape with three header values, then the mean of
    // plane 1, which is green. astropy gives the shape as planes, height, width, hence (3, 120,
    // 160).
    ASSERT_TRUE(stk::run_python(R"(import sys
from astropy.io import fits
h = fits.open(sys.argv[1])[0]
d = h.data
open(sys.argv[2], 'w').write('%s %s %s %s\n%.9f\n' % (d.shape, h.header['STACKCNT'], h.header['EXPTIME'],
    h.header['INSTRUME'], d[1].astype('float64').mean()))
)",
                                {fits, dump}))
        << "astropy";
    const std::string facts = test_read_file(dump);
    double green = 0;
    // The sum is kept in double, as the script converts to float64 before taking its mean. Both
    // sides then agree well within 1e-7, and the nine decimals printed are finer than that.
    for (size_t i = 0; i < (size_t)W * H; i++) green += stacked->rgb[i * 3 + 1];
    EXPECT_TRUE(has(facts, "(3, 120, 160) 12 120.0 ZWO ASI2600MC\n")) << facts;
    // The newline ends the header facts, and the number right after it is the green mean.
    const size_t line = facts.find('\n');
    ASSERT_NE(line, std::string::npos);
    EXPECT_NEAR(strtod(facts.c_str() + line + 1, nullptr), green / (W * H), 1e-7) << facts;

    EDIT_PARAMS *start = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    ASSERT_EQ(sidecar_read_edit(path, start), 0);
    // The gradient setting is a fixed 1, while amount and black point are measured from the
    // picture. Those two are checked just for being above zero, because their exact values depend
    // on the sky and its noise.
    EXPECT_EQ(start->stretch_gradient, 1.0f);
    EXPECT_GT(start->stretch_amount, 0.0f);
    EXPECT_GT(start->stretch_black[1], 0.0f);
    free(start);
    pipe_image_free(&stacked);
    raw_image_free(&ref);
}

/* The FITS copy is a second name: the free name is chosen for both, so a
 * file or a link already standing under the FITS name is never written
 * over or through; and the FITS writer replaces a link at its target
 * rather than follow it. */
TEST_F(StackRun, ADeepSkyResultTakesANameFreeForItsTiffAndItsFitsCopy)
{
    const uint32_t W = 32, H = 24;
    const std::string name = dir + "/IMG_0001.tif", elsewhere = test_make_dir("stack-elsewhere") + "/small.txt";
    ASSERT_TRUE(test_write_file(elsewhere, "nine byte"));
    // No TIFF exists yet, so "-stack.tif" and "-stack-1.tif" are both free. Just their FITS names
    // are taken, the first by this link and the second by a plain file. A search that looked at
    // the TIFF name alone would stop at the first.
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/IMG_0001-stack.fits").c_str()), 0);
    ASSERT_TRUE(test_write_file(dir + "/IMG_0001-stack-1.fits", "a FITS file of someone else"));
    RAW_IMAGE *ref = stack_describe_frame(name.c_str(), W, H);
    ASSERT_NE(ref, nullptr);
    PIPE_IMAGE *stacked = stk::image_of(W, H, [](int x, int y, int c) { return 0.01f * (x + y + c); });
    STACK_OPTIONS o = mode(3);
    char path[4096] = "";
    ASSERT_EQ(write_result(ref, name.c_str(), stacked, &o, nullptr, 0, path, sizeof path, 4), 0);
    EXPECT_EQ(std::string(path), dir + "/IMG_0001-stack-2.tif");
    EXPECT_TRUE(test_exists(dir + "/IMG_0001-stack-2.fits"));
    // The link's target and the other FITS file must keep their contents, which shows that neither
    // was opened for writing.
    EXPECT_EQ(test_read_file(elsewhere), "nine byte");
    EXPECT_EQ(test_read_file(dir + "/IMG_0001-stack-1.fits"), "a FITS file of someone else");
    struct stat st;
    // lstat looks at the link itself. stat would follow it to small.txt and report a regular file,
    // so it could not tell whether the link is still there.
    ASSERT_EQ(lstat((dir + "/IMG_0001-stack.fits").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    /* the writer itself, aimed at a link: the link gives way to the file */
    const std::string aimed = dir + "/aimed.fits";
    ASSERT_EQ(symlink(elsewhere.c_str(), aimed.c_str()), 0);
    // Called directly, the writer does no search for a free name, so it meets the link head on.
    // Afterwards the target is unchanged and the name belongs to a regular file.
    ASSERT_EQ(img_fits_write(stacked, aimed.c_str(), nullptr), 0);
    EXPECT_EQ(test_read_file(elsewhere), "nine byte");
    ASSERT_EQ(lstat(aimed.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A FITS file is made of blocks of 2880 bytes, header and data each padded to a whole block,
    // and its first card is SIMPLE. A short write would break the first rule.
    EXPECT_EQ(st.st_size % 2880, 0) << "whole FITS blocks";
    EXPECT_EQ(test_read_file(aimed).compare(0, 9, "SIMPLE  ="), 0);
    pipe_image_free(&stacked);
    raw_image_free(&ref);
}

TEST_F(StackRun, ResultThatCannotBeWrittenIs8)
{
    // /dev/null is a device, not a folder, so no file can be created beneath it, whoever runs the
    // test. A folder without write permission would not stop root.
    RAW_IMAGE *ref = stack_describe_frame("/dev/null/frame.tif", 8, 8);
    PIPE_IMAGE *img = stk::image_of(8, 8, [](int, int, int) { return 0.5f; });
    STACK_OPTIONS o = mode(0);
    char path[256] = "";
    LogCapture log;
    EXPECT_EQ(write_result(ref, "/dev/null/frame.tif", img, &o, nullptr, 0, path, sizeof path, 0), 8);
    EXPECT_TRUE(log.has_message("stack: the file could not be written")) << log.text();
    EXPECT_STREQ(path, "");
    // A missing reference is a bad argument and gives 1, apart from the 8 for a file that cannot
    // be written.
    EXPECT_EQ(write_result(nullptr, "/x.tif", img, &o, nullptr, 0, path, sizeof path, 0), 1);
    pipe_image_free(&img);
    raw_image_free(&ref);
}

TEST_F(StackRun, FailedOrStoppedRunsWriteNothing)
{
    std::vector<std::string> files = {frame("a.tif", 96, 64, stm::surface(96, 64, 0, 0)),
                                      frame("b.tif", 96, 64, std::vector<float>(96 * 64, 0.3f))};
    STACK_OPTIONS o = mode(0);
    // The second frame is 0.3 everywhere and has no detail to align on, which leaves too few
    // frames for a stack.
    EXPECT_EQ(run(files, &o), 7) << "the flat frame cannot be placed";
    // The stop flag is already set when the run begins, so it must end with 6, before the placing
    // failure that gives 7 for the same files.
    int stop = 1;
    EXPECT_EQ(run(files, &o, nullptr, nullptr, &stop), 6);
    // The folder holds just the two inputs after both runs, so neither left a partial result, a
    // sidecar or a working file.
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{"a.tif", "b.tif"}));
    EXPECT_EQ(out, "");
}

TEST_F(StackRun, DiskCheckOfADeepSkyRun)
{
    const size_t counts[4] = {3, 0, 1000, 0};
    // Each light needs 6 bytes per pixel: 100 x 100 x 10 x 6 = 600000. At scale 2 both sides
    // double, so the next line expects four times as much.
    EXPECT_EQ(stack_deepsky_cache_bytes(100, 100, 10, nullptr, 1), 600000u);
    EXPECT_EQ(stack_deepsky_cache_bytes(100, 100, 10, nullptr, 2), 2400000u);
    EXPECT_EQ(stack_deepsky_cache_bytes(100, 100, 10, nullptr, 0), 600000u) << "scale below 1 counts as 1";
    // The third count is the flats, at 2 bytes per pixel: 100 x 100 x 1000 x 2 = 20000000. The
    // result is the largest need and not a sum, which would add the 600000 for the lights.
    EXPECT_EQ(stack_deepsky_cache_bytes(100, 100, 10, counts, 1), 20000000u) << "the flats need most";
    // The product does not fit in size_t. Wrapping round could yield a small number that passes
    // the disk check, so the result stays at SIZE_MAX.
    EXPECT_EQ(stack_deepsky_cache_bytes(65535, 65535, SIZE_MAX / 4, nullptr, 3), SIZE_MAX) << "saturates";

    /* A huge frame does not fit the test folder's disk. */
    const std::string first = dir + "/light1.fits";
    size_t needed = 0, free_bytes = 0;
    char folder[4096] = "";
    LogCapture log;
    // Code 10 means too little room. The sizes and the folder are filled in on this failure too,
    // so the caller can say how much is missing and where.
    EXPECT_EQ(stack_deepsky_room(first.c_str(), 60000, 40000, 5000, 1, nullptr, &needed, &free_bytes, folder,
                                 sizeof folder),
              10);
    uint64_t space = 0;
    ASSERT_TRUE(q_file_free_space(dir.c_str(), &space));
    // The cast comes first because 60000 x 40000 is 2.4e9, more than a 32-bit int holds. The cache
    // comes to 7.2e13 bytes, and 268435456 bytes (256 MB) are added as a reserve.
    const size_t want = (size_t)60000 * 40000 * 5000 * 6 + 268435456;
    EXPECT_EQ(needed, want);
    // The two readings are taken at different moments and other programs may write in between, so
    // they may differ by 64 MB.
    EXPECT_NEAR((double)free_bytes, (double)space, 64.0 * 1048576) << "the folder's free space";
    EXPECT_EQ(std::string(folder), dir);
    EXPECT_TRUE(has(log.text(), "stack: the deep-sky cache needs " + std::to_string(want >> 20) + " MB in " + dir +
                                    " and ")) << log.text();
    EXPECT_TRUE(has(log.text(), " MB are free")) << log.text();

    /* Room enough, and a folder whose free space cannot be asked. */
    EXPECT_EQ(stack_deepsky_room(first.c_str(), 100, 100, 10, 1, nullptr, &needed, nullptr, nullptr, 0), 0);
    EXPECT_EQ(needed, 600000u + 268435456u);
    // The folder does not exist, so its free space is unknown. That counts as room enough, with 0
    // reported as free, so a disk that cannot be asked does not block a run.
    EXPECT_EQ(stack_deepsky_room("/no/such/folder/light.fits", 60000, 40000, 5000, 1, nullptr, &needed, &free_bytes,
                                 nullptr, 0),
              0);
    EXPECT_EQ(free_bytes, 0u);
    EXPECT_EQ(stack_deepsky_room(nullptr, 10, 10, 1, 1, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(stack_deepsky_room(first.c_str(), 0, 10, 1, 1, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(stack_deepsky_room(first.c_str(), 10, 10, 0, 1, nullptr, nullptr, nullptr, nullptr, 0), 1);
    // No work folder is set, which goes with the first light's folder being the one checked above.
    EXPECT_STREQ(stack_work_folder(), "");
}

TEST_F(StackRun, CalibrationCountsTellSavedMasters)
{
    const std::string master_flat = dir + "/flat-master.fits", not_master = dir + "/darkflat-word.fits",
                      plain = dir + "/plain.fits";
    const std::vector<float> v(16 * 16, 100.0f);
    // The VLMASTER card marks a saved master and names its kind. The second file carries a word
    // that is not among the kinds, and the third has no card, so both should count as ordinary
    // frames.
    ASSERT_TRUE(stk::fits_plane(master_flat, 16, 16, v, -32, {"VLMASTER='flat'"}));
    ASSERT_TRUE(stk::fits_plane(not_master, 16, 16, v, -32, {"VLMASTER='darkflat'"}));
    ASSERT_TRUE(stk::fits_plane(plain, 16, 16, v, -32));
    // These two are never created. They count as frames all the same, and b1 counts each time it
    // is listed, so the counts follow the list and not distinct files.
    std::string b1 = dir + "/b1.fits", b2 = dir + "/b2.fits";
    char *bias[] = {(char *)b1.c_str(), (char *)b2.c_str()};
    char *darks[] = {(char *)b1.c_str(), (char *)b2.c_str(), (char *)b1.c_str()};
    char *flats[] = {(char *)master_flat.c_str()};
    char *dark_flats[] = {(char *)b1.c_str(), (char *)b1.c_str(), (char *)b1.c_str(), (char *)b1.c_str()};
    // Paths and counts are in the same order: bias, darks, flats, dark flats. The four results
    // follow it too.
    STACK_CALIB_FILES calib = {{bias, darks, flats, dark_flats}, {2, 3, 1, 4}};
    size_t counts[4];
    stack_calib_frames(&calib, counts);
    // The master flat is already combined, so it adds no frame, and the four dark flats drop out
    // with it since they serve to build a flat. The total is then 2 + 3 = 5.
    EXPECT_EQ(std::vector<size_t>(counts, counts + 4), (std::vector<size_t>{2, 3, 0, 0}))
        << "a saved master flat: no flats and no dark flats to combine";
    EXPECT_EQ(stack_calib_frame_total(&calib), 5u);

    char *word[] = {(char *)not_master.c_str()};
    char *one[] = {(char *)plain.c_str()};
    STACK_CALIB_FILES other = {{nullptr, word, one, dark_flats}, {0, 1, 1, 4}};
    // The flat is now a plain frame that has to be combined, so its four dark flats count again.
    stack_calib_frames(&other, counts);
    EXPECT_EQ(std::vector<size_t>(counts, counts + 4), (std::vector<size_t>{0, 1, 1, 4}))
        << "'darkflat' is not a kind word; a plain FITS is a frame";
    stack_calib_frames(nullptr, counts);
    EXPECT_EQ(std::vector<size_t>(counts, counts + 4), (std::vector<size_t>{0, 0, 0, 0}));
    EXPECT_EQ(stack_calib_frame_total(nullptr), 0u);
}

TEST_F(StackRun, DeepSkyRunsReachTheMastersAndTheStackWithTheirShares)
{
    std::vector<std::string> lights;
    for (int k = 0; k < 10; k++) lights.push_back(frame("L" + std::to_string(k) + ".tif", 32, 32, stm::surface(32, 32, k, 0)));
    /* Three Bayer darks of 1000 counts. */
    std::vector<std::string> dark_files;
    for (int k = 0; k < 3; k++) {
        dark_files.push_back(dir + "/dark" + std::to_string(k) + ".fits");
        // The 16 asks for 16-bit integers in the FITS file, where -32 elsewhere means floats.
        // BAYERPAT marks the values as sensor data, and EXPTIME is what the master's exposure is
        // checked against.
        ASSERT_TRUE(stk::fits_plane(dark_files.back(), 32, 32, std::vector<float>(32 * 32, 1000.0f), 16,
                                    {"BAYERPAT='RGGB'", "EXPTIME=30"}));
    }
    char *darks[] = {(char *)dark_files[0].c_str(), (char *)dark_files[1].c_str(), (char *)dark_files[2].c_str()};
    STACK_CALIB_FILES calib = {{nullptr, darks, nullptr, nullptr}, {0, 3, 0, 0}};
    STACK_OPTIONS o = mode(3);
    int progress = -1;
    LogCapture log;
    /* Three darks and ten lights: the masters take 3 x 1000 / 23 and the
     * stack the rest. */
    EXPECT_EQ(stack_masters_share(3, 10), 130);
    /* The lights are TIFF pictures: a dark cannot calibrate them. */
    EXPECT_EQ(run(lights, &o, nullptr, &progress, nullptr, &calib), 4);
    EXPECT_TRUE(log.has_message("deep-sky: frame 1 has no sensor data to calibrate: " + lights[0])) << log.text();
    EXPECT_EQ(progress, 130) << "the masters took their share";
    /* The master dark is saved beside the first light, and nothing else. */
    STACK_MASTER dark = {};
    int kind = -1;
    // The master is read back from disk. Averaging three darks of 1000 must give 1000 again, and
    // the exposure is the 30 seconds of their headers.
    ASSERT_EQ(stack_master_load((dir + "/L0-master-dark.fits").c_str(), &kind, &dark), 0);
    EXPECT_EQ(kind, STACK_KIND_DARK);
    EXPECT_EQ(dark.frames, 3u);
    EXPECT_FLOAT_EQ(dark.v[0], 1000.0f);
    EXPECT_FLOAT_EQ(dark.exposure, 30.0f);
    stack_master_free(&dark);
    EXPECT_EQ(test_list_dir(dir).size(), 14u) << "ten lights, three darks and the master";

    /* A dark that cannot be read ends the run before the stack. */
    std::string missing = dir + "/missing.fits";
    char *bad[] = {(char *)missing.c_str()};
    STACK_CALIB_FILES broken = {{nullptr, bad, nullptr, nullptr}, {0, 1, 0, 0}};
    log.clear();
    const int rc = run(lights, &o, nullptr, &progress, nullptr, &broken);
    EXPECT_EQ(rc, 2) << stack_strerror(rc);
    // The stack's own messages begin with "deep-sky:", so their absence shows that the run ended
    // while making the masters.
    EXPECT_EQ(log.text().find("deep-sky:"), std::string::npos) << log.text();

    /* Without calibration they are read as pictures, and have no stars. */
    log.clear();
    progress = -1;
    // No masters are made this time, so progress starts with the star pass. These smooth surfaces
    // hold no stars, the run stops after that pass, and progress rests at 300.
    EXPECT_EQ(run(lights, &o, nullptr, &progress), 7);
    EXPECT_TRUE(log.has_message("deep-sky: 0 of 10 frames have stars enough to register")) << log.text();
    EXPECT_EQ(progress, 300) << "the star pass took its share";
    EXPECT_EQ(test_list_dir(dir).size(), 14u) << "nothing written";
}

TEST_F(StackRun, AMasterThatCannotBeMadeIsNamedAndItsFilesJudgedBeforehand)
{
    std::vector<std::string> lights;
    for (int k = 0; k < 3; k++) lights.push_back(frame("L" + std::to_string(k) + ".tif", 32, 32, stm::surface(32, 32, k, 0)));
    // Writes a square Bayer frame of one value. Darks and flats differ just in that value here,
    // and the side lets one dark have the wrong size.
    auto mosaic = [&](const std::string &name, uint32_t side, float value) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(stk::fits_plane(path, side, side, std::vector<float>((size_t)side * side, value), 16,
                                    {"BAYERPAT='RGGB'", "EXPTIME=30"}));
        return path;
    };
    const std::string d1 = mosaic("d1.fits", 32, 1000), d2 = mosaic("d2.fits", 32, 1000);
    const std::string f1 = mosaic("f1.fits", 32, 20000), f2 = mosaic("f2.fits", 32, 20000);
    const std::string small = mosaic("small.fits", 16, 1000);
    const std::string t1 = frame("t1.tif", 32, 32, std::vector<float>(32 * 32, 0.1f));
    const std::string t2 = frame("t2.tif", 32, 32, std::vector<float>(32 * 32, 0.1f));
    const std::string plain = dir + "/plain.fits", saved_flat = dir + "/saved-flat.fits";
    ASSERT_TRUE(stk::fits_plane(plain, 32, 32, std::vector<float>(32 * 32, 0.5f), -32));
    ASSERT_TRUE(stk::fits_plane(saved_flat, 32, 32, std::vector<float>(32 * 32, 1.0f), -32,
                                {"VLMASTER='flat'", "NCOMBINE=4"}));

    /* what Add takes: files a master can be made of */
    for (const char *name : {"x.jpg", "x.PNG", "x.webp", "dark.CR2", "dark.dng", "dark.qqq"})
        ASSERT_TRUE(test_write_file(dir + "/" + name, "x"));
    // A folder with a raw file's name, to show that the name alone is not enough: the path has to
    // be a file.
    std::filesystem::create_directories(dir + "/darks.CR2");
    // A FITS file is looked into: the Bayer frame and the saved master are usable, but the plain
    // one, with neither card, is not. A missing file is refused whatever its extension.
    const struct {
        std::string path;
        int usable;
    } files[] = {{t1, 0},         {dir + "/x.jpg", 0},     {dir + "/x.PNG", 0},    {dir + "/x.webp", 0},
                 {plain, 0},      {d1, 1},                 {saved_flat, 1},        {dir + "/dark.CR2", 1},
                 {dir + "/dark.dng", 1}, {dir + "/dark.qqq", 1}, {dir + "/gone.CR2", 0}, {dir + "/darks.CR2", 0}};
    for (const auto &f : files) EXPECT_EQ(stack_calib_file_usable(f.path.c_str()), f.usable) << f.path;
    EXPECT_EQ(stack_calib_file_usable(nullptr), 0);

    /* what a run given them anyway says: which master failed, and why */
    struct Case {
        const char *what;
        int row;
        std::vector<std::string> paths;
        // In these cases 4 means no sensor data, 3 frames of different sizes and 9 a saved master
        // of the wrong kind. failed is the kind at fault, or -1 when the masters were fine.
        int code, failed;
    } cases[] = {
        {"TIFF bias frames", STACK_KIND_BIAS, {t1, t2}, 4, STACK_KIND_BIAS},
        {"TIFF darks", STACK_KIND_DARK, {t1, t2}, 4, STACK_KIND_DARK},
        {"TIFF flats", STACK_KIND_FLAT, {t1, t2}, 4, STACK_KIND_FLAT},
        {"TIFF dark flats", STACK_KIND_DARKFLAT, {t1, t2}, 4, STACK_KIND_DARKFLAT},
        {"darks of two sizes", STACK_KIND_DARK, {d1, small}, 3, STACK_KIND_DARK},
        {"a saved flat given as the darks", STACK_KIND_DARK, {saved_flat}, 9, STACK_KIND_DARK},
        {"good darks, the lights at fault", STACK_KIND_DARK, {d1, d2}, 4, -1},
    };
    STACK_OPTIONS o = mode(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One list for each kind, and only the case's own row is filled. The pointers borrow the
        // strings in cases, which outlive the run.
        std::vector<char *> list[STACK_CALIB_KINDS];
        for (const std::string &p : c.paths) list[c.row].push_back((char *)p.c_str());
        /* the flats a dark flat is built for */
        char *flats[] = {(char *)f1.c_str(), (char *)f2.c_str()};
        STACK_CALIB_FILES calib = {{nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}};
        calib.paths[c.row] = list[c.row].data();
        calib.count[c.row] = list[c.row].size();
        // Dark flats are used just to build a flat, so without raw flats they might not be read
        // and their fault would stay hidden. f1 and f2 give them a purpose.
        if (c.row == STACK_KIND_DARKFLAT) {
            calib.paths[STACK_KIND_FLAT] = flats;
            calib.count[STACK_KIND_FLAT] = 2;
        }
        // Reset for every case, so a result left over from the case before cannot pass for this
        // one's.
        failed_master = -2;
        EXPECT_EQ(run(lights, &o, nullptr, nullptr, nullptr, &calib), c.code);
        // The first and the last case both end with 4. This value tells them apart: the last one's
        // master dark could be made, and it is the TIFF lights that cannot be calibrated.
        EXPECT_EQ(failed_master, c.failed);
    }
    /* without calibration nothing is said of a master */
    failed_master = -2;
    EXPECT_EQ(run(lights, &o), 7);
    EXPECT_EQ(failed_master, -1);
}

TEST_F(StackRun, DeepSkyRunStacksStarFieldsAndReportsWhereEachLanded)
{
    const uint32_t W = 160, H = 120;
    stk::Scene sky(21, W, H, 14.0, 0.15, 0.5);
    const double shifts[3][2] = {{0, 0}, {3, -2}, {-4, 5}};
    std::vector<std::string> lights;
    for (int k = 0; k < 3; k++) {
        std::vector<float> v = sky.render(W, H, stk::turn_about(0, 0, 0, shifts[k][0], shifts[k][1]));
        // Each frame gets its own seed, so the noise differs between frames and cannot help to
        // line them up.
        stk::Rng noise(40 + k);
        for (float &x : v) x += (float)(0.003 * noise.normal());
        lights.push_back(frame("L" + std::to_string(k) + ".tif", W, H, v));
    }
    std::vector<char *> list;
    for (std::string &f : lights) list.push_back((char *)f.c_str());
    STACK_OPTIONS o = mode(3);
    STACK_FRAME report[3];
    // The report is filled with a pattern that matches no expected value, so an entry the run did
    // not write fails the checks on placed and weight.
    memset(report, 0x55, sizeof report);
    size_t used = 0;
    char path[4096] = "";
    LogCapture log;
    ASSERT_EQ(stack_run_files_with(list.data(), 3, 0, &o, nullptr, nullptr, nullptr, report, &used, path, sizeof path,
                                   nullptr),
              0)
        << log.text();
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(std::string(path), dir + "/L0-stack.tif");
    EXPECT_TRUE(test_exists(dir + "/L0-stack.fits"));
    /* The reference is one of them; the others sit where their shifts put
     * them against it (the content of frame k at x lies at x - shift_k). */
    int ref = -1;
    // The run picks its own reference, so the test looks for it: the frame that was placed with
    // weight 1 and no shift at all.
    for (int k = 0; k < 3; k++)
        if (report[k].placed && report[k].weight == 1.0f && report[k].shift_x == 0 && report[k].shift_y == 0) ref = k;
    ASSERT_GE(ref, 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(report[k].placed, 1);
        // Shifts are reported against the reference and with the opposite sign. If frame 0 is the
        // reference, frame 1, moved by (3, -2), is expected at (-3, 2). If frame 1 is, frame 2 is
        // expected at (-(-4 - 3), -(5 + 2)) = (7, -7).
        EXPECT_NEAR(report[k].shift_x, -(shifts[k][0] - shifts[ref][0]), 0.05) << k;
        EXPECT_NEAR(report[k].shift_y, -(shifts[k][1] - shifts[ref][1]), 0.05) << k;
        EXPECT_NEAR(report[k].turn, 0.0f, 0.03) << k;
    }
    EXPECT_EQ(test_list_dir(dir), (std::vector<std::string>{"L0-stack.fits", "L0-stack.tif", "L0-stack.tif.velt",
                                                             "L0.tif", "L1.tif", "L2.tif"}))
        << "the lights, the stack, its FITS copy and its sidecar; no cache left";
}

TEST_F(StackRun, FramesFilesByExtension)
{
    struct Case {
        const char *path;
        int frames;
    } cases[] = {{"a.ser", 1},  {"a.SER", 1},  {"b.avi", 1}, {"c.mp4", 1},   {"c.MP4", 1},     {"d.mov", 1},
                 {"e.mkv", 1},  {"f.m4v", 1},  {"g.webm", 1}, {"h.jpg", 0},  {"mp4", 0},       {"x.mp4.tif", 0},
                 {"/v/x.Mkv", 1}, {"", 0}};
    // The last extension decides, in upper or lower case: "x.mp4.tif" is a picture, and "mp4"
    // without a dot has no extension.
    for (const Case &c : cases) EXPECT_EQ(stack_is_frames_file(c.path), c.frames) << c.path;
    EXPECT_EQ(stack_is_frames_file(nullptr), 0);

    char path[256] = "x";
    LogCapture log;
    // Both clips are missing, so 2 shows that the path passed the extension check and was then
    // tried. The two calls cover the two readers, one for video and one for SER.
    EXPECT_EQ(stack_run_frames_file("/clips/Jupiter.MP4", "ffmpeg", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    path, sizeof path),
              2)
        << "the video source";
    EXPECT_TRUE(log.has_message("stack: /clips/Jupiter.MP4 could not be read")) << log.text();
    EXPECT_STREQ(path, "");
    log.clear();
    EXPECT_EQ(stack_run_frames_file("/clips/Saturn.ser", "ffmpeg", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    path, sizeof path),
              2)
        << "the SER source";
    EXPECT_TRUE(log.has_message("stack: /clips/Saturn.ser could not be read")) << log.text();
    // A picture or a null path is refused with 1, as a wrong argument, before any reading.
    EXPECT_EQ(stack_run_frames_file("/clips/moon.jpg", "ffmpeg", 0, nullptr, nullptr, nullptr, nullptr, nullptr, path,
                                    sizeof path),
              1);
    EXPECT_EQ(stack_run_frames_file(nullptr, "ffmpeg", 0, nullptr, nullptr, nullptr, nullptr, nullptr, path,
                                    sizeof path),
              1);

    int err = -1;
    std::string a = dir + "/a.tif", b = dir + "/b.tif";
    char *two[] = {(char *)a.c_str(), (char *)b.c_str()};
    // The two TIFF files do not exist, yet the source opens and counts them, so frames are not
    // read until they are needed. The 5 comes back as 2 in demosaic: a value that is too large is
    // brought into range.
    STACK_SOURCE *src = stack_source_open(two, 2, "ffmpeg", 5, &err);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(stack_source_count(src), 2u);
    EXPECT_EQ(src->demosaic, 2u);
    stack_source_free(&src);
    char *webm[] = {(char *)"/v/clip.webm"};
    // A single path is accepted just when its extension marks a file of frames. This one then
    // fails with 2 because it is missing, while the path without an extension below is refused
    // with 1.
    EXPECT_EQ(stack_source_open(webm, 1, "ffmpeg", 0, &err), nullptr);
    EXPECT_EQ(err, 2) << "the video source: no such file";
    char *noext[] = {(char *)"/v/clip"};
    EXPECT_EQ(stack_source_open(noext, 1, "ffmpeg", 0, &err), nullptr);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(stack_source_open(nullptr, 1, "ffmpeg", 0, &err), nullptr);
    EXPECT_EQ(err, 1);
}
