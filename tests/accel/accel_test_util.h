/* What the acceleration tests share: PoCL's kernel cache in the test's own
 * temporary folder, starting OpenCL on the real loader, and small image
 * helpers. */
#ifndef ACCEL_TEST_UTIL_H
#define ACCEL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "accel/accel.h"
#include "accel/accel_int.h"
#include "pipe/pipe_image.h"
#include "q_log.h"

/* Starts OpenCL through accel_init on the usual loader, so the dispatchers
 * reach the device; skips the test (with the reason) when no device
 * starts. Stops it again at the end. */
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

/* A new width x height image of values from a fixed generator in
 * [lo, hi). */
PIPE_IMAGE *accel_test_image(uint32_t width, uint32_t height, uint32_t seed, float lo, float hi);
/* A copy of an image. */
PIPE_IMAGE *accel_test_copy(const PIPE_IMAGE *image);
/* The largest |a - b| / max(|b|, floor) over the pixels; infinity when the
 * sizes differ or one is not finite where the other is. */
double accel_test_rel_error(const PIPE_IMAGE *a, const PIPE_IMAGE *b, double floor = 1e-2);

/* The path of a stand-in loader built by the tests ("plain", "noinfo",
 * "nofinish", "twogpus", "onegpu", "emptylog", "badsource"). */
std::string accel_test_shim(const char *name);

/* Loads OpenCL through the given library path (or a name that does not
 * exist) for its lifetime, then goes back to the usual loader. */
class UseLoader {
public:
    explicit UseLoader(const std::string &path);
    ~UseLoader();
};

/* accel_opencl_start under the acceleration mutex; the device name into
 * *name when given. */
int accel_test_start(std::string *name = nullptr);
void accel_test_stop(void);

/* A control function exported by the loaded stand-in loader at path, or
 * NULL. */
void *accel_test_shim_symbol(const std::string &path, const char *name);

/* Lines of the log text whose message contains text. */
int accel_test_count_lines(const std::string &log, const std::string &text);

#endif
