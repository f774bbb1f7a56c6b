/* The shell's build, step by step: each step that fails logs its own
 * text and the build returns -1 without marking the shell built, so the
 * next attempt starts afresh; a build without a context is refused. */
#include "shell_test.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_confirm.h"
#include "ui/ui_crop.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_hdr.h"
#include "ui/ui_models.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_libs.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_export.h"
#include "ui/ui_tasks.h"
#include "ui/ui_stack.h"

namespace {

class ShellBuildFaults : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(false); }
    static void TearDownTestSuite() { stop(); }
};

} // namespace

TEST_F(ShellBuildFaults, EachStepFailsWithItsOwnTextAndLeavesTheShellUnbuilt)
{
    LogCapture log;
    APP_OPTIONS options;
    options_defaults(&options);
    APP_STATE *bare = app_state_new(&options);
    EXPECT_EQ(ui_shell_build(bare), -1);
    EXPECT_TRUE(log.has_message("ui_shell_build called without a GUI context"));
    app_state_free(&bare);

    /* up to the Confirm window, whose build runs once per process: the
     * steps after it are failed by the program's own runs */
    const char *const texts[] = {
        "cannot create the shell windows",
        "cannot create the preview window",
        "cannot create the toolbar menus",
        "cannot create the shell labels",
        "cannot create the about window",
        "cannot create the settings window",
        "cannot create the plugin manager",
        "cannot create the column dividers",
        "cannot create the fold buttons",
        "cannot create the preview's fold button",
        "the task window could not be built",
        "cannot create the shortcuts window",
        "cannot create the paste dialog",
        "cannot create the import dialog",
        "cannot create the compare view",
        "cannot create the panel sections window",
        "cannot create the models window",
        "cannot create the noise reduction preview window",
        "cannot create the HDR merge dialog",
        "cannot create the timelapse dialog",
        "cannot create the image stack dialog",
        "cannot create the libraries window",
        "cannot create the file metadata window",
        "cannot create the culling window",
        "cannot create the grid's menu",
        "cannot create the confirmation window",
        "cannot create the colour picker",
    };
    for (int step = 1; step <= (int)(sizeof texts / sizeof texts[0]); step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        log.clear();
        ui_shell_fail_step(step);
        /* the screens refuse a second build, as in one run of the program */
        forget_screens();
        EXPECT_EQ(ui_shell_build(app), -1);
        EXPECT_TRUE(log.has_message(texts[step - 1])) << log.text();
        /* nothing is marked built: every id getter still says -1 */
        EXPECT_EQ(ui_shell_window_id(1), -1);
        EXPECT_EQ(ui_shell_column_rect(0, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(ui_shell_tasks_button(), -1);
        /* the Confirm window is built only when its own step is reached */
        EXPECT_EQ(ui_confirm_window() >= 0, step > 26);
    }
    ui_shell_fail_step(0);
}
