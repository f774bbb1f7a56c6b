/* Acceleration under concurrency: accel_init runs again and again while
 * develops and stack combines run on other threads and the device queries
 * run as from the UI thread. Every result must be right whichever backend
 * served it. Also built with ThreadSanitizer. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "accel_test_util.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "raw/raw_image.h"
#include "stack/stack_combine.h"

namespace {

double equal_passes(int)
{
    return 0.01;
}

/* Waits (yielding) until counter passes target; false after five minutes
 * (a loaded machine compiles the kernels slowly while the lock is held). */
bool wait_for(const std::atomic<int> &counter, int target)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (counter.load() < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(AccelRace, InitAgainWhileDevelopsAndDeviceQueriesRun)
{
    char device[128] = "";
    if (!accel_opencl_device_name(device, sizeof device)) GTEST_SKIP() << "no OpenCL device";

    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->cam_mul[0] = 2.0f;
    raw->cam_mul[1] = 1.0f;
    raw->cam_mul[2] = 1.5f;
    for (int c = 0; c < 3; c++) raw->rgb_cam[c][c] = 1.0f;
    PIPE_IMAGE *base = accel_test_image(96, 64, 9, 0.05f, 0.7f);
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_init(edit);
    edit->exposure = 0.3f;
    edit->vignetting = 20.0f;
    edit->sharpen_amount = 60.0f;
    edit->noise_luminance = 30.0f;

    /* The processor's answers. */
    accel_shutdown();
    int status = -1;
    PIPE_IMAGE *reference = pipe_develop_edit(raw, base, edit, &status);
    ASSERT_NE(reference, nullptr);
    const uint64_t frames = 9, len = 512;
    ACCEL_COMBINE how = {1, 2.0f, 2.0f, 0, 0, 1000.0f, 0.0f};
    std::vector<uint16_t> strip(frames * len);
    for (size_t i = 0; i < strip.size(); i++) strip[i] = (uint16_t)(500 + (i * 7919) % 300 + (i % 37 == 0 ? 5000 : 0));
    std::vector<float> weights(frames, 1.0f), combined(len);
    ASSERT_EQ(combine_rows(strip.data(), frames, len, weights.data(), &how, combined.data()), 0);

    accel_test_pass_timer(equal_passes);
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> develops{0}, combines{0}, queries{0}, wrong{0}, on_device{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&] {
            while (!stop.load()) {
                int st = -1;
                PIPE_IMAGE *out = pipe_develop_edit(raw, base, edit, &st);
                if (!out || st != 0 || accel_test_rel_error(out, reference) > 1e-5) wrong++;
                pipe_image_free(&out);
                develops++;
            }
        });
    threads.emplace_back([&] {
        std::vector<float> out(len);
        while (!stop.load()) {
            int rc = accel_stack_combine(strip.data(), frames, len, weights.data(), &how, out.data());
            if (rc == 0) on_device++;
            else combine_rows(strip.data(), frames, len, weights.data(), &how, out.data());
            if (memcmp(out.data(), combined.data(), len * sizeof(float)) != 0) wrong++;
            combines++;
        }
    });
    threads.emplace_back([&] { /* the UI thread's device queries */
        while (!stop.load()) {
            ACCEL_DEVICE list[8];
            char name[128];
            if (accel_opencl_devices(list, 8) < 1) wrong++;
            if (!accel_opencl_device_name(name, sizeof name)) wrong++;
            accel_opencl_set_device(nullptr);
            queries++;
        }
    });

    const int modes[] = {ACCEL_MODE_AUTO, ACCEL_MODE_OPENCL, ACCEL_MODE_CPU, ACCEL_MODE_OPENCL, ACCEL_MODE_AUTO};
    for (int mode : modes) {
        int seen = develops.load();
        ASSERT_TRUE(wait_for(develops, seen + 3)) << "the develops stopped";
        EXPECT_EQ(accel_init(mode, 0), mode == ACCEL_MODE_CPU ? 0 : 1);
    }
    EXPECT_TRUE(wait_for(develops, develops.load() + 3));
    EXPECT_TRUE(wait_for(combines, 5));
    EXPECT_TRUE(wait_for(queries, 5));
    /* the last mode keeps the device, so a combine lands there however the
     * threads were scheduled before */
    EXPECT_TRUE(wait_for(on_device, 1)) << "the device never served a combine";
    stop = true;
    for (std::thread &t : threads) t.join();

    EXPECT_EQ(wrong.load(), 0);
    accel_test_pass_timer(nullptr);
    accel_shutdown();
    pipe_image_free(&reference);
    pipe_image_free(&base);
    free(edit);
    free(raw);
}
