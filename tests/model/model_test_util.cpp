/*
 * Picks the ONNX Runtime library that a model test runs on. fake_ort opens a fake library and
 * looks up its control functions, and its path can then go to use_runtime, which sets up the next
 * load. real_ort_library gives "" when the file cannot be read, which is what REQUIRE_REAL_ORT
 * tests to skip.
 */
#include "model_test_util.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>


std::string FakeOrt::text(const char *key) const
{
    // Starts as an empty string, so a FakeOrt whose library did not open gives "".
    char out[1024] = "";
    if (text_of) text_of(key, out, sizeof out);
    return out;
}

FakeOrt fake_ort(const char *variant)
{
    FakeOrt f;
    f.path = std::string(VELT_FAKE_ORT_DIR) + "/fake_ort_" + variant + ".so";
    /* The same flags as the runtime's loader: the loader hands both the one
     * mapping, so these controls steer what the runtime calls. */
    void *handle = dlopen(f.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    // The caller then gets the path with all four controls still null.
    if (!handle) return f;
    f.set = reinterpret_cast<void (*)(const char *, long)>(dlsym(handle, "fake_ort_set"));
    f.get = reinterpret_cast<long (*)(const char *)>(dlsym(handle, "fake_ort_get"));
    f.text_of = reinterpret_cast<void (*)(const char *, char *, size_t)>(dlsym(handle, "fake_ort_text"));
    f.wait = reinterpret_cast<int (*)(const char *, long, long)>(dlsym(handle, "fake_ort_wait"));
    EXPECT_TRUE(f.set && f.get && f.text_of && f.wait);
    if (f.set) f.set("reset", 1);
    return f;
}

void use_runtime(const std::string &library, const std::function<void(MODEL_SETTINGS *)> &tweak)
{
    _model_runtime_reset();
    MODEL_SETTINGS s;
    model_runtime_settings_defaults(&s);
    snprintf(s.library, sizeof s.library, "%s", library.c_str());
    // Runs after the defaults and the path are in place, so it can override either.
    if (tweak) tweak(&s);
    model_runtime_configure(&s);
}

std::string real_ort_library(void)
{
    return access(VELT_ORT_LIBRARY, R_OK) == 0 ? std::string(VELT_ORT_LIBRARY) : std::string();
}

std::string onnx_fixture(const std::string &name)
{
    return std::string(VELT_TEST_DATA_DIR) + "/onnx/" + name;
}

bool wait_until(const std::function<bool()> &pred, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        // Asks once more, since the condition may have come true during the last sleep.
        if (std::chrono::steady_clock::now() > until) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

