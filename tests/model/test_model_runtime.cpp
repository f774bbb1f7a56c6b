/* The model runtime: settings and their ranges, finding and loading the
 * runtime library (the real ONNX Runtime and fake ones), the state texts,
 * the choice of backend and how each backend is added. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/velt_paths.h"
#include "display_test.h"
#include "model/model.h"
#include "platform/platform.h"
#include "q_module.h"
#include "model_test_util.h"
#include "test_support.h"

namespace fs = std::filesystem;

class ModelRuntime : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void TearDown() override
    {
        model_runtime_set_gpu(1);
        _model_runtime_reset();
    }
    /* Runs fn with LD_LIBRARY_PATH as path ("": unset) and the set-up
     * runtime not looked for, so that the search for the usual names finds
     * only what path holds; both put back after. Skipped when the system's
     * own folders hold a runtime. */
    void with_library_path(const std::string &path, const std::function<void()> &fn)
    {
        char found[4096];
        if (Q_MODULE *m = platform_open_library("libonnxruntime.so.1", 0, NULL, NULL, NULL, found, sizeof found)) {
            q_module_close(&m);
            GTEST_SKIP() << "a runtime in the system's folders: " << found;
        }
        const char *had = getenv("LD_LIBRARY_PATH");
        const std::string saved = had ? had : "";
        if (path.empty())
            unsetenv("LD_LIBRARY_PATH");
        else
            setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        _model_runtime_skip_setup(1);
        fn();
        _model_runtime_skip_setup(0);
        if (had)
            setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }
    /* Opens a session of a fake model from memory; its device. */
    std::string open_fake_device()
    {
        static const char model[] = "fake:1:1";
        char error[256];
        MODEL_SESSION *s = model_session_open_memory(model, sizeof model - 1, NULL, error, sizeof error);
        EXPECT_NE(s, nullptr) << error;
        std::string device = model_session_device(s);
        model_session_free(&s);
        return device;
    }
};

TEST_F(ModelRuntime, SettingsAreBroughtIntoRange)
{
    MODEL_SETTINGS d;
    memset(&d, 0x5a, sizeof d);
    model_runtime_settings_defaults(&d);
    EXPECT_EQ(d.log_level, 2);
    EXPECT_EQ(d.device, 0);
    EXPECT_EQ(d.threads, 0);
    EXPECT_EQ(d.optimise, 0);
    EXPECT_STREQ(d.backend, "");
    EXPECT_STREQ(d.library, "");
    model_runtime_settings_defaults(NULL);

    /* What the runtime is given shows the values in force: the
     * environment's log level, and a session's threads and optimisation
     * level (the runtime's own numbering). */
    struct Case {
        int threads, optimise, log_level;
        int want_threads, want_level, want_log;
    } cases[] = {
        {0, 0, 2, 0, 99, 2},  {3, 1, 0, 3, 2, 0},   {-4, 2, 4, 0, 1, 4},
        {1, 3, -1, 1, 0, 2},  {2, 4, 5, 2, 99, 2},  {0, -1, 3, 0, 99, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " " << c.optimise << " " << c.log_level);
        FakeOrt fake = fake_ort("cpu");
        use_runtime(fake.path, [&](MODEL_SETTINGS *s) {
            s->threads = c.threads;
            s->optimise = c.optimise;
            s->log_level = c.log_level;
            s->device = -7;
        });
        ASSERT_EQ(model_runtime_available(), 1);
        EXPECT_EQ(fake.get("env_level"), c.want_log);
        open_fake_device();
        EXPECT_EQ(fake.text("last_options"), "threads=" + std::to_string(c.want_threads) +
                                                 " level=" + std::to_string(c.want_level) + " folder= card=0");
    }
}

TEST_F(ModelRuntime, UnterminatedTextsAreCut)
{
    FakeOrt fake = fake_ort("card");
    MODEL_SETTINGS s;
    model_runtime_settings_defaults(&s);
    memset(s.backend, 'X', sizeof s.backend);
    memset(s.library, 'Y', sizeof s.library);
    _model_runtime_reset();
    model_runtime_configure(&s);
    /* The library is cut to 1023 characters (not absolute, so not used);
     * the backend to 63, which no runtime offers. */
    MODEL_SETTINGS t = s;
    snprintf(t.library, sizeof t.library, "%s", fake.path.c_str());
    model_runtime_configure(&t);
    LogCapture log;
    ASSERT_EQ(model_runtime_available(), 1);
    EXPECT_TRUE(log.has_message("model: " + std::string(63, 'X') + " is not in this runtime, taking the best it has"));
    EXPECT_STREQ(model_runtime_state(), "ONNX Runtime 9.9.9, graphics card through MIGraphX, AMD");

    _model_runtime_reset();
    model_runtime_configure(&s);
    log.clear();
    model_runtime_available();
    EXPECT_TRUE(log.has_message("model: " + std::string(1023, 'Y') + " is not an absolute path, trying the usual names"));
}

TEST_F(ModelRuntime, RealLibraryRunsOnTheProcessorOnly)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    LogCapture log;
    ASSERT_EQ(model_runtime_available(), 1) << model_runtime_state();
    EXPECT_STREQ(model_runtime_version(), "1.31.1");
    /* it has card backends, which do not start here: never "none in it" */
    EXPECT_STREQ(model_runtime_state(),
                 "ONNX Runtime 1.31.1, processor only (its graphics card backends did not start here)");
    const char *names[8];
    EXPECT_EQ(model_runtime_list_backends(names, NULL, 8), 0);
    EXPECT_EQ(model_runtime_gpu_active(), 0);
    /* The library lists CUDA and WebGPU although neither can start on this
     * machine; both were tried and left out. */
    EXPECT_TRUE(log.has_message("model: backend CUDAExecutionProvider"));
    EXPECT_TRUE(log.has_message("model: backend WebGpuExecutionProvider"));
    std::string text = log.text();
    EXPECT_NE(text.find("model: CUDA, NVIDIA cannot be used here: "), std::string::npos);
    EXPECT_NE(text.find("model: WebGPU cannot be used here: "), std::string::npos);
    EXPECT_TRUE(log.has_message(
        "model: ONNX Runtime 1.31.1, processor only (its graphics card backends did not start here)"));
}

namespace {

/* The files the LD_DEBUG=files reports in folder (one a process) say what
 * about, by base name: "dynamically loaded by" for each asked for,
 * "generating link map" for each found and mapped. */
std::set<std::string> reported_files(const std::string &folder, const std::string &what)
{
    std::set<std::string> names;
    for (const std::string &report : test_list_dir(folder)) {
        std::istringstream lines(test_read_file(folder + "/" + report));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("file="), end = line.find(" [", at);
            if (at == std::string::npos || end == std::string::npos) continue;
            if (line.find(what, end) == std::string::npos) continue;
            names.insert(fs::path(line.substr(at + 5, end - at - 5)).filename().string());
        }
    }
    return names;
}

/* One JSON manifest of the Vulkan loader's, naming library. */
bool write_vulkan_manifest(const std::string &path, bool layer, const std::string &library)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string body =
        layer ? "{\"file_format_version\": \"1.0.0\", \"layer\": {\"name\": \"VK_LAYER_VELT_planted\", "
                "\"type\": \"GLOBAL\", \"library_path\": \"" + library + "\", \"api_version\": \"1.3.0\", "
                "\"implementation_version\": \"1\", \"description\": \"planted\", "
                "\"disable_environment\": {\"VELT_NO_PLANTED_LAYER\": \"1\"}}}\n"
              : "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"" + library +
                    "\", \"api_version\": \"1.3.0\"}}\n";
    return test_write_file(path, body);
}

} // namespace

/* The runtime's backend probe starts the Vulkan loader; in the tests it
 * must find no driver and no implicit layer, whatever the machine has
 * installed, or a driver's leftovers end the suites in leak reports. A
 * run of the test above in a child, with a driver and an implicit layer
 * planted where the loader looks, tells by what the dynamic loader
 * mapped. */
TEST_F(ModelRuntime, TheTestsLoadNoGraphicsDriverWithTheRuntime)
{
    REQUIRE_REAL_ORT();
    const std::string data = test_make_dir("vulkan-data"), reports = test_make_dir("vulkan-loads");
    const std::string mark = data + "/loaded.txt";
    const std::string driver = data + "/libvulkan_planted.so", layer = data + "/libVkLayer_planted.so";
    std::error_code ec;
    fs::copy_file(VELT_PLANTED_LIBRARY, driver, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy_file(VELT_PLANTED_LIBRARY, layer, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(write_vulkan_manifest(data + "/vulkan/icd.d/planted.json", false, driver));
    ASSERT_TRUE(write_vulkan_manifest(data + "/vulkan/implicit_layer.d/planted.json", true, layer));
    const char *dirs = getenv("XDG_DATA_DIRS");
    const std::string data_dirs = data + ":" + (dirs && *dirs ? dirs : "/usr/local/share:/usr/share");

    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string out, err;
    const int rc = display_run({"env", "XDG_DATA_DIRS=" + data_dirs, "VELT_PLANTED_MARK=" + mark, "LD_DEBUG=files",
                                "LD_DEBUG_OUTPUT=" + reports + "/ld", exe,
                                "--gtest_filter=ModelRuntime.RealLibraryRunsOnTheProcessorOnly"},
                               &out, &err, 300);
    EXPECT_EQ(rc, 0) << out << err;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;

    ASSERT_TRUE(reported_files(reports, "dynamically loaded by").count("libvulkan.so.1"))
        << "the runtime's probe no longer asks for the Vulkan loader: this test watches nothing";
    const std::set<std::string> mapped = reported_files(reports, "generating link map");
    if (!mapped.count("libvulkan.so.1")) GTEST_SKIP() << "no Vulkan loader on this machine";
    for (const std::string &name : mapped) {
        EXPECT_NE(name.rfind("libvulkan_", 0), 0u) << name << " was loaded";
        EXPECT_NE(name.rfind("libVkLayer_", 0), 0u) << name << " was loaded";
    }
    EXPECT_FALSE(test_exists(mark)) << test_read_file(mark);
}

TEST_F(ModelRuntime, ConfiguredLibraryThatFailsLeavesTheUsualNames)
{
    REQUIRE_REAL_ORT();
    void *probe = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!probe) GTEST_SKIP() << "libonnxruntime.so.1 is not on the library path (the test environment puts it there)";
    dlclose(probe);
    struct Case {
        const char *library;
        const char *message;
    } cases[] = {
        {"/nonexistent/libonnxruntime.so.1", "model: /nonexistent/libonnxruntime.so.1 could not be loaded, trying the usual names"},
        {"fake_ort_card.so", "model: fake_ort_card.so is not an absolute path, trying the usual names"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        use_runtime(c.library);
        LogCapture log;
        EXPECT_EQ(model_runtime_available(), 1);
        EXPECT_TRUE(log.has_message(c.message)) << log.text();
        EXPECT_STREQ(model_runtime_version(), "1.31.1");
    }
}

/* The runtime reads ORT_DISABLE_TELEMETRY as it starts: the load puts it
 * into the environment before that when nothing did (the program sets it
 * at its start), over any other value, and turns the environment's events
 * off as well. */
TEST_F(ModelRuntime, TheRuntimeIsToldNotToReportUsage)
{
    struct Case {
        const char *before; /* the variable's value before the load, NULL unset */
    } cases[] = {{NULL}, {"0"}, {"1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before ? c.before : "unset");
        if (c.before)
            setenv("ORT_DISABLE_TELEMETRY", c.before, 1);
        else
            unsetenv("ORT_DISABLE_TELEMETRY");
        FakeOrt fake = fake_ort("cpu");
        use_runtime(fake.path);
        ASSERT_EQ(model_runtime_available(), 1);
        EXPECT_EQ(fake.get("telemetry_env"), 1) << "the variable was not there as the environment was made";
        EXPECT_EQ(fake.get("telemetry_off"), 1);
        const char *now = getenv("ORT_DISABLE_TELEMETRY");
        EXPECT_STREQ(now ? now : "(unset)", "1");
    }

    /* the program's own call at its start */
    unsetenv("ORT_DISABLE_TELEMETRY");
    EXPECT_EQ(model_runtime_quiet_env(), 0);
    EXPECT_STREQ(getenv("ORT_DISABLE_TELEMETRY"), "1");
    EXPECT_EQ(model_runtime_quiet_env(), 0);
    EXPECT_STREQ(getenv("ORT_DISABLE_TELEMETRY"), "1");
}

TEST_F(ModelRuntime, LibrariesThatCannotServe)
{
    struct Case {
        const char *variant;
        const char *version;
        const char *state;
        int available;
    } cases[] = {
        {"noversion", "unknown", "ONNX Runtime unknown, processor only (no graphics card backend in it)", 1},
        {"old", "1.15.1", "ONNX Runtime 1.15.1 is too old, 1.16 or later is needed", 0},
        {"nobase", "", "the ONNX Runtime found is not usable", 0},
    };
    /* nothing else to be found: the library that cannot serve says why */
    with_library_path("", [&] {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant);
        FakeOrt fake = fake_ort(c.variant);
        use_runtime(fake.path);
        LogCapture log;
        EXPECT_EQ(model_runtime_available(), c.available);
        EXPECT_STREQ(model_runtime_version(), c.version);
        EXPECT_STREQ(model_runtime_state(), c.state);
        if (!c.available) {
            /* Unavailable for the rest of the process: never tried again,
             * and every session request fails with the state. */
            EXPECT_TRUE(log.has_message(std::string("model: ") + c.state));
            log.clear();
            EXPECT_EQ(model_runtime_available(), 0);
            EXPECT_EQ(log.text().find("model:"), std::string::npos) << log.text();
            char error[256];
            EXPECT_EQ(model_session_open_memory("fake:1:1", 8, NULL, error, sizeof error), nullptr);
            EXPECT_STREQ(error, c.state);
            const char *names[4];
            EXPECT_EQ(model_runtime_list_backends(names, NULL, 4), 0);
            EXPECT_EQ(model_runtime_gpu_active(), 0);
        }
    }
    });

    FakeOrt fake = fake_ort("cpu");
    fake.set("env_fails", 1);
    use_runtime(fake.path);
    EXPECT_EQ(model_runtime_available(), 0);
    EXPECT_STREQ(model_runtime_state(), "ONNX Runtime 9.9.9 would not start: the fake environment refuses to start");
}

/* A library that loads but cannot serve (not ONNX Runtime, or one too
 * old) is passed over for the next one the search finds, where it used to
 * end the search with models unavailable: as the settings' runtime file,
 * whose refusal is then told once in words for a notice, and as the first
 * copy of a usual name along LD_LIBRARY_PATH, before the real runtime. */
TEST_F(ModelRuntime, ALibraryThatCannotServeLeavesTheSearchToTheNext)
{
    REQUIRE_REAL_ORT();
    const std::string real_dir = fs::path(real_ort_library()).parent_path().string();
    const std::string dir = test_make_dir("runtime-cannot-serve"), text_file = dir + "/not-a-library.so";
    ASSERT_TRUE(test_write_file(text_file, "not a library"));
    FakeOrt old = fake_ort("old"), nobase = fake_ort("nobase");
    struct Case {
        std::string configured, why;
    } cases[] = {
        {nobase.path, "is not ONNX Runtime"},
        {old.path, "is ONNX Runtime 1.15.1, older than 1.16"},
        {text_file, "could not be loaded"},
    };
    with_library_path(real_dir, [&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.configured);
            use_runtime(c.configured);
            LogCapture log;
            EXPECT_EQ(model_runtime_available(), 1);
            EXPECT_STREQ(model_runtime_version(), "1.31.1");
            EXPECT_TRUE(log.has_message("model: " + c.configured + " " + c.why + ", trying the usual names"))
                << log.text();
            char told[MODEL_REFUSAL_SIZE] = "";
            EXPECT_EQ(model_runtime_file_refusal(told, sizeof told), 1);
            EXPECT_EQ(std::string(told), "settings.json names " + c.configured.substr(0, 60) +
                                             " as the ONNX Runtime file, but it " + c.why +
                                             ". The usual places are searched instead; View > Libraries... sets "
                                             "another.");
            EXPECT_EQ(model_runtime_file_refusal(told, sizeof told), 0) << "told once";
        }
    });

    /* the first folder's copy of the usual name is not a runtime */
    const std::string first = dir + "/first";
    ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(first + "/libonnxruntime.so.1", test_read_file(nobase.path)));
    ASSERT_EQ(chmod((first + "/libonnxruntime.so.1").c_str(), 0644), 0);
    with_library_path(first + ":" + real_dir, [&] {
        use_runtime("");
        LogCapture log;
        EXPECT_EQ(model_runtime_available(), 1);
        EXPECT_STREQ(model_runtime_version(), "1.31.1");
        EXPECT_TRUE(log.has_message("model: ONNX Runtime is loaded from " + real_dir + "/libonnxruntime.so.1"))
            << log.text();
        char told[MODEL_REFUSAL_SIZE];
        EXPECT_EQ(model_runtime_file_refusal(told, sizeof told), 0) << "no file was set";
    });
}

TEST_F(ModelRuntime, BackendsOfferedInOrderOfPreference)
{
    FakeOrt fake = fake_ort("card");
    use_runtime(fake.path);
    ASSERT_EQ(model_runtime_available(), 1);
    const char *names[8] = {}, *labels[8] = {};
    ASSERT_EQ(model_runtime_list_backends(names, labels, 2), 2);
    EXPECT_STREQ(names[0], "MIGraphXExecutionProvider");
    EXPECT_STREQ(labels[0], "MIGraphX, AMD");
    EXPECT_STREQ(names[1], "ROCMExecutionProvider");
    EXPECT_STREQ(labels[1], "ROCm, AMD");
    ASSERT_EQ(model_runtime_list_backends(names, NULL, 8), 5);
    EXPECT_EQ(std::vector<std::string>(names, names + 5),
              (std::vector<std::string>{"MIGraphXExecutionProvider", "ROCMExecutionProvider", "CUDAExecutionProvider",
                                        "DmlExecutionProvider", "WebGpuExecutionProvider"}));
    EXPECT_EQ(model_runtime_list_backends(NULL, labels, 8), 0);
    EXPECT_EQ(model_runtime_list_backends(names, labels, 0), 0);
    EXPECT_STREQ(model_runtime_state(), "ONNX Runtime 9.9.9, graphics card through MIGraphX, AMD");

    EXPECT_EQ(model_runtime_gpu_active(), 1);
    model_runtime_set_gpu(0);
    EXPECT_EQ(model_runtime_gpu_active(), 0);
    EXPECT_EQ(open_fake_device(), "processor");
    model_runtime_set_gpu(1);
    EXPECT_EQ(model_runtime_gpu_active(), 1);
    EXPECT_EQ(open_fake_device(), "MIGraphX, AMD");
}

TEST_F(ModelRuntime, ConfiguredBackendOrTheBestOffered)
{
    struct Case {
        const char *variant;
        const char *backend;
        const char *label;    /* NULL: processor only */
        bool not_offered;     /* the choice is logged as not in this runtime */
    } cases[] = {
        {"cuda", "", "CUDA, NVIDIA", false},
        {"cuda", "WebGpuExecutionProvider", "WebGPU", false},
        {"cuda", "MIGraphXExecutionProvider", "CUDA, NVIDIA", true},
        {"cuda", "TensorrtExecutionProvider", "CUDA, NVIDIA", true},
        {"cuda", "NoSuchExecutionProvider", "CUDA, NVIDIA", true},
        {"card", "DmlExecutionProvider", "DirectML", false},
        {"cpu", "CUDAExecutionProvider", NULL, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.backend);
        FakeOrt fake = fake_ort(c.variant);
        use_runtime(fake.path, [&](MODEL_SETTINGS *s) { snprintf(s->backend, sizeof s->backend, "%s", c.backend); });
        LogCapture log;
        ASSERT_EQ(model_runtime_available(), 1);
        std::string want = c.label ? std::string("ONNX Runtime 9.9.9, graphics card through ") + c.label
                                   : std::string("ONNX Runtime 9.9.9, processor only (no graphics card backend in it)");
        EXPECT_EQ(model_runtime_state(), want);
        EXPECT_EQ(log.has_message(std::string("model: ") + c.backend + " is not in this runtime, taking the best it has"),
                  c.not_offered);
        EXPECT_EQ(model_runtime_gpu_active(), c.label ? 1 : 0);
    }
}

TEST_F(ModelRuntime, ListedBackendsThatCannotBeAddedAreNotOffered)
{
    FakeOrt fake = fake_ort("card");
    fake.set("card_add_fails", 1);
    use_runtime(fake.path);
    LogCapture log;
    ASSERT_EQ(model_runtime_available(), 1);
    EXPECT_STREQ(model_runtime_state(),
                 "ONNX Runtime 9.9.9, processor only (its graphics card backends did not start here)");
    const char *names[8];
    EXPECT_EQ(model_runtime_list_backends(names, NULL, 8), 0);
    EXPECT_TRUE(log.has_message("model: ROCm, AMD cannot be used here: ROCm device 0: no such card in the fake"));
    EXPECT_TRUE(log.has_message("model: DirectML cannot be used here: DML device 0: no such card in the fake"));
    EXPECT_EQ(open_fake_device(), "processor");
}

TEST_F(ModelRuntime, EachBackendIsAddedWithTheDevice)
{
    char compiled[4096];
    ASSERT_EQ(cache_path(compiled, sizeof compiled, "models-compiled"), 0);
    struct Case {
        const char *backend;
        int device;
        std::string added;
        const char *label;
    } cases[] = {
        {"MIGraphXExecutionProvider", 3, std::string("MIGraphX device_id=3 migraphx_model_cache_dir=") + compiled,
         "MIGraphX, AMD"},
        {"ROCMExecutionProvider", 3, "ROCm device 3", "ROCm, AMD"},
        {"ROCMExecutionProvider", -7, "ROCm device 0", "ROCm, AMD"},
        {"CUDAExecutionProvider", 3, "CUDA device_id=3", "CUDA, NVIDIA"},
        {"DmlExecutionProvider", 3, "DML device 3", "DirectML"},
        {"WebGpuExecutionProvider", 3, "WebGPU", "WebGPU"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.backend);
        FakeOrt fake = fake_ort("card");
        use_runtime(fake.path, [&](MODEL_SETTINGS *s) {
            snprintf(s->backend, sizeof s->backend, "%s", c.backend);
            s->device = c.device;
        });
        ASSERT_EQ(model_runtime_available(), 1);
        LogCapture log;
        EXPECT_EQ(open_fake_device(), c.label);
        EXPECT_EQ(fake.text("last_added"), c.added);
        if (c.label == std::string("MIGraphX, AMD")) {
            EXPECT_TRUE(log.has_message(std::string("model: MIGraphX keeps its compiled models in ") + compiled));
        }
    }
}

TEST_F(ModelRuntime, ClearingTheCompiledModels)
{
    char folder[4096];
    ASSERT_EQ(cache_path(folder, sizeof folder, "models-compiled"), 0);
    fs::remove_all(folder);
    ASSERT_EQ(cache_path(folder, sizeof folder, "models-compiled"), 0);
    EXPECT_EQ(model_runtime_clear_compiled(), 0);
    ASSERT_TRUE(test_write_file(std::string(folder) + "/a.mxr", "a"));
    ASSERT_TRUE(test_write_file(std::string(folder) + "/b.mxr", "bb"));
    fs::create_directories(std::string(folder) + "/kept");
    LogCapture log;
    EXPECT_EQ(model_runtime_clear_compiled(), 2);
    EXPECT_TRUE(log.has_message("model: 2 compiled models deleted from " + std::string(folder)));
    EXPECT_EQ(test_list_dir(folder), std::vector<std::string>{"kept"});
}
