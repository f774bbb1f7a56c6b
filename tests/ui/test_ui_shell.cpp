/* The router before the build, the column widths over
 * every fold combination and the divider drags, the pointer for each hit
 * of the loupe, and the colour schemes: their table, the sorted list, the
 * view grey and a scheme pushed into a GUI context (headless: no display;
 * the built shell is tested on a display in tests/shell). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"
#include "ui/ui_theme.h"

namespace {

// Builds the event by hand and passes through no queue. The fields not set here, such as the typed
// character and the display, stay zero, so a handler has only the key code and the modifiers to go
// by.
ALLEGRO_EVENT key_char(int key, unsigned int mods)
{
    ALLEGRO_EVENT e = {};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = mods;
    return e;
}

// Turns Allegro's float components into 0 to 255 so that colours can be compared exactly.
// Fractions are cut off: an alpha of 0.95 gives 242 (from 242.25) and 0.9 gives 229 (from 229.5).
// The result holds ints, so a failure prints numbers and not characters.
std::array<int, 4> bytes(ALLEGRO_COLOR c)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    return {r, g, b, a};
}

class Shell : public ::testing::Test {
protected:
    // Allegro is started once for the whole suite. The font addon has to be up before the last
    // test creates its built-in font.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
    }
    // Each test gets a new state made from the default options, so shortcuts, view and running
    // flag do not carry over from one test to the next.
    void SetUp() override
    {
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override { app_state_free(&app); }
    APP_STATE *app = nullptr;
};

} // namespace

TEST_F(Shell, BeforeTheBuildTheRouterTakesNothingAndQuittingIsAtOnce)
{
    const unsigned C = ALLEGRO_KEYMOD_CTRL;
    const int keys[][2] = {{ALLEGRO_KEY_Q, (int)C}, {ALLEGRO_KEY_ESCAPE, 0}, {ALLEGRO_KEY_G, 0}, {ALLEGRO_KEY_3, 0}};
    for (const auto &k : keys) {
        // Set again for each key, so that a key which changed the view would be noticed even if
        // the key before it had done so too.
        app->view = 1;
        ALLEGRO_EVENT e = key_char(k[0], (unsigned)k[1]);
        EXPECT_EQ(ui_shell_handle_event(app, &e), 0) << k[0];
        EXPECT_EQ(app->running, 1);
        EXPECT_EQ(app->view, 1);
    }
    // A null event is answered like a key that is not taken.
    EXPECT_EQ(ui_shell_handle_event(app, nullptr), 0);
    // The capture has to exist before the request, or the message would be logged with nobody
    // listening.
    LogCapture log;
    ui_shell_request_quit(app);
    EXPECT_EQ(app->running, 0);
    EXPECT_TRUE(log.has_message("quit: asked")) << log.text();
}

/* The quit question's lines over a task list and the open edit whose
 * sidecar could not be written: what runs is named in its order,
 * finished, stopped and cache tasks are not, the unwritten photographs of
 * exports and contact sheets are counted, and an edit the sidecar does
 * not hold is told with its cause instead of every edit being written. */
TEST_F(Shell, TheQuitQuestionNamesWhatQuittingWouldCancelOrLose)
{
    // Sets the four fields the cases vary; everything else in the task stays zero.
    auto task = [](int kind, int state, int total, int done) {
        TASK_INFO t = {};
        t.kind = kind;
        t.state = state;
        t.total = total;
        t.done = done;
        return t;
    };
    // Both describe the same photograph. They differ in the cause and in the kept flag, which
    // decides how the sentence ends: with 0 the edit is lost if the second try fails, with 1 a
    // copy is in the recovery folder.
    DEVELOP_UNWRITTEN full = {}, kept = {};
    snprintf(full.name, sizeof full.name, "IMG_0412.CR2");
    snprintf(full.cause, sizeof full.cause, "the disk is full");
    kept = full;
    snprintf(kept.cause, sizeof kept.cause, "permission denied");
    kept.kept = 1;
    // Shared by three cases: it is the whole second line when no task would be cancelled, and
    // follows the sentence about the tasks, after a space, when one would.
    const std::string lost = "The last edit of IMG_0412.CR2 could not be written: the disk is full. Quitting tries "
                             "once more; if that fails too, the edit is lost.";
    // The expected return value, running, is 1 when quitting would cancel a task and stays 0 for
    // an unwritten edit alone. Photographs left are total minus done, summed over exports and
    // sheets: (10 - 3) + (4 - 0) = 11 in the case with two exports, where the move's 7 are not
    // counted. Exports are named before the move although the move comes first in that list.
    // Queued and paused tasks count like running ones.
    const struct {
        const char *what;
        std::vector<TASK_INFO> tasks;
        const DEVELOP_UNWRITTEN *unwritten;
        int running;
        std::string first, second;
    } cases[] = {
        {"nothing", {}, nullptr, 0, "Leave Veltrano?", "Every edit is already written beside its photograph."},
        {"only finished, stopped and cache tasks",
         {task(TASK_EXPORT, TASK_FINISHED, 5, 5), task(TASK_MOVE, TASK_STOPPED, 3, 1),
          task(TASK_CACHE, TASK_RUNNING, 40, 12)},
         nullptr, 0, "Leave Veltrano?", "Every edit is already written beside its photograph."},
        {"two exports and a move",
         {task(TASK_MOVE, TASK_RUNNING, 9, 2), task(TASK_EXPORT, TASK_RUNNING, 10, 3),
          task(TASK_EXPORT, TASK_QUEUED, 4, 0)},
         nullptr, 1, "Quitting cancels 2 exports, a move.", "11 photographs not written yet; what is written stays."},
        {"one sheet with one left, a paused import, three downloads",
         {task(TASK_SHEET, TASK_RUNNING, 2, 1), task(TASK_IMPORT, TASK_PAUSED, 8, 0), task(TASK_MODEL, TASK_RUNNING, 1, 0),
          task(TASK_MODEL, TASK_QUEUED, 1, 0), task(TASK_MODEL, TASK_QUEUED, 1, 0)},
         nullptr, 1, "Quitting cancels a contact sheet, an import, 3 model downloads.",
         "1 photograph not written yet; what is written stays."},
        {"auto settings alone", {task(TASK_AUTO, TASK_RUNNING, 1, 0)}, nullptr, 1,
         "Quitting cancels auto settings being worked out.", "What is already written stays."},
        {"an edit a full disk refused", {}, &full, 0, "Leave Veltrano?", lost},
        {"an edit refused, with a finished export", {task(TASK_EXPORT, TASK_FINISHED, 5, 5)}, &kept, 0,
         "Leave Veltrano?",
         "The last edit of IMG_0412.CR2 could not be written: permission denied. Quitting tries once more; a copy "
         "is kept in the recovery folder."},
        {"an edit refused and an export running", {task(TASK_EXPORT, TASK_RUNNING, 3, 1)}, &full, 1,
         "Quitting cancels an export.", "2 photographs not written yet; what is written stays. " + lost},
        {"an edit refused and auto settings", {task(TASK_AUTO, TASK_RUNNING, 1, 0)}, &full, 1,
         "Quitting cancels auto settings being worked out.", "What is already written stays. " + lost},
    };
    for (const auto &c : cases) {
        char first[400], second[1024];
        // An empty vector may give a null pointer here; the count of 0 beside it says that there
        // is nothing to read.
        EXPECT_EQ(ui_shell_quit_text(c.tasks.data(), (int)c.tasks.size(), c.unwritten, first, sizeof first, second,
                                     sizeof second),
                  c.running)
            << c.what;
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(second, c.second) << c.what;
    }
}

/* Every action the router and the grid's keys name is in the action table,
 * with the default keys the program's tests and its users rely on. */
TEST_F(Shell, TheRoutersActionsAreInTheTableWithTheirDefaultKeys)
{
    const unsigned C = ALLEGRO_KEYMOD_CTRL, S = ALLEGRO_KEYMOD_SHIFT;
    // The ids are plain strings, so a misspelt or renamed one is not caught when compiling; this
    // list makes it fail here.
    const char *const named[] = {
        "quit", "cancel", "export", "external-edit", "sync-settings", "workspace-1", "workspace-9", "fold-preview",
        "open-in-loupe", "copy-settings", "paste-settings", "paste-settings-all", "copy-settings-parts", "compare",
        "stack", "unstack", "stack-toggle", "select-all", "select-none", "show-before", "split-view",
        "clip-warning", "crop-toggle", "soft-proof", "undo", "redo", "back-to-grid", "cursor-left", "cursor-right",
        "cursor-up", "cursor-down", "page-up", "page-down", "first", "last", "select-frame", "toggle-selection",
        "hdr-merge", "timelapse", "image-stack", "delete", "label-red", "label-purple", "flag-pick", "flag-reject",
        "flag-clear", "rate-0", "rate-5"};
    for (const char *id : named) {
        int found = -1;
        for (int i = 0; i < SHORTCUT_ACTIONS; i++)
            if (strcmp(shortcut_action_id(i), id) == 0) found = i;
        EXPECT_GE(found, 0) << id;
    }
    // An action can have more than one default key, as paste-settings has with Ctrl+P and Ctrl+V.
    // G alone and Ctrl+G belong to different actions, so the modifiers matter as much as the key.
    const struct {
        const char *id;
        int key;
        unsigned mods;
    } keys[] = {{"quit", ALLEGRO_KEY_Q, C},           {"cancel", ALLEGRO_KEY_ESCAPE, 0},
                {"export", ALLEGRO_KEY_E, C},         {"paste-settings", ALLEGRO_KEY_P, C},
                {"paste-settings", ALLEGRO_KEY_V, C}, {"open-in-loupe", ALLEGRO_KEY_ENTER, 0},
                {"back-to-grid", ALLEGRO_KEY_G, 0},   {"stack", ALLEGRO_KEY_G, C},
                {"select-none", ALLEGRO_KEY_A, C | S}, {"workspace-3", ALLEGRO_KEY_3, C}};
    for (const auto &k : keys) {
        int index = -1;
        for (int i = 0; i < SHORTCUT_ACTIONS; i++)
            if (strcmp(shortcut_action_id(i), k.id) == 0) index = i;
        // Stops the test when the id is missing, because index is used for the lookup below and -1
        // is no action.
        ASSERT_GE(index, 0) << k.id;
        ALLEGRO_EVENT e = key_char(k.key, k.mods);
        EXPECT_TRUE(shortcut_event_is(&app->shortcuts, index, &e)) << k.id;
    }
    /* Alt+Up raises the exposure, a develop key */
    ALLEGRO_EVENT up = key_char(ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_ALT);
    // Develop keys are looked up from the event itself and answer with a string, the action and
    // the slider joined by a colon, instead of an index into the action table.
    const char *develop = shortcut_develop_for_event(&app->shortcuts, &up);
    ASSERT_NE(develop, nullptr);
    EXPECT_STREQ(develop, "slider-up:exposure");
}

namespace {

/* The settings' default columns on a 1280-pixel display at scale 1, a band
 * of 6, a thumbnail strip of 100 and a panel of 200. */
SHELL_COLUMN_INPUT columns(float width, int fold_bits)
{
    SHELL_COLUMN_INPUT in = {};
    in.width = width;
    in.scale = 1.0f;
    in.band = 6.0f;
    in.thumbs_min = 100.0f;
    in.panel_min = 200.0f;
    // These are the places of the three dividers as fractions of the full width, not column
    // widths. The thumbnails are 0.32 - 0.14 = 0.18 of 1280, or 230.4 pixels, and the panel is 1 -
    // 0.78 = 0.22, or 281.6.
    in.folders = 0.14f;
    in.thumbs = 0.32f;
    in.panel = 0.78f;
    in.fold[0] = (fold_bits & 1) != 0; /* folders */
    in.fold[1] = (fold_bits & 2) != 0; /* thumbnails */
    // The last two bits cross over: fold[] follows the columns from left to right, where the
    // photograph is 2 and the adjustments are 3, while the bits count the adjustments first.
    in.fold[3] = (fold_bits & 4) != 0; /* adjustments */
    in.fold[2] = (fold_bits & 8) != 0; /* photograph */
    return in;
}

} // namespace

TEST(ShellColumns, EveryFoldCombinationFillsTheWidthWithTheRightFlexibleColumn)
{
    /* folds: bit 0 folders, 1 thumbnails, 2 adjustments, 3 photograph;
     * unfolded the columns are 179.2, 230.4 and 281.6 wide */
    const struct {
        int folds;
        // A folded column is a strip 20 wide, and one flexible column takes what the other three
        // leave. With only the folders folded the photograph gets 1280 - 20 - 230.4 - 281.6 = 748.
        float w[4];
    } cases[] = {
        {0, {179.2f, 230.4f, 588.8f, 281.6f}},  {1, {20, 230.4f, 748.0f, 281.6f}},
        {2, {179.2f, 20, 799.2f, 281.6f}},      {3, {20, 20, 958.4f, 281.6f}},
        {4, {179.2f, 230.4f, 850.4f, 20}},      {5, {20, 230.4f, 1009.6f, 20}},
        {6, {179.2f, 20, 1060.8f, 20}},         {7, {20, 20, 1220, 20}},
        /* the photograph folded: the thumbnails take the rest while shown */
        {8, {179.2f, 799.2f, 20, 281.6f}},      {9, {20, 958.4f, 20, 281.6f}},
        {12, {179.2f, 1060.8f, 20, 20}},        {13, {20, 1220, 20, 20}},
        /* else the folders, else the adjustments */
        {10, {958.4f, 20, 20, 281.6f}},         {14, {1220, 20, 20, 20}},
        {11, {20, 20, 20, 1220}},
        /* all four folded: the photograph takes the rest although folded */
        {15, {20, 20, 1220, 20}},
    };
    // Collects one bit for each fold combination tried, to prove after the loop that the table
    // leaves none out.
    int seen = 0;
    for (const auto &c : cases) {
        SHELL_COLUMN_INPUT in = columns(1280, c.folds);
        float w[4], x[4];
        ui_shell_columns_compute(&in, w, x);
        seen |= 1 << c.folds;
        // left adds up the computed widths, not the expected ones, so the check on x shows that
        // each column starts exactly where the one before it ends.
        float sum = 0, left = 0;
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(w[i], c.w[i], 0.01f) << "folds " << c.folds << " column " << i;
            EXPECT_NEAR(x[i], left, 0.01f) << "folds " << c.folds << " column " << i;
            left += w[i];
            sum += w[i];
        }
        EXPECT_NEAR(sum, 1280.0f, 0.01f) << "folds " << c.folds;
    }
    // Sixteen set bits stand for the combinations 0 to 15; a row deleted or entered twice in place
    // of another leaves a gap.
    EXPECT_EQ(seen, 0xffff);
}

TEST(ShellColumns, ColumnsKeepTheirMinimumsAndANarrowDisplayShrinksTheOthersInProportion)
{
    float w[4], x[4];
    /* fractions below the minimums: raised to 90, 112 (strip 100 and two
     * bands) and 206 (panel 200 and a band) */
    SHELL_COLUMN_INPUT in = columns(1280, 0);
    // Each of the three columns would be 12.8 pixels wide: 0.01 of 1280 for the folders, 0.02 -
    // 0.01 for the thumbnails and 1 - 0.99 for the panel.
    in.folders = 0.01f;
    in.thumbs = 0.02f;
    in.panel = 0.99f;
    ui_shell_columns_compute(&in, w, x);
    EXPECT_NEAR(w[0], 90.0f, 0.01f);
    EXPECT_NEAR(w[1], 112.0f, 0.01f);
    EXPECT_NEAR(w[3], 206.0f, 0.01f);
    // 408 is 90 + 112 + 206, so the photograph gets 872.
    EXPECT_NEAR(w[2], 1280.0f - 408.0f, 0.01f);
    /* with the folders folded the strip needs one band less */
    in.fold[0] = 1;
    ui_shell_columns_compute(&in, w, x);
    EXPECT_NEAR(w[1], 106.0f, 0.01f);

    /* 300 pixels: 90 + 112 + 206 do not leave the photograph its 90, so
     * they shrink by 210/408 and the photograph keeps 90 */
    in = columns(300, 0);
    // The default fractions would give 42, 54 and 66 pixels here, so each column is first raised
    // to its minimum and only then shrunk with the others.
    ui_shell_columns_compute(&in, w, x);
    // 210 is the 300 pixels less the photograph's 90. The factor is about 0.515 and gives roughly
    // 46.3, 57.6 and 106, so the four columns still fill the width exactly.
    const float k = 210.0f / 408.0f;
    EXPECT_NEAR(w[0], 90.0f * k, 0.01f);
    EXPECT_NEAR(w[1], 112.0f * k, 0.01f);
    EXPECT_NEAR(w[3], 206.0f * k, 0.01f);
    EXPECT_NEAR(w[2], 90.0f, 0.01f);
    EXPECT_NEAR(x[3], 300.0f - 206.0f * k, 0.01f);

    /* a width of 0: the others 0, the flexible column its minimum */
    for (int folds : {0, 8, 15}) {
        in = columns(0, folds);
        // With no width to share, the columns add up to the flexible one's minimum and so to more
        // than the display. Code that uses the result cannot count on the sum being the width in
        // this case.
        ui_shell_columns_compute(&in, w, x);
        // Of the three sets only 8, the photograph alone folded, makes the thumbnails flexible;
        // with 15 the photograph is flexible again because nothing is left unfolded. The
        // thumbnails' 112 includes two bands, since the folders are shown.
        const int flex = folds == 8 ? 1 : 2;
        const float m = folds == 8 ? 112.0f : 90.0f;
        for (int i = 0; i < 4; i++) EXPECT_NEAR(w[i], i == flex ? m : 0.0f, 0.01f) << folds << " " << i;
    }

    /* the UI scale multiplies the strips and the minimums */
    in = columns(2560, 15);
    in.scale = 2.0f;
    ui_shell_columns_compute(&in, w, x);
    // A folded strip is 20 times the scale, so three of them take 120 pixels from the photograph.
    EXPECT_NEAR(w[0], 40.0f, 0.01f);
    EXPECT_NEAR(w[2], 2560.0f - 120.0f, 0.01f);
}

TEST(ShellColumns, DividerDragsAreClampedSoEveryColumnKeepsItsMinimum)
{
    /* x of the columns: 0, 179.2, 409.6, 998.4; n = max(90, 100 + 6 + 6) */
    const struct {
        int divider;
        // r is where the divider is dragged to and want is the fraction kept. Divider 1 dragged to
        // 0.10 would be at pixel 128, left of the folders' edge at 179.2; it stops at 179.2 + 112
        // = 291.2, which is 0.2275. Divider 0 dragged to 0.50 would be at 640 and stops at 409.6 -
        // 112 = 297.6, which is 0.2325.
        float r, want;
    } cases[] = {
        {0, 0.20f, 0.20f},                             /* free */
        {0, 0.50f, (409.6f - 112.0f) / 1280.0f},       /* the thumbnails keep n */
        {0, 0.01f, 90.0f / 1280.0f},                   /* the folders keep 90 */
        {1, 0.50f, 0.50f},                             /* free */
        {1, 0.90f, 0.14f + (998.4f - 90.0f - 179.2f) / 1280.0f}, /* the photograph keeps 90 */
        {1, 0.10f, 0.14f + 112.0f / 1280.0f},          /* the thumbnails keep n */
        {2, 0.70f, 0.70f},                             /* free */
        {2, 0.99f, (1280.0f - 206.0f) / 1280.0f},      /* the panel keeps P + b */
        {2, 0.20f, (409.6f + 90.0f) / 1280.0f},        /* the photograph keeps 90 */
    };
    for (const auto &c : cases) {
        SHELL_COLUMN_INPUT in = columns(1280, 0);
        // The results are written through pointers, so copies are passed. They start at the old
        // values, which lets the checks below see whether a fraction was touched.
        float folders = in.folders, thumbs = in.thumbs, panel = in.panel;
        ASSERT_EQ(ui_shell_divider_fractions(&in, c.divider, c.r, &folders, &thumbs, &panel), 0);
        const float got = c.divider == 0 ? folders : c.divider == 1 ? thumbs : panel;
        // The tolerance is in fractions of the width: 1e-5 of 1280 is about a hundredth of a
        // pixel.
        EXPECT_NEAR(got, c.want, 1e-5f) << "divider " << c.divider << " at " << c.r;
        /* only the dragged divider's own fraction moves */
        if (c.divider != 0) {
            EXPECT_FLOAT_EQ(folders, 0.14f);
        }
        if (c.divider != 1) {
            EXPECT_FLOAT_EQ(thumbs, 0.32f);
        }
        if (c.divider != 2) {
            EXPECT_FLOAT_EQ(panel, 0.78f);
        }
    }
    SHELL_COLUMN_INPUT in = columns(0, 0);
    float f = 0.5f, t = 0.5f, p = 0.5f;
    // A width of 0 cannot be turned into fractions, so the call is refused.
    EXPECT_EQ(ui_shell_divider_fractions(&in, 0, 0.3f, &f, &t, &p), -1);
    in = columns(1280, 0);
    // The dividers are 0 to 2. After both refused calls the three values must still be the 0.5
    // they started with, so a caller can ignore a failed drag without restoring anything.
    EXPECT_EQ(ui_shell_divider_fractions(&in, 3, 0.3f, &f, &t, &p), -1);
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_FLOAT_EQ(p, 0.5f);

    /* a divider shows only between two shown columns */
    const int none[4] = {0, 0, 0, 0}, thumbs_folded[4] = {0, 1, 0, 0}, photo_folded[4] = {0, 0, 1, 0};
    // Divider d lies between columns d and d + 1. With nothing folded each of the three answers 1,
    // so the sum is 3.
    EXPECT_EQ(ui_shell_divider_shown(none, 0) + ui_shell_divider_shown(none, 1) + ui_shell_divider_shown(none, 2), 3);
    // Folding a column takes away the dividers on both its sides: 0 and 1 for the thumbnails, 1
    // and 2 for the photograph.
    EXPECT_EQ(ui_shell_divider_shown(thumbs_folded, 0) + ui_shell_divider_shown(thumbs_folded, 1), 0);
    EXPECT_EQ(ui_shell_divider_shown(thumbs_folded, 2), 1);
    EXPECT_EQ(ui_shell_divider_shown(photo_folded, 1) + ui_shell_divider_shown(photo_folded, 2), 0);
    // Column 3 is the last, so there is no column to the right for a divider 3.
    EXPECT_EQ(ui_shell_divider_shown(none, 3), 0);
}

TEST(ShellPointer, EachHitOfTheLoupeGivesItsCursor)
{
    const struct {
        // Hits from 4 up carry the edges as bits added to 4: 1 left, 2 right, 4 top, 8 bottom. A
        // corner is the sum of two, so 4 + 5 is left and top. No edge at all, left and right
        // together, or a value outside the range such as 20 or -1 gives 1, Allegro's default
        // cursor.
        int hit, cursor;
    } cases[] = {
        {0, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT},   {1, 0 /* the eyedropper */},
        {2, ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION}, {3, ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE},
        {4 + 1, 8},  {4 + 2, 10}, {4 + 4, 7},  {4 + 8, 9}, /* left, right, top, bottom */
        {4 + 5, 11}, {4 + 6, 14}, {4 + 9, 12}, {4 + 10, 13}, /* the four corners */
        {4, 1},      {4 + 3, 1},  {20, 1},     {-1, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(ui_shell_cursor_for_hit(c.hit), c.cursor) << "hit " << c.hit;
}

TEST_F(Shell, TheSchemesByIndexAndTheListSortedByName)
{
    // The index identifies a scheme in the calls below, so the order matters and not just the set
    // of names. The array has UI_THEME_COUNT places: a scheme added without its name here leaves a
    // null entry, and the comparison fails.
    const char *const names[UI_THEME_COUNT] = {"Dark", "Light", "Solarized Dark", "High Contrast", "Monokai",
                                               "Nord", "Dracula", "Gruvbox Dark", "Light (dimmed)", "Veltrano",
                                               "Neutral Grey", "Catppuccin Mocha", "Tokyo Night"};
    for (unsigned i = 0; i < UI_THEME_COUNT; i++) EXPECT_STREQ(ui_theme_get(i)->name, names[i]) << i;
    // An index past the end gives entry 9, Veltrano. Pointers are compared, so it has to be that
    // very entry and not a copy; 13 is the first index out of range.
    for (unsigned n : {13u, 40u, 0xffffffffu}) EXPECT_EQ(ui_theme_get(n), ui_theme_get(9)) << n;
    EXPECT_EQ(bytes(ui_theme_get(1)->colours[UI_COLOUR_BACKGROUND]), (std::array<int, 4>{240, 240, 242, 255}));
    EXPECT_EQ(bytes(ui_theme_get(12)->colours[UI_COLOUR_ACCENT]), (std::array<int, 4>{122, 162, 247, 255}));
    EXPECT_FLOAT_EQ(ui_theme_get(1)->colours[UI_COLOUR_SCROLL_THUMB].a, 0.95f);
    EXPECT_FLOAT_EQ(ui_theme_get(2)->colours[UI_COLOUR_SCROLL_TRACK].a, 0.9f);
    EXPECT_FLOAT_EQ(ui_theme_get(2)->colours[UI_COLOUR_TEXT].a, 1.0f);

    std::string order;
    int seen = 0;
    // Walks the sorted list by position p, with i the scheme's own index. The two lookups must
    // undo each other, so a choice in the list can be turned into an index and back.
    for (unsigned p = 0; p < UI_THEME_COUNT; p++) {
        const unsigned i = ui_theme_sorted_at(p);
        ASSERT_LT(i, UI_THEME_COUNT);
        seen |= 1 << i;
        EXPECT_EQ(ui_theme_sorted_position(i), p);
        if (p > 0) {
            // Strictly less, so two schemes with the same name would fail as well. The order is by
            // bytes, and "Light" comes before "Light (dimmed)" because it ends first.
            EXPECT_LT(strcmp(ui_theme_get(ui_theme_sorted_at(p - 1))->name, ui_theme_get(i)->name), 0);
        }
        order += std::string(ui_theme_get(i)->name) + "|";
    }
    // With 13 schemes this is 8191, thirteen set bits: each index turned up once in the thirteen
    // positions.
    EXPECT_EQ(seen, (1 << UI_THEME_COUNT) - 1);
    EXPECT_EQ(order, "Catppuccin Mocha|Dark|Dracula|Gruvbox Dark|High Contrast|Light|Light (dimmed)|Monokai|"
                     "Neutral Grey|Nord|Solarized Dark|Tokyo Night|Veltrano|");
    // A position past the end gives Veltrano's index 9, and an index past the end gives Veltrano's
    // position, which is 12, the last in the list.
    EXPECT_EQ(ui_theme_sorted_at(13), 9u);
    EXPECT_EQ(ui_theme_sorted_position(13), ui_theme_sorted_position(9));
    EXPECT_EQ(ui_theme_sorted_position(400), ui_theme_sorted_position(9));
}

TEST_F(Shell, TheViewGreyIsLightOnlyForTheTwoLightSchemes)
{
    for (unsigned i = 0; i < UI_THEME_COUNT; i++) {
        // Without a GUI context the scheme still becomes the current one, and the grey is read
        // from that.
        ui_theme_apply(nullptr, ui_theme_get(i));
        // 1 is Light and 8 is Light (dimmed); the other schemes share the dark grey.
        const int g = i == 1 || i == 8 ? 190 : 26;
        EXPECT_EQ(bytes(ui_theme_text_grey(nullptr)), (std::array<int, 4>{g, g, g, 255})) << ui_theme_get(i)->name;
        EXPECT_STREQ(ui_theme_current()->name, ui_theme_get(i)->name);
    }
    // A null scheme stands for the default. The current scheme is not kept in the app state, so
    // this also keeps the last scheme of the loop from staying current after the test.
    ui_theme_apply(nullptr, nullptr);
    EXPECT_STREQ(ui_theme_current()->name, "Veltrano");
}

TEST_F(Shell, ASchemeReachesWindowsMadeBeforeAndTheScrollbarsAfterTheTheme)
{
    ALLEGRO_FONT *font = al_create_builtin_font();
    Q_GUI_CTX *ctx = q_gui_new_ctx(font);
    ASSERT_NE(ctx, nullptr);
    // The window and the button are made before the scheme is applied: this shows that existing
    // ones are changed too, not only those created later from the context's theme.
    int before = q_gui_add_window(ctx, "made before", 0, 0, 100, 100);
    int button = q_gui_add_button(ctx, before, "B", 0, 0, 10, 10, 1, nullptr, nullptr);
    ui_theme_apply(ctx, ui_theme_get(1));
    EXPECT_EQ(bytes(ctx->theme.bg_normal), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(bytes(ctx->theme.bg_hover), (std::array<int, 4>{230, 232, 238, 255}));
    EXPECT_EQ(bytes(ctx->theme.bg_active), (std::array<int, 4>{218, 222, 230, 255}));
    EXPECT_EQ(bytes(ctx->theme.border_normal), (std::array<int, 4>{200, 205, 215, 255}));
    EXPECT_EQ(bytes(ctx->theme.border_active), (std::array<int, 4>{255, 120, 30, 255}));
    EXPECT_EQ(bytes(ctx->theme.text_normal), (std::array<int, 4>{30, 35, 45, 255}));
    EXPECT_EQ(bytes(ctx->theme.text_hover), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(bytes(ctx->theme.selection_color), (std::array<int, 4>{50, 100, 200, 120}));
    EXPECT_FLOAT_EQ(ctx->theme.border_thickness, 1.0f);
    EXPECT_FLOAT_EQ(ctx->theme.corner_rx, 4.0f);
    // The window and the button hold themes of their own beside the context's, so each is looked
    // at separately.
    EXPECT_EQ(bytes(q_gui_get_window(ctx, before)->theme.bg_normal), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(bytes(q_gui_get_widget(ctx, button)->theme.text_normal), (std::array<int, 4>{30, 35, 45, 255}));
    // Tooltip colours are in the context's style and not in its theme. Border and text match the
    // theme's values, while the background is a colour of its own.
    EXPECT_EQ(bytes(ctx->style.tooltip_bg_color), (std::array<int, 4>{245, 245, 248, 255}));
    EXPECT_EQ(bytes(ctx->style.tooltip_border_color), (std::array<int, 4>{200, 205, 215, 255}));
    EXPECT_EQ(bytes(ctx->style.tooltip_text_color), (std::array<int, 4>{30, 35, 45, 255}));
    /* the scrollbars keep the scheme's own colours, not the theme's */
    for (const ALLEGRO_COLOR &c : {ctx->style.scrollbar_track_color, ctx->style.global_scrollbar_track_color}) {
        // The list scrollbars and the global ones have separate fields and must get the same
        // colour. The alpha of 242 is the scheme's 0.95 in bytes.
        EXPECT_EQ(bytes(c), (std::array<int, 4>{210, 212, 218, 242}));
        EXPECT_FLOAT_EQ(c.a, 0.95f);
    }
    for (const ALLEGRO_COLOR &c : {ctx->style.scrollbar_thumb_color, ctx->style.global_scrollbar_thumb_color})
        EXPECT_EQ(bytes(c), (std::array<int, 4>{160, 165, 175, 242}));
    /* the default scheme again */
    ui_theme_apply(ctx, nullptr);
    // The window has already been changed once, so this shows that a scheme can be replaced while
    // the GUI is in use.
    EXPECT_EQ(bytes(q_gui_get_window(ctx, before)->theme.bg_normal), (std::array<int, 4>{58, 58, 58, 255}));
    EXPECT_EQ(bytes(ctx->style.scrollbar_thumb_color), (std::array<int, 4>{104, 104, 104, 229}));
    // The context was made with this font, so it is destroyed first and the font after it.
    q_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
}
