/* The real program's adjustment panel driven from the keyboard and the
 * pointer on the shared Canon RAW: the develop key alt+Up pressed three
 * times in quick succession raises Exposure by one stop as one undo step
 * (the sidecar and the History list say so), a preset named in the
 * panel and saved lands in the per-user presets folder, and what Auto
 * exposure said on the status line goes with its values when the change
 * is undone. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

class ProgramPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* Whether the log holds the line. */
int log_has(const ProgramRun &run, const std::string &line)
{
    return run.err().find(line) != std::string::npos;
}

} // namespace

TEST_F(ProgramPanel, DevelopKeysMakeOneStepAndAPresetIsSavedFromThePanel)
{
    ProgramRun run(VELT_PROGRAM, "panel");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config);
    /* Presets, History and Basic open, Presets first */
    test_write_file(config + "/settings.json", "{\n\t\"velt_settings\": 1,\n\t\"panel_layout\": 2,\n\t\"panel_sections\": 4353,\n"
                                               "\t\"panel_order\": \"presets,history,basic\"\n}\n");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    ASSERT_TRUE(run.wait_log("history list of 1 rows", 120)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* one xdotool call: the three presses reach the program together */
    ASSERT_EQ(display_run({"/usr/bin/xdotool", "key", "--delay", "50", "alt+Up", "alt+Up", "alt+Up"}), 0);
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: sidecar written", 120)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->exposure, 1.0, 0.01);
    delete e;
    EXPECT_TRUE(run.wait_log("history list of 2 rows", 120)) << run.err();
    EXPECT_FALSE(log_has(run, "history list of 3 rows")) << "three presses within a second are one step";

    /* a preset named in the panel and saved */
    std::string field = run.wait_log_prefix("preset name field ", 120);
    std::string button = run.wait_log_prefix("preset save button ", 120);
    ASSERT_NE(field, "") << run.err();
    ASSERT_NE(button, "") << run.err();
    float fx, fy, fw, fh, bx, by, bw, bh;
    ASSERT_EQ(sscanf(field.c_str(), "preset name field %f %f %f %f", &fx, &fy, &fw, &fh), 4) << field;
    ASSERT_EQ(sscanf(button.c_str(), "preset save button %f %f %f %f", &bx, &by, &bw, &bh), 4) << button;
    ASSERT_TRUE(display_move_pointer(g.x + (int)(fx + fw / 2), g.y + (int)(fy + fh / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    for (const char *k : {"S", "k"}) ASSERT_TRUE(display_key(k));
    ASSERT_TRUE(display_move_pointer(g.x + (int)(bx + bw / 2), g.y + (int)(by + bh / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(run.wait_log("preset Sk saved", 120)) << run.err();
    /* the program's XDG_CONFIG_HOME is the home's .config */
    EXPECT_TRUE(std::filesystem::is_regular_file(config + "/presets/Sk.velt-preset"));

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

/* Alt+E in the loupe: Auto exposure sets the exposure and says so on the
 * status line ("Auto exposure: exposure +0.79 EV"); Ctrl+Z puts the
 * exposure back, and the status line no longer claims what was undone. */
TEST_F(ProgramPanel, TheStatusLineDoesNotKeepWhatAnUndoTookBack)
{
    ProgramRun run(VELT_PROGRAM, "auto-undo");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    ASSERT_TRUE(display_focus(window));

    ASSERT_TRUE(display_key("alt+e"));
    const std::string said = run.wait_log_prefix("status line: Auto exposure: exposure ", 120);
    ASSERT_NE(said, "") << run.err();
    const std::string words = said.substr(std::string("status line: ").size());
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: sidecar written", 120)) << run.err();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_GT(std::fabs(e->exposure), 0.005f) << words;
    delete e;

    ASSERT_TRUE(display_key("ctrl+z"));
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: history step 1 of 2", 120)) << run.err();
    /* what the status line shows after the undo: its next line, once it
     * no longer holds the words */
    const std::string after = run.wait_log_match(
        [&](const std::string &m) {
            if (m.rfind("status line:", 0) != 0) return false;
            const std::vector<std::string> log = run.log_messages();
            size_t undone = log.size();
            for (size_t i = 0; i < log.size(); i++)
                if (log[i] == "canon-powershot-s40.crw: history step 1 of 2") undone = i;
            for (size_t i = undone + 1; i < log.size(); i++)
                if (log[i].rfind("status line:", 0) == 0) return true;
            return false;
        },
        120);
    ASSERT_NE(after, "") << "the status line never changed after the undo: " << run.err();
    const std::vector<std::string> log = run.log_messages();
    std::string last;
    for (const std::string &m : log)
        if (m.rfind("status line:", 0) == 0) last = m;
    EXPECT_EQ(last.find(words), std::string::npos) << last;
    EXPECT_EQ(last.find(" EV"), std::string::npos) << last;

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
