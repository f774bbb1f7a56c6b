/* ONNX Runtime is loaded from where it was put, never from the working
 * folder: the real program is started from a folder holding a library
 * under the runtime's name (which notes when it is loaded), and under the
 * same name in a folder "rel" of it, with LD_LIBRARY_PATH
 * ":rel:<the real library's folder>" (an empty entry, that is the working
 * folder, and a relative one first). The runtime scripts/setup put beside
 * the build is kept out of its reach (VELT_TEST_NO_SETUP_RUNTIME), as it is
 * for a program installed elsewhere, so the usual names are looked up.
 * Opening View > Models... loads the runtime: the real one runs and the
 * planted one never does. Started with no library path at all, straight
 * from its build folder, the program finds the library scripts/setup
 * installed, past a runtime file of the settings that is no runtime. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramRuntimeLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!test_exists(VELT_ORT_LIBRARY)) GTEST_SKIP() << "no ONNX Runtime at " VELT_ORT_LIBRARY;
    }
};

std::string real(const std::string &path)
{
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

/* Starts the run on nothing, opens View > Models... (the tenth entry of
 * the View menu, by the keys) and waits for the runtime's word in the log:
 * the path it was loaded from, "" when none came. */
std::string runtime_loaded_from(ProgramRun &run)
{
    if (!run.start({"--accel=cpu", "--log-level=7"})) return "";
    const unsigned long window = run.wait_window();
    EXPECT_NE(window, 0ul) << run.err();
    /* the menu bar takes the pointer once it was laid out and drawn */
    if (!window || !run.wait_log("gui display size 1280x800", 120) || run.wait_log_prefix("first frame ", 120).empty())
        return "";
    DisplayGeometry g;
    if (!display_geometry(window, &g) || !display_focus(window) || !display_move_pointer(g.x + 100, g.y + 15) ||
        !display_move_pointer(g.x + 117, g.y + 15) || !display_button(1, true) || !display_button(1, false) ||
        !display_key("Home"))
        return "";
    for (int i = 0; i < 9; i++)
        if (!display_key("Down")) return "";
    if (!display_key("Return")) return "";
    /* the load's last word, whatever it found */
    const std::string state = run.wait_log_match(
        [](const std::string &m) {
            return m.rfind("model: ONNX Runtime 1", 0) == 0 || m == "model: the ONNX Runtime found is not usable" ||
                   m == "model: no ONNX Runtime on this machine, models are unavailable";
        },
        180);
    const std::string loaded = "model: ONNX Runtime is loaded from ";
    std::string from;
    for (const std::string &m : run.log_messages())
        if (m.rfind(loaded, 0) == 0) from = m.substr(loaded.size());
    EXPECT_EQ(state,
              "model: ONNX Runtime 1.31.1, processor only (its graphics card backends did not start here)")
        << run.err();
    EXPECT_TRUE(display_focus(window));
    EXPECT_TRUE(display_key("Escape"));
    EXPECT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    return from;
}

} // namespace

TEST_F(ProgramRuntimeLibrary, APlantedRuntimeInTheWorkingFolderIsNeverLoaded)
{
    ProgramRun run(VELT_PROGRAM, "planted-runtime");
    const std::string work = run.home() + "/work", mark = run.home() + "/runtime-loaded";
    std::filesystem::create_directories(work + "/rel");
    for (const std::string &to : {work + "/libonnxruntime.so.1", work + "/rel/libonnxruntime.so.1"}) {
        std::error_code ec;
        std::filesystem::copy_file(VELT_PLANTED_LIBRARY, to, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    const std::string folder = std::filesystem::path(VELT_ORT_LIBRARY).parent_path().string();
    run.set_working_folder(work);
    run.set_env("VELT_TEST_NO_SETUP_RUNTIME", "1");
    run.set_env("VELT_PLANTED_MARK", mark);
    run.set_env("LD_LIBRARY_PATH", ":rel:" + folder);

    const std::string from = runtime_loaded_from(run);
    EXPECT_EQ(real(from), real(VELT_ORT_LIBRARY)) << from << "\n" << run.err();
    EXPECT_FALSE(test_exists(mark)) << "the planted library was loaded";
}

/* The runtime file settings.json names is a library only its owner may
 * change, but not ONNX Runtime: the load passes it over for the usual
 * places and says so in a notice, where it used to take it, find no
 * runtime in it and say so only in the log. */
TEST_F(ProgramRuntimeLibrary, WithoutALibraryPathTheProgramFindsTheRuntimeSetUpInstalled)
{
    ProgramRun run(VELT_PROGRAM, "runtime-set-up");
    run.unset_env("LD_LIBRARY_PATH");
    const std::string config = run.home() + "/.config/veltrano", wrong = run.home() + "/x/libwrong.so";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(run.home() + "/x");
    ASSERT_TRUE(test_write_file(wrong, test_read_file(VELT_PLANTED_LIBRARY)));
    ASSERT_EQ(chmod(wrong.c_str(), 0644), 0);
    ASSERT_TRUE(test_write_file(config + "/settings.json", "{\n\t\"velt_settings\": 1,\n\t\"libraries\": "
                                                           "{\"models_library\": \"" + wrong + "\"}\n}\n"));
    const std::string from = runtime_loaded_from(run);
    EXPECT_EQ(real(from), real(VELT_ORT_LIBRARY)) << from << "\n" << run.err();
    EXPECT_FALSE(run.wait_log("model: no ONNX Runtime on this machine, models are unavailable", 1));
    const std::string told = "told: The runtime file was not loaded; settings.json names " + wrong.substr(0, 60) +
                             " as the ONNX Runtime file, but it is not ONNX Runtime. The usual places are searched "
                             "instead; View > Libraries... sets another.";
    EXPECT_TRUE(run.wait_log(told, 1)) << told << "\n" << run.err();
}

/* A runtime file in settings.json that cannot be loaded (a bare name, which
 * the loader would look up in the working folder too) is not loaded, and
 * the start says so in a notice on the screen, not only in the log; so it
 * does of the curl program and the DNG converter settings.json names when
 * others than their owner may change them (a script of mode 0777 and one
 * of 0775, found on PATH), which are not taken: the default ones are. */
TEST_F(ProgramRuntimeLibrary, ARefusedRuntimeFileOrProgramOfTheSettingsIsToldOnScreen)
{
    ProgramRun run(VELT_PROGRAM, "refused-runtime-file");
    const std::string config = run.home() + "/.config/veltrano", bin = run.home() + "/bin";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(bin);
    const struct {
        const char *name;
        mode_t mode;
    } scripts[] = {{"curl-ww", 0777}, {"conv-gw", 0775}};
    for (const auto &p : scripts) {
        const std::string path = bin + "/" + p.name;
        ASSERT_TRUE(test_write_file(path, "#!/bin/sh\nexit 0\n"));
        ASSERT_EQ(chmod(path.c_str(), p.mode), 0);
    }
    run.set_env("PATH", bin + ":/usr/bin:/bin");
    ASSERT_TRUE(test_write_file(config + "/settings.json",
                                "{\n\t\"velt_settings\": 1,\n\t\"dng_converter\": \"conv-gw\",\n\t\"libraries\": "
                                "{\"models_library\": \"libonnxruntime.so.1\", \"curl_program\": \"curl-ww\"}\n}\n"));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7"}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    const std::string others = "may be changed by others than its owner, and would run as this program";
    for (const std::string &told :
         {std::string("told: The runtime file was not loaded; settings.json names libonnxruntime.so.1 as the ONNX Runtime file, "
          "but it is not a full path, beginning with /. It is not loaded; View > Libraries... sets another."),
          "told: The curl program was not run; settings.json names curl-ww as the curl program, but it " + others +
              ". It is not run; View > Libraries... sets another.",
          "told: The DNG converter was not run; settings.json names conv-gw as the DNG converter, but it " + others +
              ". It is not run; View > Settings... sets another."})
        EXPECT_TRUE(run.wait_log(told, 120)) << told << "\n" << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 120)) << run.err();
    EXPECT_TRUE(display_focus(window));
    EXPECT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
