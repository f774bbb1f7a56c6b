/* Choosing the backend at start-up and the dispatchers' contract: what the
 * command line asks, the timed choice, refusals, failures inside a device
 * run, and whole develops (synthetic and the real Canon CRW) with and
 * without OpenCL. */
#include <allegro5/allegro.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <vector>

#include "accel_test_util.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_tone.h"
#include "raw/raw.h"
#include "stack/stack_combine.h"
#include "test_support.h"

namespace {

// The pass timer is a plain function pointer without a context argument, so the faked seconds have
// to live at file level. A negative value stands for a pass that could not be timed.
double cpu_seconds = 0.0, opencl_seconds = 0.0;
double fake_pass(int opencl)
{
    return opencl ? opencl_seconds : cpu_seconds;
}

/* Sets the pass timer for a test and removes it again. */
struct FakeTimes {
    FakeTimes(double cpu, double opencl)
    {
        cpu_seconds = cpu;
        opencl_seconds = opencl;
        accel_test_pass_timer(fake_pass);
    }
    // The timer goes first, then the backend that was chosen with faked times is shut down, so
    // neither reaches the next test.
    ~FakeTimes()
    {
        accel_test_pass_timer(nullptr);
        accel_shutdown();
    }
};

std::string device_name()
{
    // The buffer starts empty, so a device that cannot be named gives "". The tests below use that
    // as their sign to skip.
    char name[128] = "";
    accel_opencl_device_name(name, sizeof name);
    return name;
}

} // namespace

TEST(AccelChoice, TheCommandLineCanRefuseOpencl)
{
    struct Case {
        int mode, no_opencl;
        const char *status;
    } cases[] = {
        {ACCEL_MODE_AUTO, 1, "auto, with OpenCL refused by --no-opencl"},
        {ACCEL_MODE_OPENCL, 1, "OpenCL was asked for and also refused with --no-opencl"},
        {ACCEL_MODE_CPU, 0, ""},
        {ACCEL_MODE_CPU, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.no_opencl));
        // A fresh capture for each case keeps a message of the case before from satisfying this
        // one.
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(accel_init(c.mode, c.no_opencl), 0);
        EXPECT_EQ(accel_backend(), 0);
        EXPECT_STREQ(accel_backend_name(), "processor");
        EXPECT_STREQ(accel_status(), c.status);
        EXPECT_EQ(accel_opencl_ready(), 0);
        if (c.status[0]) {
            // The status may be logged bare or behind the "acceleration: " prefix; either form
            // passes.
            EXPECT_TRUE(log.has_message(c.status) || log.has_message(std::string("acceleration: ") + c.status))
                << log.text();
        }
        /* Nothing was timed: no choice line. */
        EXPECT_EQ(log.text().find("acceleration: auto chose"), std::string::npos);
    }
}

/* Under a bound on the process's addresses below what OpenCL's compiler
 * and threads need (they end the process when they find no room) nothing
 * of OpenCL is used: every mode stays on the processor and says why, the
 * device is neither named nor listed, and at the bound or without one the
 * device is there again. The timed passes never run for a refused
 * OpenCL. */
TEST(AccelChoice, ABoundOnTheAddressesBelowWhatOpenclNeedsKeepsTheProcessorAndSaysWhy)
{
    // OpenCL is faked 20 times faster than the processor, so it would win if it were timed at all.
    // Staying on the processor therefore shows that the bound is checked before the choice.
    FakeTimes times(0.020, 0.001);
    const struct {
        int64_t bound;
        const char *why; /* "" OpenCL allowed */
    } cases[] = {
        {2000000000, "this run may use 2.0 GB of addresses (ulimit -v), less than the 6 GB OpenCL's compiler may need"},
        {(int64_t)ACCEL_OPENCL_ADDRESSES - 1,
         "this run may use 6.0 GB of addresses (ulimit -v), less than the 6 GB OpenCL's compiler may need"},
        {(int64_t)ACCEL_OPENCL_ADDRESSES, ""},
        {0, ""},
    };
    // The name is read before a bound is set, to compare with at the end.
    const std::string device = device_name();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bound);
        accel_test_address_bound(c.bound);
        // The "unset" text shows that the call really writes: for an allowed bound it has to
        // replace it with an empty string. Exactly ACCEL_OPENCL_ADDRESSES is allowed and one less
        // is refused, although that one is also printed as 6.0 GB.
        char why[256] = "unset";
        EXPECT_EQ(accel_opencl_off_reason(why, sizeof why), c.why[0] ? 1 : 0);
        EXPECT_STREQ(why, c.why);
        EXPECT_EQ(accel_opencl_refused(), c.why[0] ? 1 : 0);
        // Bounds that allow OpenCL are done here; what follows expects a refusal.
        if (!c.why[0]) continue;
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(accel_init(ACCEL_MODE_AUTO, 0), 0);
        EXPECT_STREQ(accel_status(), (std::string("auto, with OpenCL off: ") + c.why).c_str());
        EXPECT_TRUE(log.has_message(std::string("acceleration: auto stays on the processor: OpenCL is off: ") + c.why))
            << log.text();
        EXPECT_EQ(log.text().find("auto chose"), std::string::npos) << "nothing is timed";
        EXPECT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 0);
        EXPECT_STREQ(accel_status(), (std::string("OpenCL was asked for and is off: ") + c.why).c_str());
        EXPECT_EQ(accel_opencl_ready(), 0);
        EXPECT_EQ(device_name(), "");
        ACCEL_DEVICE list[4];
        EXPECT_EQ(accel_opencl_devices(list, 4), 0);
    }
    // The loop holds EXPECT checks only, so this line is reached after a failed one too and the
    // bound does not leak into later tests.
    accel_test_address_bound(-1);
    EXPECT_EQ(device_name(), device) << "the device is there again without the bound";
}

TEST(AccelChoice, WithoutALoaderTheProcessorStays)
{
    // Declared first so that it is destroyed last: the fake timer is removed and the acceleration
    // shut down while the missing loader is still in force, and only then does the usual loader
    // come back.
    UseLoader hidden("libveltrano-no-opencl-here.so.1");
    FakeTimes times(0.0123, 0.001);
    LogCapture log(LOG_NOTICE);
    EXPECT_EQ(accel_init(ACCEL_MODE_AUTO, 0), 0);
    EXPECT_STREQ(accel_backend_name(), "processor");
    EXPECT_STREQ(accel_status(), "auto: no OpenCL device") << "the automatic choice says why";
    // The 0.0123 s of the fake appear as 12.3 ms. The total at the end is measured on a real
    // clock, so the pattern accepts any number there.
    std::regex line("acceleration: auto chose processor, an edit pass 12\\.3 ms on the processor, no OpenCL device, "
                    "in [0-9]+ ms");
    EXPECT_TRUE(std::regex_search(log.text(), line)) << log.text();

    // A second accel_init without a shutdown between must replace the status of the first. Asking
    // for OpenCL by name gives a different text from the automatic choice.
    EXPECT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 0);
    EXPECT_STREQ(accel_status(), "no usable OpenCL device, staying on the processor");
    EXPECT_TRUE(log.has_message("no usable OpenCL device, staying on the processor"));
}

TEST(AccelChoice, ATieKeepsOpenclAndOneTickSlowerGoesBack)
{
    std::string device = device_name();
    if (device.empty()) GTEST_SKIP() << "no OpenCL device";
    {
        // Equal times must keep OpenCL, so the processor wins only when it is strictly faster.
        FakeTimes times(0.020, 0.020);
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(accel_init(ACCEL_MODE_AUTO, 0), 1);
        EXPECT_EQ(accel_backend_name(), "OpenCL, " + device);
        EXPECT_EQ(accel_opencl_ready(), 1);
        EXPECT_STREQ(accel_status(), "auto: 20.0 ms on OpenCL, 20.0 ms on the processor");
        // The device name is matched by a wildcard, because brackets or dots in it would be read
        // as part of the pattern; the exact name was compared above.
        std::regex chose("acceleration: auto chose OpenCL, .*, an edit pass 20\\.0 ms on the processor, timed on "
                         "OpenCL too, in [0-9]+ ms");
        EXPECT_TRUE(std::regex_search(log.text(), chose)) << log.text();
        EXPECT_TRUE(log.has_message("acceleration: an edit pass took 20.0 ms on OpenCL"));
    }
    {
        // The next double above 0.020 is the smallest possible loss for OpenCL. Both times still
        // print as 20.0 ms, so the choice has to compare the seconds themselves and not the
        // rounded figures.
        FakeTimes times(0.020, std::nextafter(0.020, 1.0));
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(accel_init(ACCEL_MODE_AUTO, 0), 0);
        EXPECT_STREQ(accel_backend_name(), "processor");
        EXPECT_STREQ(accel_status(), "auto: 20.0 ms on OpenCL, 20.0 ms on the processor");
        // Timing the OpenCL pass needs the device running, so losing the comparison must also stop
        // it again.
        EXPECT_EQ(accel_opencl_ready(), 0) << "OpenCL was not stopped";
        EXPECT_NE(log.text().find("acceleration: auto chose processor, an edit pass 20.0 ms on the processor, timed on "
                                  "OpenCL too"),
                  std::string::npos)
            << log.text();
    }
    {
        /* The processor pass failed: OpenCL stays. */
        FakeTimes times(-1.0, 5.0);
        // Five seconds would lose to any ordinary processor time, so OpenCL can stay here only
        // because the negative processor time is not compared.
        EXPECT_EQ(accel_init(ACCEL_MODE_AUTO, 0), 1);
        EXPECT_STREQ(accel_status(), "auto: the processor's pass could not be timed");
    }
}

// Which backend wins depends on the machine, so the test does not expect one. It checks that the
// log line, the backend name and the return value agree, and that both measured times are above
// zero.
TEST(AccelChoice, AutoTimesRealDevelops)
{
    std::string device = device_name();
    if (device.empty()) GTEST_SKIP() << "no OpenCL device";
    LogCapture log(LOG_NOTICE);
    int backend = accel_init(ACCEL_MODE_AUTO, 0);
    std::string text = log.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("auto chose (.*), an edit pass ([0-9.]+) ms on the processor, timed on "
                                             "OpenCL too, in ([0-9]+) ms")))
        << text;
    EXPECT_EQ(m[1].str(), accel_backend_name());
    // Compares two truth values: a return of 1 must go with the OpenCL name, and any other return
    // with another name.
    EXPECT_EQ(backend == 1, m[1].str() == "OpenCL, " + device);
    EXPECT_GT(std::stod(m[2].str()), 0.0);
    std::smatch r;
    ASSERT_TRUE(std::regex_search(text, r, std::regex("acceleration: an edit pass took ([0-9.]+) ms on OpenCL")));
    EXPECT_GT(std::stod(r[1].str()), 0.0);
    accel_shutdown();
}

// Runs one list of calls twice, first with the device active, where each must return 0, then after
// the shutdown, where each must return -1 and leave its output alone. The first round proves that
// the later refusals do not come from bad arguments.
TEST(AccelDispatch, EveryDispatcherRefusesAfterShutdown)
{
    if (device_name().empty()) GTEST_SKIP() << "no OpenCL device";
    PIPE_IMAGE *img = accel_test_image(64, 64, 1, 0.1f, 0.9f), *before = accel_test_copy(img);
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_init(edit);
    edit->sharpen_amount = 100.0f;
    edit->sharpen_radius = 1.0f;
    PIPE_EDIT_PASS pass;
    memset(&pass, 0, sizeof pass);
    pass.wb_factor[0] = pass.wb_factor[1] = pass.wb_factor[2] = 2.0f;
    // Entries 0, 4 and 8 are the diagonal of a 3 x 3 matrix, so both matrices are the identity and
    // the pass amounts to the gain of 2.
    pass.matrix[0] = pass.matrix[4] = pass.matrix[8] = 1.0f;
    memcpy(pass.matrix2, pass.matrix, sizeof pass.matrix);
    // The strip below holds 4 rows of 300 samples and combined takes one result per column. The -1
    // is a marker that shows later whether something was written.
    std::vector<float> plane(64 * 64, 0.5f), combined(300, -1.0f), patch(1024 * 1024, 0.5f);
    std::vector<uint16_t> strip(4 * 300, 1000);
    std::vector<float> weights(4, 1.0f);
    ACCEL_COMBINE how = {1, 2, 2, 0, 0, 1000, 0};
    const int32_t rggb[4] = {0, 1, 1, 2};
    double measure = -1, score = -1;
    struct Call {
        const char *name;
        std::function<int()> run;
    } calls[] = {
        {"edit pass", [&] { return accel_edit_pixels(img, &pass); }},
        {"demosaic", [&] { return accel_demosaic(plane.data(), 64, 64, rggb, img); }},
        {"detail", [&] { return accel_detail(img, edit); }},
        {"combine", [&] { return accel_stack_combine(strip.data(), 4, 300, weights.data(), &how, combined.data()); }},
        {"measure", [&] { return accel_stack_measure(plane.data(), 64, 64, 2, &measure); }},
        {"ncc", [&] { return accel_stack_ncc(patch.data(), patch.data(), 1024, 1024, 0, &score); }},
    };
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), 0) << "the device refused while active";
        // 12 bytes are the three floats of a pixel. Some of the calls write into img, so it is put
        // back after each one; the next call, and the comparison after the shutdown, then start
        // from the original pixels.
        memcpy(img->rgb, before->rgb, 64 * 64 * 12);
    }
    accel_shutdown();
    EXPECT_EQ(accel_backend(), 0);
    EXPECT_STREQ(accel_backend_name(), "processor");
    // The active round wrote real results into these, so the markers are set again before the
    // round that must not touch them.
    combined.assign(300, -1.0f);
    measure = score = -1;
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), -1);
    }
    EXPECT_EQ(memcmp(img->rgb, before->rgb, 64 * 64 * 12), 0);
    EXPECT_EQ(combined[0], -1.0f);
    EXPECT_EQ(measure, -1.0);
    EXPECT_EQ(score, -1.0);
    free(edit);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(AccelDispatch, CombineWithoutRejectionStaysOnTheProcessor)
{
    if (device_name().empty()) GTEST_SKIP() << "no OpenCL device";
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    std::vector<uint16_t> strip(4 * 300, 1000);
    std::vector<float> weights(4, 1.0f), out(300, -1.0f);
    // The first field is the method, 0 here. The device is active, yet the call must hand the work
    // back with -1 and leave out unwritten; a null description is refused in the same way.
    ACCEL_COMBINE how = {0, 2, 2, 0, 0, 1000, 0};
    EXPECT_EQ(accel_stack_combine(strip.data(), 4, 300, weights.data(), &how, out.data()), -1);
    EXPECT_EQ(accel_stack_combine(strip.data(), 4, 300, weights.data(), nullptr, out.data()), -1);
    EXPECT_EQ(out[0], -1.0f);
    // The control: with the same buffers and only the method changed the call succeeds, so the
    // refusals above came from the method and the null pointer.
    how.method = 1;
    EXPECT_EQ(accel_stack_combine(strip.data(), 4, 300, weights.data(), &how, out.data()), 0);
    EXPECT_EQ(out[0], 1.0f);
    accel_shutdown();
}

TEST(AccelDispatch, AFailedDeviceRunLeavesTheInputForTheProcessor)
{
    std::string path = accel_test_shim("plain");
    UseLoader loader(path);
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    auto limit = (void (*)(unsigned long))accel_test_shim_symbol(path, "shim_set_buffer_limit");
    ASSERT_NE(limit, nullptr);
    PIPE_IMAGE *img = accel_test_image(64, 64, 2, 0.1f, 0.9f), *before = accel_test_copy(img);
    PIPE_EDIT_PASS pass;
    memset(&pass, 0, sizeof pass);
    pass.wb_factor[0] = pass.wb_factor[1] = pass.wb_factor[2] = 2.0f;
    pass.matrix[0] = pass.matrix[4] = pass.matrix[8] = 1.0f;
    memcpy(pass.matrix2, pass.matrix, sizeof pass.matrix);
    std::vector<float> plane(64 * 64, 0.5f);
    const int32_t rggb[4] = {0, 1, 1, 2};
    /* The device cannot hold the image. */
    limit(1000);
    // The image needs 64 x 64 x 12 = 49152 bytes, far above the limit of 1000, so the run fails on
    // the device. The caller is then to redo the work on the processor, which needs the input
    // pixels unchanged.
    EXPECT_EQ(accel_edit_pixels(img, &pass), -1);
    EXPECT_EQ(accel_demosaic(plane.data(), 64, 64, rggb, img), -1);
    EXPECT_EQ(memcmp(img->rgb, before->rgb, 64 * 64 * 12), 0);
    /* Room again: the same call works, from the same input. */
    limit(0);
    EXPECT_EQ(accel_edit_pixels(img, &pass), 0);
    // With identity matrices just the gain of 2 remains, so 0.3 would become 0.6. A value changed
    // by the failed runs would show up here as a wrong factor.
    EXPECT_FLOAT_EQ(img->rgb[5], 2.0f * before->rgb[5]);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

namespace {

/* Develops base with edit twice, on the processor and with OpenCL. */
void develop_both(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, PIPE_IMAGE **cpu,
                  PIPE_IMAGE **device)
{
    // Whatever backend was active before, the first develop has to run on the processor, or the
    // comparison would set OpenCL against itself.
    accel_shutdown();
    int status = -1;
    *cpu = pipe_develop_edit(raw, base, edit, &status);
    // A failed ASSERT leaves this helper but not the test that called it, which is why the callers
    // check both pointers before using them.
    ASSERT_EQ(status, 0);
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    *device = pipe_develop_edit(raw, base, edit, &status);
    ASSERT_EQ(status, 0);
    accel_shutdown();
}

} // namespace

TEST(AccelDispatch, AWholeDevelopAgreesWithAndWithoutOpencl)
{
    if (device_name().empty()) GTEST_SKIP() << "no OpenCL device";
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->cam_mul[0] = 2.0f;
    raw->cam_mul[1] = 1.0f;
    raw->cam_mul[2] = 1.5f;
    // An identity camera matrix together with the multipliers above gives the made-up raw a simple
    // colour description; its other fields stay zero from calloc.
    for (int c = 0; c < 3; c++) raw->rgb_cam[c][c] = 1.0f;
    PIPE_IMAGE *base = accel_test_image(160, 120, 4, 0.05f, 0.6f);
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_init(edit);
    // Several adjustments are switched on together, so that the comparison covers exposure,
    // vignetting, sharpening, noise reduction and smoothing in one develop.
    edit->exposure = 0.4f;
    edit->vignetting = 30.0f;
    edit->sharpen_amount = 80.0f;
    edit->noise_luminance = 30.0f;
    edit->noise_impulse = 20.0f;
    edit->smooth_amount = 10.0f;
    PIPE_IMAGE *cpu = nullptr, *device = nullptr;
    develop_both(raw, base, edit, &cpu, &device);
    ASSERT_TRUE(cpu && device);
    // The processor's result is the reference. With the default floor of 0.01, a value of 0.5 may
    // differ by 0.000005 and values under 0.01 by 0.0000001.
    EXPECT_LE(accel_test_rel_error(device, cpu), 1e-5);
    pipe_image_free(&cpu);
    pipe_image_free(&device);
    pipe_image_free(&base);
    free(edit);
    // This raw came from calloc, so plain free matches it; one from raw_open goes through
    // raw_image_free instead.
    free(raw);
}

TEST(AccelDispatch, TheRealCanonCrwDevelopsTheSameWithOpencl)
{
    if (device_name().empty()) GTEST_SKIP() << "no OpenCL device";
    al_init();
    std::string path = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    int code = -1;
    RAW_IMAGE *raw = raw_open(path.c_str(), &code);
    ASSERT_NE(raw, nullptr) << code;
    /* The full-size bilinear demosaic on the device and on the processor. */
    int status = -1;
    // The first base must come from the processor, so the acceleration is off for it and is
    // started just before the second.
    accel_shutdown();
    PIPE_IMAGE *base = develop_base(raw, PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_BILINEAR, nullptr, &status);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    PIPE_IMAGE *device_base = develop_base(raw, PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_BILINEAR, nullptr, &status);
    ASSERT_NE(device_base, nullptr);
    EXPECT_LE(accel_test_rel_error(device_base, base), 1e-5);
    pipe_image_free(&device_base);
    pipe_image_free(&base);

    /* The edit develop of the half-size base: camera colour, the noise toe
     * and the channel curves of a real camera. */
    accel_shutdown();
    // Made with the acceleration off and then used for both develops, so a difference found below
    // comes from the edit and not from the demosaic.
    base = develop_base(raw, 0, PIPE_DEMOSAIC_BILINEAR, nullptr, &status);
    ASSERT_NE(base, nullptr);
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_init(edit);
    edit->exposure = 0.5f;
    edit->vignetting = -20.0f;
    edit->sharpen_amount = 60.0f;
    edit->noise_chroma = 30.0f;
    PIPE_IMAGE *cpu = nullptr, *device = nullptr;
    develop_both(raw, base, edit, &cpu, &device);
    ASSERT_TRUE(cpu && device);
    EXPECT_LE(accel_test_rel_error(device, cpu), 1e-5);
    pipe_image_free(&cpu);
    pipe_image_free(&device);
    pipe_image_free(&base);
    free(edit);
    raw_image_free(&raw);
}
