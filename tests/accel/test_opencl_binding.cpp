/* The OpenCL binding: finding the loader, its entry points, the device
 * choice, building the program and keeping device buffers, on the real
 * loader and on stand-in loaders that forward to it. */
#include <cstring>
#include <string>
#include <vector>

#include "accel_test_util.h"
#include "test_support.h"

namespace {

std::vector<ACCEL_DEVICE> list_devices()
{
    std::vector<ACCEL_DEVICE> list(16);
    int n = accel_opencl_devices(list.data(), (int)list.size());
    list.resize(n > 0 ? n : 0);
    return list;
}

} // namespace

TEST(OpenclLoader, WithoutALoaderEveryCallAnswersZeroAndSaysSoOnce)
{
    UseLoader hidden("libveltrano-no-opencl-here.so.1");
    LogCapture log(LOG_INFO);
    std::string name;
    EXPECT_EQ(accel_test_start(&name), 0);
    EXPECT_EQ(name, "");
    char out[64] = "x";
    EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ACCEL_DEVICE list[4];
    EXPECT_EQ(accel_opencl_devices(list, 4), 0);
    EXPECT_EQ(accel_opencl_ready(), 0);
    /* One line per attempt: the loader is looked for again each time. */
    EXPECT_EQ(accel_test_count_lines(log.text(), "opencl: no loader on this machine, staying on the processor"), 3)
        << log.text();
}

TEST(OpenclLoader, DeviceListRefusesNoRoom)
{
    ACCEL_DEVICE one;
    EXPECT_EQ(accel_opencl_devices(nullptr, 4), 0);
    EXPECT_EQ(accel_opencl_devices(&one, 0), 0);
}

TEST(OpenclLoader, PlatformNamesNeedTheOptionalEntryPoint)
{
    struct Case {
        const char *shim;
        bool named; /* platform names expected */
    } cases[] = {{"plain", true}, {"noinfo", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shim);
        UseLoader loader(accel_test_shim(c.shim));
        std::vector<ACCEL_DEVICE> list = list_devices();
        ASSERT_FALSE(list.empty()) << "no OpenCL device through the stand-in loader";
        for (const ACCEL_DEVICE &d : list) {
            EXPECT_NE(d.device[0], 0);
            EXPECT_NE(d.device_version[0], 0);
            EXPECT_EQ(d.platform[0] != 0, c.named) << d.platform;
            EXPECT_EQ(d.platform_version[0] != 0, c.named) << d.platform_version;
        }
        std::string name;
        EXPECT_EQ(accel_test_start(&name), 1);
        EXPECT_EQ(name, list[0].device);
        EXPECT_EQ(accel_opencl_ready(), 1);
    }
}

TEST(OpenclLoader, AMissingRequiredEntryPointKeepsTheProcessor)
{
    UseLoader loader(accel_test_shim("nofinish"));
    LogCapture log(LOG_DEBUG);
    EXPECT_EQ(accel_test_start(), 0);
    EXPECT_EQ(accel_opencl_ready(), 0);
    EXPECT_TRUE(log.has_message("opencl: the loader is missing entry points, staying on the processor")) << log.text();
    EXPECT_TRUE(log.has_message("opencl: the loader has no clFinish"));
    EXPECT_FALSE(log.has_message("opencl: the loader has no clGetPlatformInfo"));
    ACCEL_DEVICE list[4];
    EXPECT_EQ(accel_opencl_devices(list, 4), 0);
}

TEST(OpenclDevices, AGraphicsDeviceWithDoublePrecisionComesFirst)
{
    UseLoader loader(accel_test_shim("twogpus"));
    std::vector<ACCEL_DEVICE> list = list_devices();
    ASSERT_GE(list.size(), 3u);
    EXPECT_STREQ(list[0].device, "Fake GPU A");
    EXPECT_EQ(list[0].is_gpu, 1);
    EXPECT_STREQ(list[1].device, "Fake GPU B");
    EXPECT_EQ(list[1].is_gpu, 1);
    EXPECT_EQ(list[2].is_gpu, 0); /* the platform's own processor device */
    EXPECT_STREQ(list[0].driver_version, "0.1");

    char out[128];
    EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 1);
    EXPECT_STREQ(out, "Fake GPU B");
    /* The chosen device really runs the kernels (the stand-in gives its
     * work to the processor device). */
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    EXPECT_STREQ(accel_backend_name(), "OpenCL, Fake GPU B");
    const float plane[6] = {1, 2, 3, 4, 5, 6};
    const int32_t rggb[4] = {0, 1, 1, 2};
    PIPE_IMAGE *img = pipe_image_new(3, 2);
    ASSERT_EQ(accel_demosaic(plane, 3, 2, rggb, img), 0);
    /* Pixel (0, 0), red: its 3x3 window clamped to the image holds four
     * copies of the red site 1, greens 2 (twice) and 4 (twice), blue 5. */
    EXPECT_FLOAT_EQ(img->rgb[0], 1.0f);
    EXPECT_FLOAT_EQ(img->rgb[1], 3.0f);
    EXPECT_FLOAT_EQ(img->rgb[2], 5.0f);
    pipe_image_free(&img);
}

TEST(OpenclDevices, AnyGraphicsDeviceComesBeforeAProcessorDevice)
{
    {
        /* The fake graphics device has no double precision and the
         * processor device has it: the graphics device still wins. */
        UseLoader loader(accel_test_shim("onegpu"));
        char out[128];
        EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 1);
        EXPECT_STREQ(out, "Fake GPU A");
    }
    /* On the plain loader there is only the processor device: taken in the
     * last pass. */
    UseLoader loader(accel_test_shim("plain"));
    std::vector<ACCEL_DEVICE> list = list_devices();
    ASSERT_FALSE(list.empty());
    char out[128];
    EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 1);
    EXPECT_STREQ(out, list[0].device);
    EXPECT_EQ(list[0].is_gpu, 0);
}

TEST(OpenclDevices, TheConfiguredDeviceWinsAndAMissingOneFallsBack)
{
    UseLoader loader(accel_test_shim("twogpus"));
    accel_opencl_set_device("Fake GPU A");
    char out[128];
    EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 1);
    EXPECT_STREQ(out, "Fake GPU A");
    std::string name;
    EXPECT_EQ(accel_test_start(&name), 1);
    EXPECT_EQ(name, "Fake GPU A");

    LogCapture log(LOG_NOTICE);
    accel_opencl_set_device("Nowhere 9000");
    EXPECT_EQ(accel_test_start(&name), 1);
    EXPECT_EQ(name, "Fake GPU B");
    EXPECT_TRUE(log.has_message("opencl: Nowhere 9000 is not here, choosing a device instead")) << log.text();

    /* A short name buffer gets as much of the name as fits. */
    char small[5];
    EXPECT_EQ(accel_opencl_device_name(small, sizeof small), 1);
    EXPECT_STREQ(small, "Fake");
}

TEST(OpenclProgram, ABuildFailureIsLoggedWithTheDriversWords)
{
    struct Case {
        const char *shim;
        const char *expect; /* the line, or its beginning when the log follows */
        bool whole;
    } cases[] = {
        {"emptylog", "opencl: the kernels did not build, error -11", true},
        {"badsource", "opencl: the kernels did not build: ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shim);
        UseLoader loader(accel_test_shim(c.shim));
        LogCapture log(LOG_ERR);
        std::string name;
        EXPECT_EQ(accel_test_start(&name), 0);
        EXPECT_EQ(name, "");
        EXPECT_EQ(accel_opencl_ready(), 0);
        std::string text = log.text();
        if (c.whole) {
            EXPECT_TRUE(log.has_message(c.expect)) << text;
        } else {
            size_t at = text.find(c.expect);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_GT(text.size(), at + strlen(c.expect) + 1) << "the driver's log is missing";
        }
        /* A failed start leaves nothing behind: the next one on a sound
         * loader works. */
    }
    EXPECT_EQ(accel_test_start(), 1);
    accel_test_stop();
}

TEST(OpenclBuffers, BuffersOnlyGrowAndAFailedAttemptIsRetried)
{
    std::string path = accel_test_shim("plain");
    UseLoader loader(path);
    ASSERT_EQ(accel_test_start(), 1);
    auto created = (unsigned long (*)(void))accel_test_shim_symbol(path, "shim_buffers_created");
    auto limit = (void (*)(unsigned long))accel_test_shim_symbol(path, "shim_set_buffer_limit");
    ASSERT_TRUE(created && limit);
    const ACCEL_CL_STATE *s = &accel_cl_state;

    accel_lock();
    unsigned long before = created();
    EXPECT_EQ(ensure_buffers(12000, 4000), 1);
    EXPECT_EQ(created() - before, 5u); /* the image and four planes */
    before = created();
    EXPECT_EQ(ensure_buffers(120, 40), 1);
    EXPECT_EQ(created(), before) << "a smaller image made new buffers";
    EXPECT_EQ(s->image_bytes, 12000u);
    EXPECT_EQ(s->plane_bytes, 4000u);
    /* Larger planes: everything is made again, the image keeps its size. */
    EXPECT_EQ(ensure_buffers(1200, 8000), 1);
    EXPECT_EQ(s->image_bytes, 12000u);
    EXPECT_EQ(s->plane_bytes, 8000u);

    LogCapture log(LOG_ERR);
    limit(100000);
    EXPECT_EQ(ensure_buffers(1000000, 10), 0);
    EXPECT_TRUE(log.has_message("opencl: cannot hold a 1000000 byte image on the device")) << log.text();
    EXPECT_EQ(ensure_buffers(12000, 200000), 0);
    EXPECT_TRUE(log.has_message("opencl: cannot hold the working planes on the device")) << log.text();
    limit(0);
    EXPECT_EQ(ensure_buffers(120, 40), 1) << "a failed attempt is not retried";
    EXPECT_GE(s->image_bytes, 120u);
    EXPECT_GE(s->plane_bytes, 40u);

    before = created();
    EXPECT_EQ(ensure_tables(), 1);
    EXPECT_EQ(created() - before, 4u);
    EXPECT_EQ(ensure_tables(), 1);
    EXPECT_EQ(created() - before, 4u) << "the tables are made once per start";
    accel_unlock();
    accel_test_stop();
}

/* Refused for the run (--no-opencl), nothing of OpenCL is loaded: not to
 * start, nor to name or list devices for a window; the process maps no
 * loader. Allowed again, the same calls load it. (A suite of its own: its
 * process has loaded no loader before.) */
TEST(OpenclRefused, NothingOfItIsLoaded)
{
    auto mapped = [](const std::string &what) {
        return test_read_file("/proc/self/maps").find(what) != std::string::npos;
    };
    const std::string shim = accel_test_shim("plain");
    ASSERT_FALSE(mapped(shim)) << "loaded before the test";
    UseLoader loader(shim);
    accel_opencl_refuse(1);
    EXPECT_EQ(accel_opencl_refused(), 1);
    char out[128] = "x";
    EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ACCEL_DEVICE list[4];
    EXPECT_EQ(accel_opencl_devices(list, 4), 0);
    EXPECT_EQ(accel_test_start(), 0);
    EXPECT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 0);
    EXPECT_FALSE(mapped(shim));
    EXPECT_FALSE(mapped("libOpenCL"));

    accel_opencl_refuse(0);
    EXPECT_EQ(accel_opencl_refused(), 0);
    EXPECT_EQ(accel_opencl_device_name(out, sizeof out), 1);
    EXPECT_TRUE(mapped(shim));
    accel_shutdown();
}
