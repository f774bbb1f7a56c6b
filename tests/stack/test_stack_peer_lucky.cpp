/* Lucky imaging against peers: a synthetic planet in front of a few
 * stars, seen through turbulence (every frame moved as a whole, warped
 * locally and blurred by its own amount, with noise). Our lucky stack must
 * come out sharper (the normalised Tenengrad of the stacker's measures)
 * and closer to the planet than a plain average of the frames and than
 * siril-cli's star registration followed by a mean stack. And real frames
 * from a phone video (Debian's forensics-samples-files, fetched with
 * "apt-get download", extracted by ffmpeg) stack as a list of files
 * without error. */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <allegro5/allegro.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "stack/stack.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

// Buffers of one value per pixel below hold W * H floats row by row, so the pixel at (x, y) sits
// at y * W + x.
const uint32_t W = 192, H = 192, FRAMES = 40;
const double WOBBLE = 0.7; /* pixels of local displacement at most */

/* Sharpness of the green channel over the planet's square. */
double sharpness(const std::vector<float> &v)
{
    // The measure works on a plane, so the floats are passed through a temporary one that must be
    // freed here; v needs W * H values.
    STACK_PLANE *p = stk::plane_of(W, H, [&](int x, int y) { return v[y * W + x]; });
    // The square starts at 192 / 2 - 56 = 40 and ends at 40 + 112 = 152 on both axes. planet_error
    // uses the same bounds, so sharpness and error describe the same pixels.
    const STACK_RECT planet = {W / 2 - 56, H / 2 - 56, 112, 112};
    const double s = stack_measure(p, STACK_MEASURE_TENENGRAD, &planet, 1);
    stack_plane_free(&p);
    return s;
}

double planet_error(const std::vector<float> &v, const std::vector<float> &truth)
{
    return stm::rms(v, truth, W, W / 2 - 56, H / 2 - 56, W / 2 + 56, H / 2 + 56);
}

/* The phone video of forensics-samples-files, fetched once into the build
 * tree with apt-get download and unpacked with dpkg-deb; "" with why in
 * *reason when the archive cannot be reached. Test processes take turns
 * through a lock file, and a failed fetch is not tried again for ten
 * minutes. */
std::string phone_video(std::string *reason)
{
    // A file already at target is returned without running any program, so one successful fetch
    // serves later runs.
    const std::string cache = std::string(VELT_TEST_FETCH_DIR) + "/stack_cache", target = cache + "/VID_20191220_170832.mp4";
    // The result is ignored because the folder usually exists already. mkdir makes one level only,
    // so VELT_TEST_FETCH_DIR itself has to exist.
    mkdir(cache.c_str(), 0755);
    const int lock = open((cache + "/lock").c_str(), O_RDWR | O_CREAT, 0644);
    // This blocks until the holder is done. The tests for the mark and the target come after it,
    // so a process that waited sees what the previous one fetched instead of fetching again.
    if (lock >= 0) flock(lock, LOCK_EX);
    const std::string failed_mark = cache + "/unreachable";
    struct stat mark;
    // Only the mark's modification time counts. A mark 300 seconds old suppresses the fetch, one
    // of 600 seconds or more does not.
    const bool failed_recently = stat(failed_mark.c_str(), &mark) == 0 && time(nullptr) - mark.st_mtime < 600;
    if (!test_exists(target) && !failed_recently) {
        // The work folder lies inside the cache, so the rename below stays within one folder tree
        // and target appears complete or not at all.
        const std::string work = cache + "/fetch-" + std::to_string(getpid());
        mkdir(work.c_str(), 0755);
        const bool fetched = stm::run_program({"apt-get", "download", "forensics-samples-files"}, nullptr, work) == 0;
        std::string deb;
        // The package's file name contains its version, so it is looked up by its ending. The size
        // test keeps name.size() - 4 from wrapping around on short names.
        for (const std::string &name : test_list_dir(work))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) deb = work + "/" + name;
        // dpkg-deb runs inside work, which is why the relative folder "x" ends up at work/x, where
        // the rename looks for the video.
        if (fetched && !deb.empty() && stm::run_program({"dpkg-deb", "-x", deb, "x"}, nullptr, work) == 0)
            rename((work + "/x/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4").c_str(),
                   target.c_str());
        // This comes after the rename, which has already taken the video out of the folder.
        stm::run_program({"rm", "-rf", "--", work});
        if (!test_exists(target)) test_write_file(failed_mark, "");
    }
    // Closing the descriptor gives up the lock, so it must follow the last change to the cache.
    if (lock >= 0) close(lock);
    // Reached with no file both after a fetch that failed just now and when a recent mark
    // prevented one.
    if (!test_exists(target)) {
        *reason = "the phone video of Debian's forensics-samples-files could not be fetched "
                  "(apt-get download forensics-samples-files failed: is the package archive reachable?)";
        return "";
    }
    return target;
}

} // namespace

TEST(StackPeer, LuckyStackSharperAndCloserThanAveragesAndSiril)
{
    stm::Planet planet(77, W / 2.0, H / 2.0, 48, 40, W / 2.0 - 8);
    stm::Watched frames;
    // The fixed seed repeats the same frames in every run. Adding or reordering draws in the loop
    // changes the frames that follow.
    stk::Rng g(2025);
    std::vector<double> gx, gy;
    const std::string dir = test_make_dir("peer_lucky"), home = test_make_dir("peer_lucky_home");
    const std::string fits_dir = dir + "/frames";
    ASSERT_EQ(mkdir(fits_dir.c_str(), 0755), 0);
    std::vector<std::string> fits_args = {std::to_string(W), std::to_string(H)};
    for (uint32_t k = 0; k < FRAMES; k++) {
        // The true moves are kept for rendering the matching truth later. A draw of 0.25 gives 6 *
        // 0.25 - 3 = -1.5 pixels.
        gx.push_back(6 * g.uniform() - 3);
        gy.push_back(6 * g.uniform() - 3);
        // Multiplying two draws favours small blurs: 0.5 and 0.5 give 0.3 + 1.5 * 0.25 = 0.675.
        // Many frames are thus fairly sharp and a few are poor, which gives the stacker something
        // to choose between.
        std::vector<float> v = stm::gauss(planet.render(W, H, gx.back(), gy.back(), WOBBLE, k * 1.7), W, H,
                                          0.3 + 1.5 * g.uniform() * g.uniform());
        // Noise is added after the blur, which would otherwise smooth it away.
        for (float &x : v) x += (float)(0.004 * g.normal());
        frames.add(W, H, v);
        const std::string raw = dir + "/f" + std::to_string(k) + ".f32";
        ASSERT_TRUE(stk::write_floats(raw, v));
        // Raw path and FITS path alternate after the two sizes; the Python script pairs them by
        // taking every second argument.
        fits_args.push_back(raw);
        fits_args.push_back(fits_dir + "/f" + std::to_string(k) + ".fits");
    }

    /* Ours. */
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 1;
    o.ap_size = 48;
    o.search = 16;
    std::vector<STACK_FRAME> report(FRAMES);
    PIPE_IMAGE *img = nullptr;
    size_t used = 0;
    ASSERT_EQ(stack_lucky(frames.source(), &o, nullptr, nullptr, report.data(), &used, &img, nullptr), 0);
    // The reference has no shift against itself, so the first frame reported at exactly (0, 0) is
    // taken as the reference. FRAMES means none was found, and the assertion then stops the test
    // before gx[ref] is read.
    size_t ref = FRAMES;
    for (size_t k = 0; k < FRAMES && ref == FRAMES; k++)
        if (report[k].shift_x == 0.0f && report[k].shift_y == 0.0f) ref = k;
    ASSERT_LT(ref, FRAMES);
    const std::vector<float> ours = stm::channel(img);
    pipe_image_free(&img);

    /* The plain average, against the planet at the frames' mean place. */
    std::vector<float> plain((size_t)W * H, 0.0f);
    double mx = 0, my = 0;
    for (uint32_t k = 0; k < FRAMES; k++) {
        // Index i * 3 + 1 is the green value of pixel i. Dividing each term by FRAMES makes the
        // sum the mean.
        for (size_t i = 0; i < plain.size(); i++) plain[i] += frames.frames[k]->rgb[i * 3 + 1] / FRAMES;
        mx += gx[k] / FRAMES;
        my += gy[k] / FRAMES;
    }
    // Each result is compared with the planet where that result shows it: ours at the reference's
    // move, the plain average at the mean move. A common position would add a plain offset to the
    // error.
    const double e_ours = planet_error(ours, planet.render(W, H, gx[ref], gy[ref]));
    const double e_plain = planet_error(plain, planet.render(W, H, mx, my));
    const double s_ours = sharpness(ours), s_plain = sharpness(plain);
    // This value is only printed, as a scale for the others; no expectation depends on it.
    const double s_truth = sharpness(planet.render(W, H, gx[ref], gy[ref]));
    EXPECT_LT(e_ours, e_plain);
    EXPECT_GT(s_ours, s_plain);

    /* Siril: the frames as FITS, star registration of the first, a mean stack. */
    if (!stm::have_program("/usr/bin/siril-cli")) {
        // The comparison with the plain average has already run, so its failures still count when
        // the peer is missing.
        printf("peer lucky: ours error %.5f sharpness %.4f; plain average %.5f, %.4f (siril-cli missing)\n", e_ours,
               s_ours, e_plain, s_plain);
        GTEST_SKIP() << "siril-cli is not installed (Debian package siril)";
    }
    ASSERT_TRUE(stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
w, h = int(sys.argv[1]), int(sys.argv[2])
for raw, path in zip(sys.argv[3::2], sys.argv[4::2]):
    v = np.fromfile(raw, dtype='<f4').reshape(h, w)
    fits.PrimaryHDU(v).writeto(path, overwrite=True)
)",
                                fits_args));
    // convert writes its sequence into seq, register adds the prefix r_, and stack then writes
    // r_f_stacked.fits, the name read below. The lower -minpairs lets registration succeed with
    // the scene's few stars.
    ASSERT_TRUE(test_write_file(fits_dir + "/stack.ssf", "requires 1.0.0\n"
                                                         "set32bits\n"
                                                         "setext fits\n"
                                                         "convert f -out=seq\n"
                                                         "cd seq\n"
                                                         "register f -minpairs=4\n"
                                                         "stack r_f mean none -nonorm\n"
                                                         "close\n"));
    std::string log;
    // HOME and XDG_CONFIG_HOME point to a test folder, so the user's own Siril settings cannot
    // change the result.
    ASSERT_EQ(stm::run_program({"env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "siril-cli", "-d",
                                fits_dir, "-s", fits_dir + "/stack.ssf"},
                               &log, fits_dir),
              0)
        << log;
    const std::string result = fits_dir + "/seq/r_f_stacked.fits", result_raw = dir + "/siril.f32";
    ASSERT_TRUE(test_exists(result)) << log;
    // A stack of another shape fails the script here, instead of being read back later with
    // shifted rows.
    ASSERT_TRUE(stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
v = fits.getdata(sys.argv[1]).astype('<f4')
assert v.shape == (int(sys.argv[4]), int(sys.argv[3])), v.shape
v.tofile(sys.argv[2])
)",
                                {result, result_raw, std::to_string(W), std::to_string(H)}));
    const std::string bytes = test_read_file(result_raw);
    // 192 * 192 * 4 = 147456 bytes; the copy below fills the vector exactly only if this holds.
    ASSERT_EQ(bytes.size(), (size_t)W * H * 4);
    std::vector<float> siril((size_t)W * H);
    memcpy(siril.data(), bytes.data(), bytes.size());
    /* Siril registers on its first frame. */
    const double e_siril = planet_error(siril, planet.render(W, H, gx[0], gy[0]));
    const double s_siril = sharpness(siril);
    printf("peer lucky: %u frames of %ux%u; error against the planet: ours %.5f, plain average %.5f, siril %.5f; "
           "sharpness: ours %.4f, plain average %.4f, siril %.4f, the planet itself %.4f; %zu frames stacked\n",
           FRAMES, W, H, e_ours, e_plain, e_siril, s_ours, s_plain, s_siril, s_truth, used);
    RecordProperty("error_ours", std::to_string(e_ours));
    RecordProperty("error_siril", std::to_string(e_siril));
    RecordProperty("sharpness_ours", std::to_string(s_ours));
    RecordProperty("sharpness_siril", std::to_string(s_siril));
    EXPECT_LT(e_ours, e_siril);
    EXPECT_GT(s_ours, s_siril);
}

TEST(StackPeer, PhoneVideoFramesStackAsAListOfFiles)
{
    if (!stm::have_program("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string reason;
    const std::string video = phone_video(&reason);
    if (video.empty()) GTEST_SKIP() << reason;
    al_set_app_name(VELT_APP_NAME);
    ASSERT_TRUE(al_init());
    const std::string dir = test_make_dir("phone");
    std::string log;
    // The height follows from the aspect ratio, rounded to an even number by -2. The output has 16
    // bits per channel, and %02d numbers the files from 01 to 12.
    ASSERT_EQ(stm::run_program({"ffmpeg", "-v", "error", "-i", video, "-vf", "scale=320:-2", "-frames:v", "12",
                                "-pix_fmt", "rgb48le", dir + "/frame%02d.tif"},
                               &log),
              0)
        << log;
    std::vector<std::string> files;
    // The folder is listed before the stack is written into it, so it holds the extracted frames
    // only.
    for (const std::string &name : test_list_dir(dir)) files.push_back(dir + "/" + name);
    ASSERT_EQ(files.size(), 12u);
    std::vector<char *> list;
    // The list borrows the strings' own buffers, so files must stay unchanged until the stack has
    // run.
    for (std::string &f : files) list.push_back((char *)f.c_str());
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 1;
    o.search = 16;
    char out[4096] = "";
    size_t used = 0;
    int progress = 0;
    LogCapture capture(6);
    ASSERT_EQ(stack_run_files(list.data(), list.size(), 0, &o, nullptr, &progress, nullptr, &used, out, sizeof out), 0)
        << capture.text();
    // The output sits beside the inputs and takes its name from frame01, so that frame has to come
    // first in the list.
    EXPECT_EQ(std::string(out), dir + "/frame01-stack.tif");
    EXPECT_TRUE(test_exists(out));
    EXPECT_EQ(progress, 1000);
    printf("phone video: 12 frames of 320 wide, %zu stacked at one point or more\n", used);
    std::string info;
    // tiffinfo reads the header independently of our own code. Unlike ffmpeg, it is not checked
    // for beforehand, so the test fails without it.
    ASSERT_EQ(stm::run_program({"tiffinfo", out}, &info), 0);
    EXPECT_NE(info.find("Image Width: 320"), std::string::npos) << info;
}
