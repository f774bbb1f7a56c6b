/* selftest_sheet_run: a contact sheet of every frame the grid shows, made
 * the way the File menu's command makes it, with the file chooser answered
 * in place of the user: the task finishes, the sheet is written and the
 * status line says where. The sheet (a PNG in a new temporary folder) is
 * left for an outside tool to read; its path is printed. UI thread only. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/app_state.h"
#include "app/task.h"
#include "platform/platform.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_shell.h"

/* The newest task of the contact-sheet kind, 0 when there is none. */
static int32_t last_sheet_task(void)
{
    int32_t id = 0;
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) == 0 && info.kind == TASK_SHEET) id = info.id;
    }
    return id;
}

int selftest_sheet_run(APP_STATE *app)
{
    if (!app || !app->gui) {
        printf("sheet-run: FAILED, there is no interface\n");
        fflush(stdout);
        return 1;
    }
    ui_browser_tick(app);
    const int count = ui_browser_count();
    char folder[4096];
    if (count <= 0 || !selftest_temp_folder(folder, sizeof folder, "velt-sheet")) {
        printf("sheet-run: FAILED, no frame in the grid or no temporary folder\n");
        fflush(stdout);
        return 1;
    }
    app->view = 0; /* the grid's chosen frames are what the sheet holds */
    app->relayout = 1;
    ui_browser_choose_alone(app, 0);
    if (count > 1) ui_browser_choose(app, count - 1, 0, 1);
    const std::string sheet = std::string(folder) + "/contact-sheet.png";
    _platform_chooser_answer(1, sheet.c_str());
    ui_shell_start_sheet(app);
    const int32_t task = last_sheet_task();
    int failures = 0;
    if (task == 0) {
        printf("  FAIL: no contact sheet task was started: \"%s\"\n", app->status);
        failures++;
    } else {
        selftest_wait_task(app, task, 240.0, nullptr, 0);
        selftest_pump(app);
    }
    TASK_INFO info;
    const int known = task != 0 && task_info(task, &info) == 0;
    struct stat st;
    const int written = stat(sheet.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    const std::string said = "contact sheet written to " + sheet;
    printf("sheet-run: %d frame(s) chosen; the task is %s; the status line says \"%s\"\n", count,
           known ? task_state_name(info.state) : "gone", app->status);
    if (!known || info.state != TASK_FINISHED || !written) {
        printf("  FAIL: the contact sheet must be written to %s\n", sheet.c_str());
        failures++;
    }
    if (said != app->status) {
        printf("  FAIL: the status line must say \"%s\"\n", said.c_str());
        failures++;
    }
    printf("sheet-run: the sheet is %s\n", sheet.c_str());
    printf("sheet-run: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
