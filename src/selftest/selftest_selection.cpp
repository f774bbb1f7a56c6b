/* selftest_selection: the browser's rules of choosing on the folder the
 * program opened. What an export takes with and without a selection;
 * plain and Ctrl clicks on the grid's cells (and that a click loads the
 * photograph); the run rules of Ctrl and Shift choices; the sixteen
 * keyboard rules of the selection keys. UI thread, after start-up; it
 * leaves the grid with nothing chosen and the cursor on the first frame. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

// Drives the browser by direct calls, simulated mouse presses and simulated keys, and after a step
// compares the chosen count, the paths an export would take or the cursor with what the rules
// demand. The steps share one browser state, so their order matters: many start from the selection
// or cursor the step before left. Failures are printed and counted as they occur, and a folder or
// grid too small for the next rule ends the run early with the count so far. The batch and folder
// sub-tests open folders of their own, so they come after everything that reads the entries of
// this one.
#define MAX_PATHS 64

/* "1" or "0" for entries 0 to 5. */
static std::string chosen_text(void)
{
    // Entry 0 is the leftmost character: with 0, 1, 2 and 4 chosen the text is 111010. It asks for
    // six entries without looking at the folder's size, so the caller first makes sure there are
    // six.
    std::string p;
    for (int i = 0; i < 6; i++) p += ui_browser_is_chosen(i) ? '1' : '0';
    return p;
}

/* A press and release of button 1 at the centre of the entry's cell
 * (choose_only: a Ctrl choice through ui_browser_choose instead): 0 when
 * the cell is not in the grid's visible area. */
static int click_frame(APP_STATE *app, int entry, int ctrl)
{
    // A Ctrl choice goes to the browser by entry number, so it needs no cell on screen, and the
    // answer is whatever ui_browser_choose gives.
    if (ctrl) return ui_browser_choose(app, entry, 1, 0);
    float x, y;
    if (!ui_browser_cell_centre(entry, &x, &y)) return 0;
    // Faked before the press and changed again only after the release, so both halves of the click
    // see the same modifiers, whatever keys are held on the real keyboard.
    _ui_browser_fake_modifiers(0);
    selftest_press(app, x, y);
    selftest_release(app, x, y);
    _ui_browser_fake_modifiers(-1);
    return 1;
}

// For messages only: "/a/b.jpg" gives "b.jpg", a path without a slash comes back whole and NULL
// gives an empty text. The result can point into the argument, so it lives no longer than the path
// does.
static const char *base_name(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : NULL;
    return slash ? slash + 1 : path ? path : "";
}

// The layout runs before the drawing, so that the cell centres click_frame asks for next match
// what was drawn.
static void redraw(APP_STATE *app)
{
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    draw_frame(app);
}

// Gives 1 so that a caller can print and count in one statement.
static int fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    return 1;
}

// Folds the count into 0 or 1, so three failures still return 1.
static int finish(int failed)
{
    printf("selection: %s\n", failed ? "FAILED" : "ok");
    return failed != 0;
}

// Returns 1 when a check failed, else 0; a folder with fewer than two frames also gives 0. An
// early finish leaves out the three sub-tests at the end as well.
int selftest_selection(APP_STATE *app)
{
    const size_t frames = (size_t)ui_browser_count();
    if (frames < 2) {
        printf("selection: SKIP, the folder has %zu frames and the rule needs two\n", frames);
        return 0;
    }
    int failed = 0;
    const char *paths[MAX_PATHS];
    // Both path counts are capped by the same room, so they stay comparable in a large folder:
    // with 100 frames each can be 64 at most.
    const size_t room = frames < MAX_PATHS ? frames : MAX_PATHS;
    /* 2: the export rule */
    ui_browser_choose_all(app, 0);
    size_t taken = (size_t)ui_browser_chosen_paths(app, paths, (int)room);
    const size_t shown = (size_t)ui_browser_list_paths(paths, (int)room);
    printf("selection: nothing selected, an export takes %zu of %zu\n", taken, shown);
    // Two things must hold together: nothing is chosen, and the export still gets as many paths as
    // the list shows.
    if (taken != shown || ui_browser_chosen_count() != 0)
        failed += fail("with no selection an export must take everything shown");
    ui_browser_choose_all(app, 1);
    taken = (size_t)ui_browser_chosen_paths(app, paths, (int)room);
    printf("selection: all selected, an export takes %zu of %zu\n", taken, shown);
    // The chosen count is held against the whole folder and not against the room, so a folder of
    // 100 must report 100 here even though only 64 paths fit.
    if (taken != shown || ui_browser_chosen_count() != ui_browser_count())
        failed += fail("selecting everything must select everything");
    ui_browser_choose_all(app, 0);
    taken = (size_t)ui_browser_chosen_paths(app, paths, (int)room);
    printf("selection: none selected, an export takes %zu of %zu\n", taken, shown);
    if (taken != shown || ui_browser_chosen_count() != 0)
        failed += fail("clearing a selection must fall back to the filter");
    // Checked before any click, since the later check that the panel appears proves something only
    // if it was hidden until then.
    if (ui_adjust_is_shown() && !ui_develop_is_open()) failed += fail("the adjustment panel is showing with nothing open");

    /* 3: a plain click loads the photograph */
    app->settings.fold_thumbs = 0;
    // The thumbnails were unfolded just above; the layout has to run after that or the cells may
    // have no place to click.
    redraw(app);
    if (!click_frame(app, 0, 0)) {
        printf("selection: SKIP, no cell is on screen to click\n");
        return finish(failed);
    }
    printf("selection: a plain click leaves %d selected\n", ui_browser_chosen_count());
    if (ui_browser_chosen_count() != 0) failed += fail("a plain click must not select anything");
    // Cleared after the click and before the tick, so a flag found set further down was raised
    // while the photograph was being opened.
    app->relayout = 0;
    ui_browser_tick(app);
    selftest_wait_develop(app);
    const char *open = ui_develop_is_open() ? ui_develop_path() : NULL;
    const std::string first = ui_browser_item_path(0);
    // The NULL test has to come first, because comparing a std::string with a null pointer is
    // undefined.
    if (!open || first != open) {
        char text[1200];
        snprintf(text, sizeof text, "a click must load that photograph, got %s", open ? open : "nothing");
        failed += fail(text);
    } else {
        printf("selection: the click loaded %s\n", base_name(open));
    }
    if (!app->relayout) failed += fail("opening a photograph must ask for a relayout");
    // The request for a relayout is read before this call, and the panel is asked about after it.
    ui_shell_layout(app);
    if (ui_adjust_is_shown())
        printf("selection: the controls appeared with it\n");
    else
        failed += fail("the adjustment panel must appear once a photograph is open");
    redraw(app);
    // Looks for the first entry whose path differs from the open one, since entries can share a
    // file and clicking such a one would prove nothing. If 0 and 1 share a path, entry 2 is
    // clicked. One click is enough, and a cell off screen ends the search without a failure.
    for (int i = 1; i < (int)frames; i++) {
        const char *p = ui_browser_item_path(i);
        if (!p || (ui_develop_path() && strcmp(p, ui_develop_path()) == 0)) continue;
        if (!click_frame(app, i, 0)) break;
        ui_browser_tick(app);
        selftest_wait_develop(app);
        if (!ui_develop_path() || strcmp(ui_develop_path(), p) != 0)
            failed += fail("a click with a photograph open must load the new one");
        else
            printf("selection: a click with one open loaded %s\n", base_name(p));
        break;
    }

    /* 4: visible cells */
    ui_browser_choose_all(app, 0);
    redraw(app);
    // Filled in rising entry order and stopped at eight, so visible[0] is the lowest entry on
    // screen.
    int visible[8], nvisible = 0;
    for (int i = 0; i < (int)frames && nvisible < 8; i++)
        if (ui_browser_cell_centre(i, NULL, NULL)) visible[nvisible++] = i;
    printf("selection: %d of %zu cells are on screen\n", nvisible, frames);
    if (nvisible < 2) {
        printf("selection: SKIP, a partial selection needs two visible cells\n");
        return finish(failed);
    }
    /* 5: a click and a Ctrl click */
    const int h = visible[0];
    // Prefers a second cell with another path than the first, because the check below tells the
    // two frames apart by path. When the visible cells all share one path, the next cell has to
    // do.
    int l = visible[1];
    for (int k = 1; k < nvisible; k++)
        if (strcmp(ui_browser_item_path(visible[k]), ui_browser_item_path(h)) != 0) {
            l = visible[k];
            break;
        }
    if (click_frame(app, h, 0) && click_frame(app, l, 1)) {
        taken = (size_t)ui_browser_chosen_paths(app, paths, (int)room);
        printf("selection: a click then a control click, an export takes %zu of %zu\n", taken, shown);
        // The plain click chose nothing, yet the count must be 2: the Ctrl choice brings in the
        // frame that was current along with its own. The paths are then expected as h before l,
        // which is both the click order and the list order, as h is the lower entry.
        if (ui_browser_chosen_count() != 2 || taken != 2) {
            failed += fail("a control click must add to the frame that was current");
        } else if (strcmp(paths[0], ui_browser_item_path(h)) == 0 && strcmp(paths[1], ui_browser_item_path(l)) == 0) {
            printf("selection: and they are %s and %s\n", base_name(paths[0]), base_name(paths[1]));
        } else {
            char text[600];
            snprintf(text, sizeof text, "an export must take the frames that were clicked, got %s and %s",
                     base_name(paths[0]), base_name(paths[1]));
            failed += fail(text);
        }
        // Two are still chosen, so an answer of 1 can only come from the limit passed in.
        taken = (size_t)ui_browser_chosen_paths(app, paths, 1);
        printf("selection: with room for one, an export takes %zu\n", taken);
        if (taken != 1) failed += fail("the answer must be bounded by the room offered");
        redraw(app);
        // The same frame chosen with Ctrl again goes out, leaving l alone: 2 becomes 1.
        click_frame(app, h, 1);
        taken = (size_t)ui_browser_chosen_paths(app, paths, (int)room);
        printf("selection: one taken back out, an export takes %zu of %zu\n", taken, shown);
        if (ui_browser_chosen_count() != 1 || taken != 1) failed += fail("a second control click must deselect");
        redraw(app);
        // Clicks the one frame still selected, so a plain click must clear even its own cell's
        // choice: 1 becomes 0 and the export falls back to everything shown.
        click_frame(app, l, 0);
        taken = (size_t)ui_browser_chosen_paths(app, paths, (int)room);
        printf("selection: a plain click over a selection leaves %d selected\n", ui_browser_chosen_count());
        if (ui_browser_chosen_count() != 0 || taken != shown)
            failed += fail("a plain click must drop the selection and go back to the filter");
    }

    /* 6: the run rules and the keyboard rules */
    if (frames <= 3) {
        printf("selection: SKIP the run rule, the folder has %zu frames and it needs four\n", frames);
        printf("selection: SKIP the keyboard rule, the folder has %zu frames and it needs six\n", frames);
        return finish(failed);
    }
    // Each row goes on from the selection the row before it left, so rows cannot be moved or
    // dropped alone. Traced: a click on 0 chooses nothing, Shift on 2 gives 0 to 2, Ctrl on 2
    // leaves 0 and 1, Ctrl+Shift on 3 fills up to 0 to 3, and the click on 1 empties it. The
    // highest entry is 3, hence the need for four frames.
    static const struct {
        int entry, ctrl, shift;
        int chosen;
        const char *text;
    } RUNS[] = {
        {0, 0, 0, 0, "a plain click selects nothing"},
        {2, 0, 1, 3, "shift takes the run from the cursor"},
        {2, 1, 0, 2, "control takes one back out"},
        {3, 1, 1, 4, "control and shift add a run to what is there"},
        {1, 0, 0, 0, "a plain click drops the lot"},
    };
    ui_browser_choose_all(app, 0);
    for (const auto &r : RUNS) {
        ui_browser_choose(app, r.entry, r.ctrl, r.shift);
        const int n = ui_browser_chosen_count();
        printf("selection: %s, %d selected\n", r.text, n);
        if (n != r.chosen) {
            printf("  FAIL: expected %d\n", r.chosen);
            failed++;
        }
    }
    if (frames < 6) {
        printf("selection: SKIP the keyboard rule, the folder has %zu frames and it needs six\n", frames);
        return finish(failed);
    }
    const unsigned S = ALLEGRO_KEYMOD_SHIFT, C = ALLEGRO_KEYMOD_CTRL;
    // Also cumulative: pattern and cursor are the state after the key, starting from the row
    // above. The fourth Ctrl key with Shift shows the idea best: the run starts at 4, reaches 5
    // (111011), shrinks to 4 (111010), then turns to 3 (111110), while 0 to 2 stay chosen
    // underneath.
    static const struct {
        int key;
        unsigned mods;
        const char *pattern;
        int cursor;
        const char *text;
    } KEYS[] = {
        {ALLEGRO_KEY_HOME, 0, "000000", 0, "Home moves to the first frame and selects nothing"},
        {ALLEGRO_KEY_RIGHT, S, "110000", 1, "Shift+Right takes a run"},
        {ALLEGRO_KEY_RIGHT, S, "111000", 2, "and a second one makes it longer"},
        {ALLEGRO_KEY_RIGHT, S, "111100", 3, "and a third"},
        {ALLEGRO_KEY_LEFT, S, "111000", 2, "Shift+Left shrinks it toward the anchor"},
        {ALLEGRO_KEY_RIGHT, C, "111000", 3, "Ctrl+Right moves and leaves the selection"},
        {ALLEGRO_KEY_RIGHT, C, "111000", 4, "and again"},
        {ALLEGRO_KEY_SPACE, C, "111010", 4, "Ctrl+Space adds that frame alone"},
        {ALLEGRO_KEY_SPACE, C, "111000", 4, "a second Ctrl+Space takes it out"},
        {ALLEGRO_KEY_SPACE, C, "111010", 4, "and a third puts it back"},
        {ALLEGRO_KEY_RIGHT, C | S, "111011", 5, "Ctrl+Shift+Right adds a run from there"},
        {ALLEGRO_KEY_LEFT, C | S, "111010", 4, "Ctrl+Shift+Left takes the run back to where it began"},
        {ALLEGRO_KEY_LEFT, C | S, "111110", 3, "and past it, keeping what was there"},
        {ALLEGRO_KEY_SPACE, 0, "000100", 3, "Space selects that frame alone"},
        {ALLEGRO_KEY_RIGHT, C, "000100", 4, "and Ctrl+Right leaves it selected"},
        {ALLEGRO_KEY_RIGHT, 0, "000000", 5, "a plain Right drops the selection"},
    };
    ui_browser_choose_all(app, 0);
    app->view = 0;
    q_gui_set_focus(app->gui, -1);
    for (const auto &k : KEYS) {
        selftest_key_mods(app, k.key, (int)k.mods);
        // Stays -1 if the browser gives no cursor, which no row expects, so the row then fails.
        int at = -1;
        ui_browser_cursor_entry(&at, NULL);
        const std::string pattern = chosen_text();
        printf("selection: %s, %s with the cursor on %d\n", k.text, pattern.c_str(), at);
        if (pattern != k.pattern || at != k.cursor) {
            printf("  FAIL: expected %s with the cursor on %d\n", k.pattern, k.cursor);
            failed++;
        }
    }
    // The last key left the cursor on 5 with nothing chosen, so the run goes from 5 back to 1.
    ui_browser_choose(app, 1, 0, 1);
    std::string pattern = chosen_text();
    printf("selection: a Shift click on 1 after the keys, %s\n", pattern.c_str());
    if (pattern != "011111") failed += fail("expected 011111, the run from the keyboard's anchor");
    // The anchor must still be 5, not the 1 just clicked: from 1 the run would read 011110. The
    // old run must also go, or 011111 would remain.
    ui_browser_choose(app, 4, 0, 1);
    pattern = chosen_text();
    printf("selection: a second Shift click on 4, %s\n", pattern.c_str());
    if (pattern != "000011") failed += fail("expected 000011, the run redrawn from the same anchor");
    // Puts the cursor back on the first frame and clears the choice before the sub-tests, which
    // work on the state they are handed.
    selftest_key_home(app);
    ui_browser_choose_all(app, 0);
    redraw(app);
    failed += selftest_selection_menu(app);
    failed += selftest_selection_batch(app);
    failed += selftest_selection_folders(app);
    return finish(failed);
}
