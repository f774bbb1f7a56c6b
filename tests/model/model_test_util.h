/* Helpers of the model tests: choosing the runtime library for a test,
 * steering the fake runtimes, the real runtime's file, the ONNX fixtures
 * and bounded waits. */
#ifndef MODEL_TEST_UTIL_H
#define MODEL_TEST_UTIL_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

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

/* Makes a catalogue of stand-ins for published models: each (id,
 * fixture) pair keeps the real row's id, title and kind, and the fixture
 * of tests/data/onnx is copied into the cache folder "models" under the
 * real row's file name, with its own size and digest and no data file or
 * archive. In force until _model_store_set_catalogue(NULL, 0). Needs
 * Allegro initialised (the cache folder). */
void use_fixture_models(const std::vector<std::pair<std::string, std::string>> &models);

/* Polls pred every millisecond for at most timeout_ms; its last value. */
bool wait_until(const std::function<bool()> &pred, int timeout_ms = 5000);

#endif
