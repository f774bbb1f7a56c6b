/* selftest_help: every page of the Help window has something in it, and
 * the keys page is built from the bindings as they stand: one table per
 * scope under its "## " heading, each row two cells, every action listed.
 * Shows each page in turn with a frame drawn, then hides the window. UI
 * thread, after start-up; returns 0 or 1. */
#include <cstdio>
#include <cstring>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "selftest/selftest.h"
#include "ui/ui_help.h"
#include "ui/ui_shell.h"

#define TABLE_HEAD "\n\n| Action | Keys |\n|---|---|\n" /* what follows a group's heading */

namespace {

void redraw(APP_STATE *app)
{
    if (!app) return;
    if (app->relayout) ui_shell_layout(app);
    if (app->display) draw_frame(app);
}

/* Reads the keys page from its first group: the number of failed checks,
 * with the groups and rows (less one heading row a group) in *groups and
 * *rows. */
int check_tables(const char *text, int *groups, int *rows)
{
    int failures = 0;
    *groups = *rows = 0;
    const char *at = strstr(text, "\n## ");
    for (const char *line = at ? at + 1 : nullptr; line && *line;) {
        const char *end = strchr(line, '\n');
        const size_t n = end ? (size_t)(end - line) : strlen(line);
        if (n >= 3 && strncmp(line, "## ", 3) == 0) {
            ++*groups;
            if (!end || strncmp(end, TABLE_HEAD, strlen(TABLE_HEAD)) != 0) {
                printf("  FAIL: group %d of the key page is not a table\n", *groups);
                failures++;
            }
        } else if (n > 0 && !(n == 9 && strncmp(line, "|---|---|", 9) == 0)) {
            int bars = 0;
            for (size_t i = 0; i < n; i++) bars += line[i] == '|';
            ++*rows;
            if (line[0] != '|' || line[n - 1] != '|' || bars != 3) {
                printf("  FAIL: a key page row is not two cells: %.*s\n", (int)n, line);
                failures++;
            }
        }
        line = end ? end + 1 : nullptr;
    }
    *rows -= *groups;
    return failures;
}

} // namespace

int selftest_help(APP_STATE *app)
{
    const int count = ui_help_page_count();
    printf("help: %d topic(s)\n", count);
    if (count < 5) {
        printf("  FAIL: the documentation did not get built in\n");
        printf("help: FAILED\n");
        return 1;
    }
    int failures = 0;
    ui_help_show(app);
    for (int m = 0; m < count; m++) {
        if (!ui_help_select_page(app, m)) {
            printf("  FAIL: topic %d could not be shown\n", m);
            failures++;
            continue;
        }
        redraw(app);
        const char *title = ui_help_page_title(m);
        const char *shown = title && title[0] ? title : "?";
        const size_t length = ui_help_text_length(app);
        printf("  %-30s %6zu characters\n", shown, length);
        if (!title || !title[0]) {
            printf("  FAIL: topic %d has no title\n", m);
            failures++;
        }
        if (length < 200) {
            printf("  FAIL: %s has almost nothing in it\n", shown);
            failures++;
        }
    }
    const char *keys = ui_help_select_page(app, count - 1) ? ui_help_text(app) : nullptr;
    if (!keys || !keys[0]) {
        printf("  FAIL: the key page must list the bindings as they stand\n");
        failures++;
    } else {
        if (strstr(keys, "Ctrl+E")) {
            printf("help: the key page is built from the bindings\n");
        } else {
            printf("  FAIL: the key page must list the bindings as they stand\n");
            failures++;
        }
        int groups, rows;
        int bad = check_tables(keys, &groups, &rows);
        if (groups < 2 || rows < 96) {
            printf("  FAIL: the key page has %d table(s) and %d row(s), want every action\n", groups, rows);
            bad++;
        }
        if (!bad) printf("help: the key page is %d table(s), %d row(s)\n", groups, rows);
        failures += bad;
    }
    ui_help_hide(app);
    redraw(app);
    printf("help: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
