/* Helpers of the model tests: choosing the runtime library for a test,
 * steering the fake runtimes, the real runtime's file, the ONNX fixtures
 * and bounded waits. */
#ifndef MODEL_TEST_UTIL_H
#define MODEL_TEST_UTIL_H

#include <functional>
#include <string>

#include "model/model.h"
#include "model_fixtures.h"

/* One fake runtime library (VELT_FAKE_ORT_DIR/fake_ort_<variant>.so),
 * opened by the test itself to reach its controls. */
struct FakeOrt {
    std::string path;
    void (*set)(const char *key, long value) = nullptr;
    long (*get)(const char *key) = nullptr;
    void (*text_of)(const char *key, char *out, size_t size) = nullptr;
    int (*wait)(const char *key, long value, long timeout_ms) = nullptr;

    std::string text(const char *key) const;
};

/* Opens the fake variant and resets its settings and counters. */
FakeOrt fake_ort(const char *variant);

/* Forgets the loaded runtime and configures the next load: the library
 * path, and whatever tweak changes in the settings. */
void use_runtime(const std::string &library, const std::function<void(MODEL_SETTINGS *)> &tweak = nullptr);

/* The real ONNX Runtime library fetched by scripts/setup, "" when absent. */
std::string real_ort_library(void);
#define REQUIRE_REAL_ORT()                                                                          \
    do {                                                                                            \
        if (real_ort_library().empty())                                                             \
            GTEST_SKIP() << "ONNX Runtime is not in .deps; scripts/setup fetches it";               \
    } while (0)

/* tests/data/onnx/<name>. */
std::string onnx_fixture(const std::string &name);

/* Polls pred every millisecond for at most timeout_ms; its last value. */
bool wait_until(const std::function<bool()> &pred, int timeout_ms = 30000);

#endif
