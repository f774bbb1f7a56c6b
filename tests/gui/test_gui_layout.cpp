/* The theme file and the layout file: what is written (keys, their order,
 * the values read back by cJSON), what loading applies to the context, its
 * windows and widgets, the pending geometry and widget state kept for
 * windows and keys to come, and files that are empty, too large, hostile
 * or cannot be written. */
#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "gui_test.h"
#include "q_log.h"

namespace {

// Binary mode keeps the byte count equal to text.size(), which the size limit cases depend on. A
// failed open fails the test, but ASSERT_NE leaves just this helper, so the caller still runs on.
void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Walks the child list, so the keys come out in file order and a comparison checks both names and
// order. A null object gives an empty vector. The argument must be an object: array elements have
// no name, and a std::string cannot be made from a null pointer.
std::vector<std::string> keys_of(const cJSON *object)
{
    std::vector<std::string> out;
    for (const cJSON *c = object ? object->child : NULL; c; c = c->next) out.push_back(c->string);
    return out;
}

class GuiLayout : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        dir = test_make_dir("gui_layout");
    }
    void TearDown() override
    {
        // doc may still be null here, which cJSON_Delete accepts. Pointers obtained through
        // parse() end with the test.
        cJSON_Delete(doc);
        // The monitor calls are not part of the context, so they are reset after each test;
        // otherwise the lambdas of one test would still answer in the next.
        _q_gui_set_monitor_calls(NULL, NULL);
        GuiTest::TearDown();
    }
    /* The file parsed; kept until the test ends. */
    const cJSON *parse(const std::string &path)
    {
        // The previous tree goes first, so a second parse() in one test leaves items taken from
        // the first one dangling.
        cJSON_Delete(doc);
        // The text is a temporary that lives to the end of this statement. That is enough, because
        // cJSON copies the strings it keeps.
        doc = cJSON_Parse(test_read_file(path).c_str());
        EXPECT_NE(doc, nullptr) << test_read_file(path);
        return doc;
    }
    /* A second context, as the program's next run. */
    Q_GUI_CTX *next_run(float dw, float dh)
    {
        // Window and widget numbers, and pointers into the old context, mean nothing after this;
        // tests must add their windows again. The font outlives the context and is used for both.
        q_gui_destroy_ctx(&ctx);
        ctx = q_gui_new_ctx(font);
        q_gui_set_display_size(ctx, dw, dh);
        return ctx;
    }
    std::string dir;
    cJSON *doc = nullptr;
};

TEST_F(GuiLayout, ThemeFileHoldsTheThemeAndSixtyFiveStyleKeysInOrder)
{
    // Four different channel values make a swapped or dropped channel show up. 33.5 below has an
    // exact float form, so the trip through text cannot round it.
    ctx->theme.bg_hover = al_map_rgba(1, 2, 3, 4);
    ctx->theme.corner_rx = 7;
    ctx->style.grip_color = al_map_rgba(9, 8, 7, 6);
    ctx->style.dropmenu_max_visible = 13;
    ctx->style.scroll_step = 33.5f;
    const std::string path = dir + "/theme.json";
    ASSERT_EQ(q_gui_save_theme_json(ctx, path.c_str()), 0);
    EXPECT_EQ(test_read_file(path).back(), '\n');
    const cJSON *root = parse(path);
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"theme", "style"}));
    const cJSON *theme = cJSON_GetObjectItem(root, "theme"), *style = cJSON_GetObjectItem(root, "style");
    // The whole list is compared, so a key that is added, removed or moved in the writer must be
    // changed here too.
    EXPECT_EQ(keys_of(theme), (std::vector<std::string>{"bg_normal", "bg_hover", "bg_active", "border_normal",
                                                        "border_hover", "border_active", "text_normal", "text_hover",
                                                        "text_active", "selection_color", "border_thickness",
                                                        "corner_rx", "corner_ry"}));
    std::vector<std::string> sk = keys_of(style);
    // This has to be an ASSERT: front() and back() below need a list that is not empty.
    ASSERT_EQ(sk.size(), 65u);
    EXPECT_EQ(sk.front(), "titlebar_h");
    EXPECT_EQ(sk.back(), "combobox_max_dropdown_width");
    for (size_t i = 0; i < sk.size(); i++) {
        // rfind with position 0 can match only at the start, so this tests for the prefix and not
        // for the word elsewhere in a key.
        EXPECT_EQ(sk[i].rfind("tooltip", 0), std::string::npos) << sk[i];
        if (sk[i] == "dropmenu_max_visible") {
            // Reading sk[i + 1] stays in range because the last key, checked above, is a different
            // one.
            EXPECT_EQ(sk[i + 1], "shape_mode");
        }
    }
    const cJSON *hover = cJSON_GetObjectItem(theme, "bg_hover");
    EXPECT_EQ(cJSON_GetArraySize(hover), 4);
    EXPECT_EQ(cJSON_GetArrayItem(hover, 3)->valueint, 4);
    EXPECT_EQ(cJSON_GetObjectItem(style, "dropmenu_max_visible")->valuedouble, 13);

    /* read back by the next run: the context, every window and widget */
    next_run(800, 600);
    // The window and the button exist before the load, since the test is about the theme being
    // copied down to them and not just into the context.
    int w = q_gui_add_window(ctx, "w", 0, 0, 100, 100);
    int b = q_gui_add_button(ctx, w, "b", 0, 0, 10, 10, 0, NULL, NULL);
    ASSERT_EQ(q_gui_load_theme_json(ctx, path.c_str()), 0);
    EXPECT_EQ(colour_bytes(ctx->theme.bg_hover), (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ(colour_bytes(q_gui_get_window(ctx, w)->theme.bg_hover), (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ(colour_bytes(q_gui_get_widget(ctx, b)->theme.bg_hover), (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, b)->theme.corner_rx, 7);
    EXPECT_EQ(colour_bytes(ctx->style.grip_color), (std::array<int, 4>{9, 8, 7, 6}));
    EXPECT_EQ(ctx->style.dropmenu_max_visible, 13);
    EXPECT_FLOAT_EQ(ctx->style.scroll_step, 33.5f);
}

TEST_F(GuiLayout, ThemeColoursKeepTheLowBitsAndBadValuesChangeNothing)
{
    int w = q_gui_add_window(ctx, "w", 0, 0, 100, 100);
    int b = q_gui_add_button(ctx, w, "b", 0, 0, 10, 10, 0, NULL, NULL);
    // A copy by value, compared as a block of bytes later, so that a change to whichever style
    // field is noticed.
    const Q_GUI_STYLE style_before = ctx->style;
    const std::string path = dir + "/t.json";
    // Colour numbers are cut to whole numbers and keep their low eight bits: 300 - 256 = 44, -1
    // becomes 255, 7.9 becomes 7 and 256 becomes 0. Inside a colour, a string or 1e400, which
    // overflows to infinity, counts as 0. For the plain number border_thickness, infinity leaves
    // the old value in place.
    write_file(path, "{\"theme\": {\"bg_normal\": [300, -1, 0, 255], \"bg_hover\": [1, 2, 3], "
                     "\"bg_active\": [\"x\", 1e400, 7.9, 256], \"border_thickness\": 1e400, \"corner_ry\": 3}}");
    const Q_GUI_THEME before = ctx->theme;
    ASSERT_EQ(q_gui_load_theme_json(ctx, path.c_str()), 0);
    EXPECT_EQ(colour_bytes(ctx->theme.bg_normal), (std::array<int, 4>{44, 255, 0, 255}));
    EXPECT_EQ(colour_bytes(ctx->theme.bg_hover), colour_bytes(before.bg_hover)); /* three elements: unchanged */
    EXPECT_EQ(colour_bytes(ctx->theme.bg_active), (std::array<int, 4>{0, 0, 7, 0}));
    EXPECT_FLOAT_EQ(ctx->theme.border_thickness, before.border_thickness);
    EXPECT_FLOAT_EQ(ctx->theme.corner_ry, 3);
    EXPECT_EQ(colour_bytes(q_gui_get_widget(ctx, b)->theme.bg_normal), (std::array<int, 4>{44, 255, 0, 255}));
    EXPECT_EQ(memcmp(&style_before, &ctx->style, sizeof style_before), 0); /* no "style": untouched */

    /* no "theme": windows and widgets keep their own colours */
    q_gui_get_widget(ctx, b)->theme.text_normal = al_map_rgb(5, 5, 5);
    // Four different outcomes: 1e12 is cut to the ceiling of 100000, 7.9 loses its fraction, -3 is
    // taken as it is, and a string where a number belongs leaves the field alone.
    write_file(path, "{\"style\": {\"combobox_max_visible\": 1e12, \"shape_mode\": 7.9, \"label_padding\": -3, "
                     "\"grip_size\": \"big\"}}");
    ASSERT_EQ(q_gui_load_theme_json(ctx, path.c_str()), 0);
    // The button's own colour differs from the context's theme, so copying the theme down without
    // a "theme" object in the file would overwrite it and fail here.
    EXPECT_EQ(colour_bytes(q_gui_get_widget(ctx, b)->theme.text_normal), (std::array<int, 4>{5, 5, 5, 255}));
    EXPECT_EQ(ctx->style.combobox_max_visible, 100000);
    EXPECT_EQ(ctx->style.shape_mode, 7); /* stored as read */
    EXPECT_FLOAT_EQ(ctx->style.label_padding, -3);
    EXPECT_FLOAT_EQ(ctx->style.grip_size, style_before.grip_size);
}

TEST_F(GuiLayout, FilesThatAreEmptyTooLargeOrBrokenAreRefused)
{
    const std::string path = dir + "/bad.json";
    // Each text goes through both loaders. The bare document is 15 characters long and trailing
    // spaces are valid JSON, so padding sets the exact size: 1048576 bytes is still accepted as a
    // theme and one byte more is refused, while a layout of that size loads. At 4194305 bytes the
    // layout loader refuses too.
    struct {
        std::string text;
        int theme, layout;
    } cases[] = {
        {"", -1, -1},
        {"{\"theme\": ", -1, -1},
        {"{}", 0, -1}, /* a layout needs its window array */
        {"{\"windows\": {}}", 0, -1},
        {"{\"windows\": []}", 0, 0},
        {"{\"windows\": []}" + std::string(1048576 - 15, ' '), 0, 0},
        {"{\"windows\": []}" + std::string(1048576 - 15 + 1, ' '), -1, 0},
        {"{\"windows\": []}" + std::string(4194304 - 15 + 1, ' '), -1, -1},
    };
    for (auto &c : cases) {
        // The same path is rewritten for each case; the text length printed on failure tells the
        // cases apart.
        write_file(path, c.text);
        EXPECT_EQ(q_gui_load_theme_json(ctx, path.c_str()), c.theme) << c.text.size();
        EXPECT_EQ(q_gui_load_layout_json(ctx, path.c_str()), c.layout) << c.text.size();
    }
    // Capturing starts after the loop, so messages from the refused cases cannot satisfy the
    // checks below.
    LogCapture log(LOG_DEBUG);
    EXPECT_EQ(q_gui_load_layout_json(ctx, (dir + "/missing.json").c_str()), -1);
    EXPECT_TRUE(log.has_message("q_gui_load_layout_json: " + dir + "/missing.json not found (first run?)"))
        << log.text();
    // One argument is wrong in each of these two calls, so the two logged checks can be told apart
    // by name.
    EXPECT_EQ(q_gui_load_theme_json(NULL, path.c_str()), -1);
    EXPECT_EQ(q_gui_save_layout_json(ctx, NULL), -1);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_TRUE(logged_check(log, "filepath"));
}

TEST_F(GuiLayout, AFailedWriteIsReportedAndLeavesTheOldFile)
{
    const std::string path = dir + "/keep.json";
    write_file(path, "old");
    /* a folder where the temporary file would go does not exist */
    EXPECT_EQ(q_gui_save_theme_json(ctx, (dir + "/no/such/theme.json").c_str()), -1);
    EXPECT_EQ(q_gui_save_layout_json(ctx, (dir + "/no/such/layout.json").c_str()), -1);
    /* a path that is a folder cannot be replaced; the old file next to it is untouched */
    test_make_dir("gui_layout/folder.json");
    // The directory carries the very name the layout should be saved under, so the save fails
    // although its parent folder exists.
    EXPECT_EQ(q_gui_save_layout_json(ctx, (dir + "/folder.json").c_str()), -1);
    EXPECT_EQ(test_read_file(path), "old");
    EXPECT_EQ(q_gui_save_layout_json(ctx, path.c_str()), 0);
    // The counterpart to the failures: a save that succeeds does replace the text, so finding
    // "old" above was not just a save that never writes.
    EXPECT_NE(test_read_file(path), "old");
}

TEST_F(GuiLayout, LayoutKeepsTheNewestWindowOfATitleAndItsKeysInOrder)
{
    q_gui_set_display_size(ctx, 1000, 500);
    // The two "Tools" windows have different rectangles, so the saved x of 100 and w of 310 prove
    // which one was written. Of three windows, two entries remain: the newer "Tools" and the
    // untitled one.
    int old = q_gui_add_window(ctx, "Tools", 1, 2, 300, 200);
    int newer = q_gui_add_window(ctx, "Tools", 100, 50, 310, 210);
    int other = q_gui_add_window(ctx, "", 5, 5, 50, 50);
    q_gui_close_window(ctx, old);
    q_gui_close_window(ctx, other); /* closed but untitled: kept */
    q_gui_window_set_zorder(ctx, newer, Q_GUI_ZORDER_FIXED, 3);
    int split = q_gui_add_splitpane(ctx, newer, 0, 0, 100, 100, 0, 0.3f, NULL, NULL);
    q_gui_widget_set_key(ctx, split, "tools.split");
    q_gui_add_splitpane(ctx, newer, 0, 0, 100, 100, 0, 0.3f, NULL, NULL); /* no key: not saved */
    const std::string path = dir + "/layout.json";
    ASSERT_EQ(q_gui_save_layout_json(ctx, path.c_str()), 0);
    const cJSON *root = parse(path);
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"version", "display_w", "display_h", "windows"}));
    EXPECT_EQ(cJSON_GetObjectItem(root, "display_w")->valuedouble, 1000);
    const cJSON *windows = cJSON_GetObjectItem(root, "windows");
    ASSERT_EQ(cJSON_GetArraySize(windows), 2);
    const cJSON *w0 = cJSON_GetArrayItem(windows, 1); /* the fixed band sorts below normal windows */
    // The entry is found by its title, so the checks below do not depend on which of the two
    // windows is written first.
    if (std::string(cJSON_GetObjectItem(w0, "title")->valuestring) != "Tools") w0 = cJSON_GetArrayItem(windows, 0);
    // "widgets" is present because this window holds a widget with a key. There is no native block
    // between "flags" and "z_order", unlike in the native placement test below.
    EXPECT_EQ(keys_of(w0), (std::vector<std::string>{"title", "x", "y", "w", "h", "state", "flags", "z_order",
                                                     "z_value", "norm_x", "norm_y", "norm_w", "norm_h",
                                                     "autofit_flags", "autofit_border", "resize_policy", "widgets"}));
    EXPECT_EQ(cJSON_GetObjectItem(w0, "x")->valuedouble, 100);
    EXPECT_EQ(cJSON_GetObjectItem(w0, "w")->valuedouble, 310);
    EXPECT_EQ(cJSON_GetObjectItem(w0, "z_order")->valueint, Q_GUI_ZORDER_FIXED);
    const cJSON *widgets = cJSON_GetObjectItem(w0, "widgets");
    ASSERT_EQ(cJSON_GetArraySize(widgets), 1);
    const cJSON *sp = cJSON_GetArrayItem(widgets, 0);
    EXPECT_EQ(keys_of(sp), (std::vector<std::string>{"key", "kind", "ratio"}));
    EXPECT_STREQ(cJSON_GetObjectItem(sp, "kind")->valuestring, "splitpane");
    // 0.3f is not exactly 0.3 once widened to double, so a small tolerance is needed.
    EXPECT_NEAR(cJSON_GetObjectItem(sp, "ratio")->valuedouble, 0.3, 1e-6);
}

TEST_F(GuiLayout, LoadingScalesToTheDisplayAndKeepsTheRestPending)
{
    q_gui_set_display_size(ctx, 1000, 500);
    q_gui_add_window(ctx, "Panel", 100, 50, 300, 200);
    int later = q_gui_add_window(ctx, "Later", 10, 20, 30, 40);
    // Minimised before saving, so that the state has to come through the file and then through the
    // pending entry.
    q_gui_minimize_window(ctx, later);
    const std::string path = dir + "/layout.json";
    ASSERT_EQ(q_gui_save_layout_json(ctx, path.c_str()), 0);

    // Twice the saved display in both directions, so the scale is 2 on each axis.
    next_run(2000, 1000);
    int panel = q_gui_add_window(ctx, "Panel", 0, 0, 120, 80);
    ASSERT_EQ(q_gui_load_layout_json(ctx, path.c_str()), 0);
    Q_GUI_WINDOW *p = q_gui_get_window(ctx, panel);
    // The saved position 100, 50 is doubled to 200, 100. The size becomes the saved 300 by 200,
    // neither the 120 by 80 given to the new window nor a doubled 600 by 400.
    EXPECT_FLOAT_EQ(p->x, 200);
    EXPECT_FLOAT_EQ(p->y, 100);
    EXPECT_FLOAT_EQ(p->w, 300); /* sizes are kept */
    EXPECT_FLOAT_EQ(p->h, 200);
    // "Later" has no window yet, so its entry waits in the context until a window with that title
    // is added.
    ASSERT_EQ(ctx->pending_layout_count, 1);
    /* a window made after the load gets position and size doubled, rolled up as saved */
    int l = q_gui_add_window(ctx, "Later", 0, 0, 5, 5);
    Q_GUI_WINDOW *lw = q_gui_get_window(ctx, l);
    EXPECT_FLOAT_EQ(lw->x, 20);
    EXPECT_FLOAT_EQ(lw->y, 40);
    // Unlike the window that existed at load time, a pending one has its size scaled as well: 30
    // by 40 becomes 60 by 80. The 5 by 5 passed to q_gui_add_window is overridden.
    EXPECT_FLOAT_EQ(lw->w, 60);
    EXPECT_FLOAT_EQ(lw->h, 80);
    EXPECT_TRUE(lw->state & Q_GUI_WIN_MINIMISED);
}

TEST_F(GuiLayout, LoadedRectanglesAreKeptOnTheDisplay)
{
    q_gui_set_display_size(ctx, 800, 600);
    int a = q_gui_add_window(ctx, "A", 10, 10, 100, 100);
    int b = q_gui_add_window(ctx, "B", 10, 10, 100, 100);
    int c = q_gui_add_window(ctx, "C", 10, 10, 100, 100);
    int d = q_gui_add_window(ctx, "D", 10, 10, 100, 100);
    const std::string path = dir + "/l.json";
    // The display size in the file equals the current one, so no scaling hides the limits. For A,
    // the width 5 is raised to 20 and the height 9000 cut to 600. A window as tall as the display
    // fits only at y = 0, so 700 becomes 0, and x = -5 is moved to 0.
    write_file(path, "{\"display_w\": 800, \"display_h\": 600, \"windows\": ["
                     "{\"title\": \"A\", \"x\": -5, \"y\": 700, \"w\": 5, \"h\": 9000, \"state\": 3},"
                     "{\"title\": \"B\", \"x\": 1e400, \"y\": -1e400, \"w\": 1e400, \"flags\": 1e300, "
                     "\"z_order\": 9, \"resize_policy\": -4, \"z_value\": -1e300},"
                     "{\"title\": \"C\", \"state\": 0, \"x\": 1},"
                     "{\"title\": \"C\", \"state\": 1, \"x\": 2},"
                     "{\"title\": \"D\", \"state\": 1, \"x\": 3},"
                     "{\"title\": \"D\", \"state\": 0, \"x\": 4}]}");
    ASSERT_EQ(q_gui_load_layout_json(ctx, path.c_str()), 0);
    Q_GUI_WINDOW *wa = q_gui_get_window(ctx, a), *wb = q_gui_get_window(ctx, b);
    EXPECT_FLOAT_EQ(wa->x, 0);
    EXPECT_FLOAT_EQ(wa->y, 0);
    EXPECT_FLOAT_EQ(wa->w, 20);
    EXPECT_FLOAT_EQ(wa->h, 600);
    // Just the bits in the mask are compared: the two low ones must be set as in the file and 0x40
    // must be clear. Other state bits may have either value.
    EXPECT_EQ(wa->state & 0x43, 3);
    /* numbers that are not finite change nothing; others are brought into range */
    EXPECT_FLOAT_EQ(wb->x, 10);
    EXPECT_FLOAT_EQ(wb->y, 10);
    EXPECT_FLOAT_EQ(wb->w, 100);
    // 1e300 is finite, so it is not skipped like 1e400 but held at the largest int; z_value goes
    // to the smallest in the same way. The out-of-range z_order of 9 falls back to the normal
    // band, and the policy -4 is raised to 0.
    EXPECT_EQ(wb->flags, INT_MAX);
    EXPECT_EQ(wb->z_order, Q_GUI_ZORDER_NORMAL);
    EXPECT_EQ(wb->resize_policy, 0);
    EXPECT_EQ(wb->z_value, INT_MIN);
    /* a closed entry before an open one of its title is passed over; one after is not */
    EXPECT_FLOAT_EQ(q_gui_get_window(ctx, c)->x, 2);
    EXPECT_FLOAT_EQ(q_gui_get_window(ctx, d)->x, 3);
    /* the second D matches a window that exists: nothing is kept pending */
    EXPECT_EQ(ctx->pending_layout_count, 0);
    EXPECT_EQ(ctx->pending_layout, nullptr);
}

TEST_F(GuiLayout, NativePlacementIsKeptOnAMonitor)
{
    // One pretend monitor of 1920 by 1080 at the origin makes the expected placement independent
    // of the screens of the machine running the test.
    _q_gui_set_monitor_calls([]() { return 1; },
                             [](int, ALLEGRO_MONITOR_INFO *m) {
                                 *m = ALLEGRO_MONITOR_INFO{0, 0, 1920, 1080};
                                 // True reports that the monitor info has been filled in.
                                 return true;
                             });
    int a = q_gui_add_window(ctx, "Native", 10, 10, 100, 100);
    const std::string path = dir + "/n.json";
    // The entry has no x, y or display size, so the window's own position stays and becomes
    // attached_x. The native rectangle is limited by size first: 5000 becomes 1920, which leaves x
    // = 0 as the one position that fits, and y = -70 is moved to 0.
    write_file(path, "{\"windows\": [{\"title\": \"Native\", \"state\": 1, \"native\": 1, \"detach_flags\": 99, "
                     "\"native_w\": 5000, \"native_h\": 300, \"native_pos_x\": 1e12, \"native_pos_y\": -70}]}");
    ASSERT_EQ(q_gui_load_layout_json(ctx, path.c_str()), 0);
    Q_GUI_WINDOW *w = q_gui_get_window(ctx, a);
    EXPECT_EQ(w->native, 1);
    EXPECT_EQ(w->native_display, nullptr); /* no event queue: not detached now */
    // 99 is limited to the largest value and not masked: 99 & 7 would give 3.
    EXPECT_EQ(w->detach_flags, 7);
    EXPECT_FLOAT_EQ(w->native_w, 1920);
    EXPECT_FLOAT_EQ(w->native_h, 300);
    EXPECT_EQ(w->native_pos_x, 0);
    EXPECT_EQ(w->native_pos_y, 0);
    EXPECT_FLOAT_EQ(w->attached_x, 10);
    /* saved again while attached: the native block with the kept values */
    ASSERT_EQ(q_gui_save_layout_json(ctx, path.c_str()), 0);
    const cJSON *e = cJSON_GetArrayItem(cJSON_GetObjectItem(parse(path), "windows"), 0);
    // The native block sits between "flags" and "z_order" and is written although the window has
    // no native display now, so the placement survives further runs. No widget here has a key,
    // hence no "widgets".
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"title", "x", "y", "w", "h", "state", "flags", "native",
                                                    "detach_flags", "native_w", "native_h", "native_pos_x",
                                                    "native_pos_y", "z_order", "z_value", "norm_x", "norm_y",
                                                    "norm_w", "norm_h", "autofit_flags", "autofit_border",
                                                    "resize_policy"}));
    EXPECT_EQ(cJSON_GetObjectItem(e, "native_w")->valueint, 1920);
}

TEST_F(GuiLayout, KeyedGridsAndSplitPanesGetTheirSavedStateOnce)
{
    int w = q_gui_add_window(ctx, "Browser", 0, 0, 400, 300);
    int grid = q_gui_add_datagrid(ctx, w, 0, 0, 300, 200, NULL, NULL);
    for (const char *t : {"a", "b", "c"}) q_gui_datagrid_add_column(ctx, grid, t, 50);
    // Moving the first column to the end turns the order 0, 1, 2 into 1, 2, 0, which is what the
    // file and the next run must show.
    q_gui_datagrid_move_column(ctx, grid, 0, 2);
    q_gui_datagrid_set_column_visible(ctx, grid, 1, 0);
    q_gui_datagrid_set_column_width(ctx, grid, 2, 123);
    q_gui_widget_set_key(ctx, grid, "browser.grid");
    int split = q_gui_add_splitpane(ctx, w, 0, 0, 100, 100, 0, 0.5f, NULL, NULL);
    // Chosen above the limit of 0.8 that the next run sets, so that the restored ratio has
    // something to be cut by.
    q_gui_splitpane_set_ratio(ctx, split, 0.9f);
    q_gui_widget_set_key(ctx, split, "browser.split");
    const std::string path = dir + "/keys.json";
    ASSERT_EQ(q_gui_save_layout_json(ctx, path.c_str()), 0);
    const cJSON *g = cJSON_GetArrayItem(
        cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(parse(path), "windows"), 0), "widgets"), 0);
    EXPECT_EQ(keys_of(g), (std::vector<std::string>{"key", "kind", "ncols", "order", "visible", "width"}));
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(g, "order"), 0)->valueint, 1);

    next_run(800, 600);
    // Loaded before a window exists, so both widget states are kept pending and not applied at
    // once.
    ASSERT_EQ(q_gui_load_layout_json(ctx, path.c_str()), 0);
    ASSERT_EQ(ctx->pending_widgets_count, 2);
    w = q_gui_add_window(ctx, "Browser", 0, 0, 400, 300);
    grid = q_gui_add_datagrid(ctx, w, 0, 0, 300, 200, NULL, NULL);
    // The columns must be there before the key is set: setting the key is what applies the saved
    // state, and that state describes three columns.
    for (const char *t : {"a", "b", "c"}) q_gui_datagrid_add_column(ctx, grid, t, 50);
    split = q_gui_add_splitpane(ctx, w, 0, 0, 100, 100, 0, 0.5f, NULL, NULL);
    // The limits come before the key for the same reason: the saved 0.9 is fitted to them when the
    // key is set.
    q_gui_splitpane_set_limits(ctx, split, 0.1f, 0.8f);
    // The pane gets its key before the grid although the grid was saved first; states are found by
    // key, not by their order in the file.
    q_gui_widget_set_key(ctx, split, "browser.split");
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, split), 0.8f); /* within the pane's limits */
    q_gui_widget_set_key(ctx, grid, "browser.grid");
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 0), 1);
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 1), 2);
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 2), 0);
    EXPECT_EQ(q_gui_datagrid_get_column_visible(ctx, grid, 1), 0);
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, grid, 2), 123);
    /* applied once: a second grid of the same key keeps its own state */
    int again = q_gui_add_datagrid(ctx, w, 0, 0, 300, 200, NULL, NULL);
    for (const char *t : {"a", "b", "c"}) q_gui_datagrid_add_column(ctx, again, t, 50);
    q_gui_widget_set_key(ctx, again, "browser.grid");
    // The first grid used up the pending state, so this one still starts with column 0. The key
    // itself is set all the same, even though another grid already has it.
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, again, 0), 0);
    EXPECT_STREQ(q_gui_widget_get_key(ctx, again), "browser.grid");
}

TEST_F(GuiLayout, GridStatesOfOtherColumnCountsAreNotApplied)
{
    const std::string path = dir + "/g.json";
    std::string order = "[", widths = "[";
    // The order runs from 69 down to 0, and each width is 20. Seventy columns are six more than a
    // pending state holds.
    for (int i = 0; i < 70; i++) {
        order += std::to_string(69 - i) + (i < 69 ? "," : "]");
        widths += "20" + std::string(i < 69 ? "," : "]");
    }
    // Two of the four entries are kept. The one with an empty key and the one of the unknown kind
    // "tree" are dropped. Entry "h" has a visible list shorter than its column count and a width
    // that overflows to infinity.
    write_file(path, "{\"windows\": [{\"title\": \"W\", \"widgets\": ["
                     "{\"key\": \"g\", \"kind\": \"datagrid\", \"ncols\": 70, \"order\": " + order +
                     ", \"width\": " + widths + "},"
                     "{\"key\": \"h\", \"kind\": \"datagrid\", \"ncols\": 2, \"visible\": [0], \"width\": [5, 1e400]},"
                     "{\"key\": \"\", \"kind\": \"splitpane\"}, {\"key\": \"s\", \"kind\": \"tree\"}]}]}");
    ASSERT_EQ(q_gui_load_layout_json(ctx, path.c_str()), 0);
    ASSERT_EQ(ctx->pending_widgets_count, 2);
    EXPECT_EQ(ctx->pending_widgets[0].ncols, 64);
    EXPECT_EQ(ctx->pending_widgets[0].order[0], 64); /* 69 brought into range */
    // Entry i holds 69 - i, so the last one kept is 69 - 63 = 6; entries past the 64th are
    // dropped.
    EXPECT_EQ(ctx->pending_widgets[0].order[63], 6);
    EXPECT_EQ(ctx->pending_widgets[1].visible[0], 0);
    EXPECT_EQ(ctx->pending_widgets[1].visible[1], 1); /* missing: shown */
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int two = q_gui_add_datagrid(ctx, w, 0, 0, 300, 200, NULL, NULL);
    for (int i = 0; i < 2; i++) q_gui_datagrid_add_column(ctx, two, "c", 50);
    q_gui_widget_set_key(ctx, two, "h");
    EXPECT_EQ(q_gui_datagrid_get_column_visible(ctx, two, 0), 0);
    // The saved width 5 is raised to the smallest allowed, 16. The infinite one is ignored, so the
    // second column keeps the 50 it was added with.
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, two, 0), 16);
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, two, 1), 50);
    int grid = q_gui_add_datagrid(ctx, w, 0, 0, 300, 200, NULL, NULL);
    for (int i = 0; i < 64; i++) q_gui_datagrid_add_column(ctx, grid, "c", 50);
    q_gui_widget_set_key(ctx, grid, "g"); /* 64 columns as kept: applied */
    /* the first six name no column (69..64 became 64): the rest reverse 6..63 */
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 0), 0);
    // Columns 0 to 5 were named only in the part of the list that was cut off. They take the six
    // unusable places at the front in ascending order, so each column still appears once.
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 5), 5);
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 6), 63);
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, grid, 63), 6);
    // Widths do not depend on the order list: column 5 gets its saved 20 although no kept order
    // entry names it.
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, grid, 5), 20);
}

} // namespace
