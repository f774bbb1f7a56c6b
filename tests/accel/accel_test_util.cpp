/* Shared helpers of the acceleration tests; see accel_test_util.h. */
#include "accel_test_util.h"

#include <cstdlib>
#include <dlfcn.h>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pocl_cache.h"
#include "test_support.h"

namespace {

/* PoCL compiles the kernels into a folder of the build that the test
 * processes share (one compile for the whole run), never into the home;
 * the process holds the folder's lock from start to end. */
class PoclCache : public ::testing::Environment {
public:
    void SetUp() override { lock_ = std::make_unique<PoclCacheLock>(VELT_POCL_CACHE); }
    void TearDown() override { lock_.reset(); }

private:
    std::unique_ptr<PoclCacheLock> lock_;
};

// Registration happens while statics are initialised, before RUN_ALL_TESTS as GoogleTest requires.
// GoogleTest then owns the object and deletes it, so it must not be freed here.
const ::testing::Environment *const pocl_cache = ::testing::AddGlobalTestEnvironment(new PoclCache);

} // namespace

void DeviceTest::SetUp()
{
    accel_test_loader_names(nullptr, 0);
    accel_opencl_set_device(nullptr);
    // A skip here passes over the test body, but GoogleTest still calls TearDown, so
    // accel_shutdown also runs after a failed start.
    if (accel_init(ACCEL_MODE_OPENCL, 0) != 1) GTEST_SKIP() << "no OpenCL device: " << accel_status();
}

void DeviceTest::TearDown()
{
    accel_shutdown();
}

PIPE_IMAGE *accel_test_image(uint32_t width, uint32_t height, uint32_t seed, float lo, float hi)
{
    PIPE_IMAGE *image = pipe_image_new(width, height);
    if (!image) return nullptr;
    uint32_t a = seed * 2654435761u + 1u;
    size_t n = (size_t)width * height * 3;
    for (size_t i = 0; i < n; i++) {
        a = a * 1664525u + 1013904223u;
        // The shift keeps the top 24 bits, which a float holds exactly, so the fraction stays
        // below 1: with lo 0.1 and hi 0.9, a shifted value of 8388608 is the fraction 0.5 and
        // gives 0.5.
        image->rgb[i] = lo + (hi - lo) * (float)(a >> 8) / 16777216.0f;
    }
    return image;
}

PIPE_IMAGE *accel_test_copy(const PIPE_IMAGE *image)
{
    PIPE_IMAGE *copy = pipe_image_new(image->width, image->height);
    if (!copy) return nullptr;
    memcpy(copy->rgb, image->rgb, (size_t)image->width * image->height * 3 * sizeof(float));
    memcpy(copy->wb, image->wb, sizeof copy->wb);
    return copy;
}

double accel_test_rel_error(const PIPE_IMAGE *a, const PIPE_IMAGE *b, double floor)
{
    if (!a || !b || a->width != b->width || a->height != b->height) return INFINITY;
    double worst = 0.0;
    size_t n = (size_t)a->width * a->height * 3;
    for (size_t i = 0; i < n; i++) {
        double x = a->rgb[i], y = b->rgb[i];
        if (std::isfinite(x) != std::isfinite(y)) return INFINITY;
        // Both values are non-finite here, which counts as agreement even for NaN against
        // infinity.
        if (!std::isfinite(y)) continue;
        // b is the reference. The floor keeps tiny values from blowing up the ratio: with floor
        // 0.01, 0.002 against 0.001 counts as 0.1 instead of 1.
        double e = fabs(x - y) / std::max(fabs(y), floor);
        if (e > worst) worst = e;
    }
    return worst;
}

std::string accel_test_shim(const char *name)
{
    return std::string(VELT_OPENCL_SHIMS) + "/" + name + ".so";
}

UseLoader::UseLoader(const std::string &path)
{
    const char *names[1] = {path.c_str()};
    accel_test_loader_names(names, 1);
}

UseLoader::~UseLoader()
{
    accel_shutdown();
    accel_opencl_set_device(nullptr);
    accel_test_loader_names(nullptr, 0);
}

int accel_test_start(std::string *name)
{
    char buf[128] = "?";
    accel_lock();
    int ok = accel_opencl_start(buf, sizeof buf);
    accel_unlock();
    if (name) *name = buf;
    return ok;
}

void accel_test_stop(void)
{
    accel_lock();
    accel_opencl_stop();
    accel_unlock();
}

void *accel_test_shim_symbol(const std::string &path, const char *name)
{
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so OpenCL must
    // have been started through it first. The dlclose below drops just the reference taken here;
    // the symbol is good while the library stays loaded.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void *symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol;
}

int accel_test_count_lines(const std::string &log, const std::string &text)
{
    int count = 0;
    // The search resumes after each match, so separate occurrences are counted, two on one line
    // being 2; text must not be empty.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) count++;
    return count;
}
