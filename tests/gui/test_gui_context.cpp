/* The GUI context and its windows: ids, creation failures, argument checks,
 * saved geometry, z-order bands, window state, geometry calls, the cursor
 * and the redraw query. */
#include <climits>
#include <cstring>
#include <iomanip>
#include <vector>

#include "gui_test.h"

namespace {

// Checks the context and its windows through the public calls and, between them, through the
// fields those calls leave behind. Ids, z-order bands, states and rectangles are compared after
// each step, with values planted beforehand where a call must change them. Refused calls are
// judged by their return value together with the captured log line. Failing allocations and cursor
// calls are steered through hooks, so these cases need no real shortage of memory and no display.
class GuiContext : public GuiTest {
protected:
    /* Window ids from the bottom of the z-order to the top. */
    std::vector<int> order()
    {
        std::vector<int> ids;
        // The list's own order is the z-order, bottom first, so reading it from front to back
        // gives the order directly.
        list_foreach(ctx->windows, node) ids.push_back(((Q_GUI_WINDOW *)node->ptr)->id);
        return ids;
    }
    // Gives the context's own record and not a copy, so a pointer taken once shows what later
    // calls do to the window. An unknown id gives null, which the tests dereference without a
    // check.
    Q_GUI_WINDOW *win(int id) { return q_gui_get_window(ctx, id); }
};

// Shared by the two functions below and not reset by the fixture; a test that counts must set them
// to 0 itself.
int cursor_system_calls = 0, cursor_custom_calls = 0;
ALLEGRO_DISPLAY *cursor_target = nullptr;
// Takes the place of Allegro's call: it notes the display and reports success, so the display
// pointer it gets need not be a real one.
bool count_system(ALLEGRO_DISPLAY *d, ALLEGRO_SYSTEM_MOUSE_CURSOR)
{
    cursor_target = d;
    cursor_system_calls++;
    return true;
}
bool count_custom(ALLEGRO_DISPLAY *d, ALLEGRO_MOUSE_CURSOR *)
{
    cursor_target = d;
    cursor_custom_calls++;
    return true;
}

} // namespace

TEST_F(GuiContext, NewContextStartsWithItsDocumentedState)
{
    EXPECT_EQ(ctx->default_font, font);
    EXPECT_EQ(ctx->windows->item_count, 0u);
    EXPECT_EQ(ctx->widgets->size, 256u);
    EXPECT_EQ(ctx->focused, -1);
    EXPECT_EQ(ctx->last_click_widget, -1);
    // Far from any point of a display: with a radius of 4 pixels, the first press cannot lie near
    // this position and pass for the second half of a double click.
    EXPECT_EQ(ctx->last_click_x, -10000);
    EXPECT_EQ(ctx->hover_y, -10000);
    EXPECT_EQ(ctx->double_clicked, -1);
    EXPECT_DOUBLE_EQ(ctx->double_click_time, 0.4);
    EXPECT_EQ(ctx->double_click_radius, 4);
    // Ids start at 1, so -1 cannot be a widget and means that nothing is open, captured or
    // selected.
    for (int id : {ctx->tooltip_widget, ctx->open_combobox, ctx->captured, ctx->open_dropmenu,
                   ctx->suggest_owner, ctx->label_sel_owner, ctx->syntax_sel_owner})
        EXPECT_EQ(id, -1);
    EXPECT_EQ(q_gui_get_cursor(ctx, NULL), 1);
    EXPECT_FLOAT_EQ(ctx->dpi_scale, 1.0f);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.0f);
    EXPECT_EQ(ctx->display_size_set, 0);
    EXPECT_EQ(ctx->resize_mode, 0);
    // A new context has not been drawn, so it asks for its first frame.
    EXPECT_EQ(ctx->dirty, 1);
    Q_GUI_STYLE style = q_gui_default_style();
    // Compares whole structs byte by byte, so a style field added later is covered without a
    // change here.
    EXPECT_EQ(memcmp(&ctx->style, &style, sizeof style), 0);
    EXPECT_EQ(colour_bytes(ctx->tb_close_theme.bg_hover), (std::array<int, 4>{232, 17, 35, 220}));

    /* a new window and widget copy the three themes and take the style's sizes */
    int w = q_gui_add_window(ctx, "Panel", 10, 20, 300, 200);
    Q_GUI_WINDOW *pw = win(w);
    // The window holds its own copy of the themes, taken at creation; a change to one window's
    // theme leaves the context's as it was.
    EXPECT_EQ(memcmp(&pw->theme, &ctx->theme, sizeof ctx->theme), 0);
    EXPECT_EQ(memcmp(&pw->tb_close_theme, &ctx->tb_close_theme, sizeof ctx->theme), 0);
    EXPECT_FLOAT_EQ(pw->titlebar_h, 28);
    EXPECT_FLOAT_EQ(pw->min_w, 120);
    EXPECT_FLOAT_EQ(pw->min_h, 60);
    EXPECT_EQ(pw->state, Q_GUI_WIN_OPEN);
    EXPECT_EQ(pw->wheel_scrollbar, -1);
    // Neither 0 nor -1 would do for a position not yet known, since both are real positions on a
    // desktop with several monitors.
    EXPECT_EQ(pw->native_pos_x, INT_MIN);
    EXPECT_EQ(pw->native_pos_y, INT_MIN);
    // This call is given no size, so the window takes the smallest one, 120 x 60.
    int add_at = q_gui_add_window_at(ctx, "Small", 5, 6);
    EXPECT_FLOAT_EQ(win(add_at)->w, 120);
    EXPECT_FLOAT_EQ(win(add_at)->h, 60);
}

TEST_F(GuiContext, IdsStartAtOneAndAreNeverReused)
{
    LogCapture log;
    int w1 = q_gui_add_window(ctx, "One", 0, 0, 200, 100);
    int g1 = widget(w1, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    EXPECT_EQ(w1, 1);
    EXPECT_EQ(g1, 1); /* separate counters */

    /* allocation 1 is the window record, 2 its widget list */
    _q_gui_fail_alloc(2);
    // The count starts with this call, and the failure is used up by it, so the next window can be
    // made. Id 2 was already given out when the list failed and is lost: "Three" gets 3.
    EXPECT_EQ(q_gui_add_window(ctx, "Two", 0, 0, 200, 100), -1);
    EXPECT_NE(log_line(log, "q_gui_add_window: failed to allocate widget list").rfind("ERR:", 0),
              std::string::npos);
    EXPECT_EQ(ctx->windows->item_count, 1u);
    EXPECT_EQ(q_gui_add_window(ctx, "Three", 0, 0, 200, 100), 3);

    _q_gui_fail_alloc(1);
    // Here the window record itself fails, before an id is taken, so "Five" gets 4, right after 3.
    EXPECT_EQ(q_gui_add_window(ctx, "Four", 0, 0, 200, 100), -1);
    EXPECT_NE(log.text().find("( win *)calloc( 1 , sizeof( Q_GUI_WINDOW ) ) Cannot allocate memory"),
              std::string::npos);
    EXPECT_TRUE(logged_check(log, "win"));
    EXPECT_EQ(q_gui_add_window(ctx, "Five", 0, 0, 200, 100), 4);

    /* a widget whose kind data cannot be allocated still uses its id */
    _q_gui_fail_alloc(2);
    // The widget record succeeds and its kind data fails, so id 2 is spent on nothing: looking it
    // up gives null and the next widget is 3.
    EXPECT_EQ(_add_widget(ctx, w1, Q_GUI_KIND_SPLITPANE, 0, 0, 10, 10, 64, "sd", "Q_GUI_SPLITPANE_DATA", NULL), -1);
    EXPECT_NE(log.text().find("( sd *)calloc( 1 , sizeof( Q_GUI_SPLITPANE_DATA ) ) Cannot allocate memory"),
              std::string::npos);
    EXPECT_EQ(q_gui_get_widget(ctx, 2), nullptr);
    EXPECT_EQ(widget(w1, Q_GUI_KIND_SLIDER, 0, 0, 10, 10), 3);
    // Widgets 1 and 3; the failed one must not stay behind in the window's list, where it would be
    // a dangling entry.
    EXPECT_EQ(win(w1)->widgets->item_count, 2u);
    /* a widget into a missing window */
    EXPECT_EQ(widget(77, Q_GUI_KIND_SLIDER, 0, 0, 10, 10), -1);
    EXPECT_TRUE(logged_check(log, "win"));
}

TEST_F(GuiContext, CreationFailuresAreLoggedAndLeakNothing)
{
    // Each case fails one allocation further on, in the order in which the context is built, so
    // what was made before it has to be given back each time.
    struct Case {
        int nth;
        const char *message; /* the error line, or a calloc message part */
    } cases[] = {
        {1, "( ctx *)calloc( 1 , sizeof( Q_GUI_CTX ) ) Cannot allocate memory"},
        {2, "q_gui_new_ctx: failed to allocate window list"},
        {3, "q_gui_new_ctx: failed to allocate widget hash table"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        _q_gui_fail_alloc(c.nth);
        EXPECT_EQ(q_gui_new_ctx(font), nullptr) << c.nth;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.nth;
    }
    LogCapture log;
    EXPECT_EQ(q_gui_new_ctx(NULL), nullptr);
    EXPECT_TRUE(logged_check(log, "default_font"));
    q_gui_destroy_ctx(NULL);
    Q_GUI_CTX *none = NULL;
    // A null argument and a pointer to a null context are both stopped by the same check, which
    // logs its whole condition.
    q_gui_destroy_ctx(&none);
    EXPECT_TRUE(logged_check(log, "ctx && *ctx"));

    /* destroying frees windows and widgets once (the sanitizer checks) */
    int w = q_gui_add_window(ctx, "W", 0, 0, 100, 100);
    widget(w, Q_GUI_KIND_CUSTOM, 0, 0, 5, 5);
    _add_widget(ctx, w, Q_GUI_KIND_SLIDER, 0, 0, 5, 5, 32, "sd", "Q_GUI_SLIDER_DATA", NULL);
    // The tip is heap memory placed in the widget, so destroying the context has to free it along
    // with the widget and its data.
    q_gui_get_widget(ctx, 1)->tooltip = strdup("tip");
    // Takes the address of the pointer so that it can set it to null, which keeps the caller from
    // using the destroyed context.
    q_gui_destroy_ctx(&ctx);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(GuiContext, NullContextAnswersFailureValues)
{
    LogCapture log;
    EXPECT_EQ(q_gui_add_window(NULL, "x", 0, 0, 1, 1), -1);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_EQ(q_gui_get_window(NULL, 1), nullptr);
    EXPECT_EQ(q_gui_window_is_open(NULL, 1), 0);
    EXPECT_EQ(q_gui_get_topmost_open_window(NULL), -1);
    EXPECT_EQ(q_gui_window_button_rect(NULL, 1, 3, NULL, NULL, NULL, NULL), 0);
    EXPECT_EQ(q_gui_set_default_font(NULL, font), 0);
    EXPECT_EQ(q_gui_set_default_font(ctx, NULL), 0);
    EXPECT_TRUE(logged_check(log, "font"));
    // Drops the messages of the calls above, so that the empty log checked below speaks only for
    // the three silent ones.
    log.clear();
    /* these three answer without a message */
    q_gui_mark_dirty(NULL);
    // Without a context the answer is to draw, the same as for a new one.
    EXPECT_EQ(q_gui_needs_redraw(NULL), 1);
    // Any address that is not null will do: it is only compared, and it has to be overwritten with
    // null for the check to pass.
    ALLEGRO_MOUSE_CURSOR *custom = (ALLEGRO_MOUSE_CURSOR *)&log;
    EXPECT_EQ(q_gui_get_cursor(NULL, &custom), 1);
    EXPECT_EQ(custom, nullptr);
    EXPECT_EQ(log.text(), "");

    /* a context without its window list */
    LIST *windows = ctx->windows;
    // The list is set aside and put back at the end, because the context must own it again when
    // the fixture takes it down.
    ctx->windows = NULL;
    EXPECT_EQ(q_gui_get_window(ctx, 1), nullptr);
    EXPECT_EQ(q_gui_add_window(ctx, "x", 0, 0, 1, 1), -1);
    EXPECT_TRUE(logged_check(log, "ctx->windows"));
    ctx->windows = windows;
}

TEST_F(GuiContext, SavedGeometryIsTakenByTheFirstWindowOfItsTitle)
{
    // Saved rectangles are limited to the display, so its size has to be known before the windows
    // are added.
    q_gui_set_display_size(ctx, 1000, 800);
    // Zeroed, so every entry starts as not consumed.
    Q_GUI_PENDING_GEOM entries[5] = {};
    auto entry = [&](int i, const char *title, float x, float y, float w, float h, int state) {
        strcpy(entries[i].title, title);
        entries[i].x = x;
        entries[i].y = y;
        entries[i].w = w;
        entries[i].h = h;
        entries[i].state = state;
    };
    entry(0, "Tools", 10, 20, 300, 200, 0x1);
    entry(1, "Tools", 30, 40, 350, 250, 0x3); /* the later one wins */
    entry(2, "Wide", 1500, -4, 1400, 900, 0x41);
    entry(3, "Sized", 50, 60, 0, 300, 0x1);
    entry(4, "Other", 1, 2, 3, 4, 0);
    // The context gets its own heap block, filled from the local array, as it would hold a layout
    // that was read earlier.
    ctx->pending_layout = (Q_GUI_PENDING_GEOM *)malloc(sizeof entries);
    memcpy(ctx->pending_layout, entries, sizeof entries);
    ctx->pending_layout_count = 5;

    int tools = q_gui_add_window(ctx, "Tools", 0, 0, 100, 100);
    // Both entries of the title are used up, although only the later one gave its values.
    // Otherwise a second "Tools" would pick up the older rectangle.
    EXPECT_TRUE(ctx->pending_layout[0].consumed && ctx->pending_layout[1].consumed);
    Q_GUI_WINDOW *t = win(tools);
    EXPECT_FLOAT_EQ(t->x, 30);
    EXPECT_FLOAT_EQ(t->y, 40);
    EXPECT_FLOAT_EQ(t->w, 350);
    EXPECT_FLOAT_EQ(t->h, 250);
    EXPECT_EQ(t->state, Q_GUI_WIN_OPEN | Q_GUI_WIN_MINIMISED);
    /* a second window of that title gets nothing */
    Q_GUI_WINDOW *again = win(q_gui_add_window(ctx, "Tools", 5, 6, 110, 120));
    EXPECT_FLOAT_EQ(again->x, 5);
    EXPECT_FLOAT_EQ(again->w, 110);
    EXPECT_EQ(again->state, Q_GUI_WIN_OPEN);

    // The saved x of 1500 lies outside a display 1000 wide and -4 is negative, so both become 0,
    // and 1400 x 900 is cut to 1000 x 800. The saved state 0x41 returns as open and maximised.
    Q_GUI_WINDOW *wide = win(q_gui_add_window(ctx, "Wide", 0, 0, 100, 100));
    EXPECT_FLOAT_EQ(wide->x, 0); /* beyond the display */
    EXPECT_FLOAT_EQ(wide->y, 0); /* negative */
    EXPECT_FLOAT_EQ(wide->w, 1000);
    EXPECT_FLOAT_EQ(wide->h, 800);
    EXPECT_EQ(wide->state, Q_GUI_WIN_OPEN | Q_GUI_WIN_MAXIMISED);

    // The place is taken but the size is taken whole or not at all: the saved height of 300 is
    // good on its own and is still dropped with the width of 0.
    Q_GUI_WINDOW *sized = win(q_gui_add_window(ctx, "Sized", 0, 0, 111, 222));
    EXPECT_FLOAT_EQ(sized->x, 50);
    EXPECT_FLOAT_EQ(sized->w, 111); /* a saved width of 0 keeps the caller's size */
    EXPECT_FLOAT_EQ(sized->h, 222);
    // No window called "Other" has been added, so its entry waits for one.
    EXPECT_FALSE(ctx->pending_layout[4].consumed);
    /* an untitled window never takes saved geometry */
    q_gui_add_window(ctx, NULL, 0, 0, 10, 10);
    EXPECT_FALSE(ctx->pending_layout[4].consumed);
}

TEST_F(GuiContext, WindowsSortIntoTheirBands)
{
    LogCapture log;
    int a = q_gui_add_window(ctx, "A", 0, 0, 10, 10);
    int top = q_gui_add_window(ctx, "Top", 0, 0, 10, 10);
    // A window starts in the normal band, and this call moves it to its own at once, so the list
    // is in order after every step and needs no separate sorting.
    q_gui_window_set_zorder(ctx, top, Q_GUI_ZORDER_ALWAYS_ON_TOP, 0);
    int pop = q_gui_add_window(ctx, "Pop", 0, 0, 10, 10);
    q_gui_window_set_zorder(ctx, pop, Q_GUI_ZORDER_POPUP, 0);
    int f5 = q_gui_add_window(ctx, "F5", 0, 0, 10, 10);
    q_gui_window_set_zorder(ctx, f5, Q_GUI_ZORDER_FIXED, 5);
    int f1 = q_gui_add_window(ctx, "F1", 0, 0, 10, 10);
    q_gui_window_set_zorder(ctx, f1, Q_GUI_ZORDER_FIXED, 1);
    int f3 = q_gui_add_window(ctx, "F3", 0, 0, 10, 10);
    q_gui_window_set_zorder(ctx, f3, Q_GUI_ZORDER_FIXED, 3);
    int behind = q_gui_add_window(ctx, "Behind", 0, 0, 10, 10);
    q_gui_window_set_zorder(ctx, behind, Q_GUI_ZORDER_ALWAYS_BEHIND, 0);
    int b = q_gui_add_window(ctx, "B", 0, 0, 10, 10);
    // From the bottom: always behind, fixed by rising value, normal in order of creation, always
    // on top, popup. B was added last and still ends up under the two upper bands.
    EXPECT_EQ(order(), (std::vector<int>{behind, f1, f3, f5, a, b, top, pop}));

    /* an unknown mode is refused loudly and sorts as normal */
    int seven = q_gui_add_window(ctx, "Seven", 0, 0, 10, 10);
    // Starts out as fixed so that the fallback to normal is a visible change; on a window that was
    // normal already it would prove nothing.
    q_gui_window_set_zorder(ctx, seven, Q_GUI_ZORDER_FIXED, 0);
    q_gui_window_set_zorder(ctx, seven, 7, 9);
    std::string line = log_line(
        log, "q_gui_window_set_zorder: unknown z_mode 7 for window " + std::to_string(seven) +
                 " (expected Q_GUI_ZORDER_NORMAL, Q_GUI_ZORDER_ALWAYS_ON_TOP, Q_GUI_ZORDER_ALWAYS_BEHIND, "
                 "Q_GUI_ZORDER_FIXED, or Q_GUI_ZORDER_POPUP), falling back to Q_GUI_ZORDER_NORMAL");
    EXPECT_EQ(line.rfind("ERR:", 0), 0u) << log.text();
    EXPECT_EQ(q_gui_window_get_zorder(ctx, seven), Q_GUI_ZORDER_NORMAL);
    // Only the mode is replaced; the value of 9 is stored as given.
    EXPECT_EQ(q_gui_window_get_zvalue(ctx, seven), 9);
    /* it keeps its place in the list: the bottom of the normal band */
    EXPECT_EQ(order(), (std::vector<int>{behind, f1, f3, f5, seven, a, b, top, pop}));

    /* raise and lower act within the band, only on the modes that allow it */
    ctx->dirty = 0;
    std::vector<int> before = order();
    // None of these three modes lets a window be raised, and none of the next three lets it be
    // lowered, so the order stays as it was.
    for (int id : {top, behind, f1}) q_gui_raise_window(ctx, id);
    for (int id : {pop, f5, top}) q_gui_lower_window(ctx, id);
    EXPECT_EQ(order(), before);
    q_gui_raise_window(ctx, a);
    EXPECT_EQ(order(), (std::vector<int>{behind, f1, f3, f5, seven, b, a, top, pop}));
    // Goes to the bottom of its own band, below "Seven" but still above the fixed windows.
    q_gui_lower_window(ctx, b);
    EXPECT_EQ(order(), (std::vector<int>{behind, f1, f3, f5, b, seven, a, top, pop}));
    // Changing the order this way does not ask for a redraw, unlike adding a window below.
    EXPECT_EQ(ctx->dirty, 0);
    int pop2 = q_gui_add_window(ctx, "Pop2", 0, 0, 10, 10);
    q_gui_window_set_zorder(ctx, pop2, Q_GUI_ZORDER_POPUP, 0);
    // It was added as a normal window, so it stood below "Pop" in the list, and joining the popup
    // band keeps that relative order. Only raising it puts it in front.
    EXPECT_EQ(order().back(), pop);
    q_gui_raise_window(ctx, pop2);
    EXPECT_EQ(order().back(), pop2);
    /* a new normal window lands on top of the normal band, under the others */
    ctx->dirty = 0;
    int c = q_gui_add_window(ctx, "C", 0, 0, 10, 10);
    EXPECT_EQ(order(), (std::vector<int>{behind, f1, f3, f5, b, seven, a, c, top, pop, pop2}));
    // Adding a window changes the picture, so the context is marked for a redraw.
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(q_gui_window_get_zorder(ctx, 999), 0);
}

TEST_F(GuiContext, OpenCloseMinimiseAndTopmost)
{
    int a = q_gui_add_window(ctx, "A", 0, 0, 100, 100);
    int b = q_gui_add_window(ctx, "B", 0, 0, 100, 100);
    int c = q_gui_add_window(ctx, "C", 0, 0, 100, 100);
    EXPECT_EQ(q_gui_get_topmost_open_window(ctx), c);
    // Rolls up the topmost window, which then no longer counts as topmost; once B is closed as
    // well, A is the only candidate left.
    q_gui_minimize_window(ctx, c);
    EXPECT_EQ(q_gui_window_is_minimised(ctx, c), 1);
    q_gui_close_window(ctx, b);
    EXPECT_EQ(q_gui_get_topmost_open_window(ctx), a);
    q_gui_close_window(ctx, a);
    EXPECT_EQ(q_gui_get_topmost_open_window(ctx), -1);
    // B is closed at this point, so toggling opens it; A stays closed until it is opened further
    // down.
    q_gui_toggle_window(ctx, b);
    EXPECT_EQ(q_gui_window_is_open(ctx, b), 1);
    q_gui_minimize_window(ctx, c); /* flips */
    EXPECT_EQ(q_gui_window_is_minimised(ctx, c), 0);
    q_gui_minimize_window(ctx, c);
    // Restoring only clears the minimised state and does not flip it, so the second call leaves
    // the window as the first did.
    q_gui_restore_window(ctx, c);
    q_gui_restore_window(ctx, c);
    EXPECT_EQ(q_gui_window_is_minimised(ctx, c), 0);
    EXPECT_EQ(q_gui_get_topmost_open_window(ctx), c);
    q_gui_open_window(ctx, a);
    EXPECT_EQ(q_gui_window_is_open(ctx, a), 1);
    EXPECT_EQ(q_gui_get_topmost_open_window(ctx), c); /* opening does not raise */

    /* closing takes the focus from a widget of the window, not from others */
    int in_b = widget(b, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    int in_c = widget(c, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    q_gui_set_focus(ctx, in_c);
    // The focused widget is in C, so closing B must leave the focus alone.
    q_gui_close_window(ctx, b);
    EXPECT_EQ(q_gui_get_focus(ctx), in_c);
    q_gui_open_window(ctx, b);
    q_gui_set_focus(ctx, in_b);
    q_gui_close_window(ctx, b);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    // The focus is kept in two places, the context's id and the widget's state flag, and both have
    // to be cleared or the widget would still look focused.
    EXPECT_EQ(q_gui_get_widget(ctx, in_b)->state & Q_GUI_STATE_FOCUSED, 0);
    EXPECT_EQ(q_gui_window_is_open(ctx, 42), 0);
}

TEST_F(GuiContext, MaximisingTwiceRestoresTheExactRectangle)
{
    q_gui_set_display_size(ctx, 1280, 800);
    int w = q_gui_add_window(ctx, "W", 13.25f, 17.5f, 333.75f, 222.125f);
    // Rolled up first, because maximising has to end that state as well: a maximised window that
    // stayed rolled up would not fill the display.
    q_gui_minimize_window(ctx, w);
    q_gui_maximize_window(ctx, w);
    Q_GUI_WINDOW *p = win(w);
    EXPECT_EQ(p->state, Q_GUI_WIN_OPEN | Q_GUI_WIN_MAXIMISED); /* no longer rolled up */
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 1);
    EXPECT_FLOAT_EQ(p->x, 0);
    EXPECT_FLOAT_EQ(p->y, 0);
    EXPECT_FLOAT_EQ(p->w, 1280);
    EXPECT_FLOAT_EQ(p->h, 800);
    q_gui_maximize_window(ctx, w);
    // Compared with EXPECT_EQ and not EXPECT_FLOAT_EQ: the rectangle must return to the bit, as it
    // does when it is stored and not worked out again from fractions of the display.
    EXPECT_EQ(p->x, 13.25f);
    EXPECT_EQ(p->y, 17.5f);
    EXPECT_EQ(p->w, 333.75f);
    EXPECT_EQ(p->h, 222.125f);
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 0);

    /* with a virtual canvas the window fills the canvas */
    q_gui_set_virtual_size(ctx, 640, 480);
    q_gui_maximize_window(ctx, w);
    // The canvas of 640 x 480 counts here and not the display of 1280 x 800 set above.
    EXPECT_FLOAT_EQ(p->w, 640);
    EXPECT_FLOAT_EQ(p->h, 480);
}

TEST_F(GuiContext, WindowRectangleMovesItsWidgets)
{
    q_gui_set_display_size(ctx, 1000, 500);
    int w = q_gui_add_window(ctx, "W", 0, 0, 200, 100);
    int g = widget(w, Q_GUI_KIND_SLIDER, 20, 10, 100, 50);
    Q_GUI_WIDGET *p = q_gui_get_widget(ctx, g);
    // A widget keeps its rectangle as fractions of the window as well: 20 of 200 is 0.1, and 50 of
    // 100 is 0.5.
    EXPECT_FLOAT_EQ(p->rel_x, 0.1f);
    EXPECT_FLOAT_EQ(p->rel_h, 0.5f);

    ctx->dirty = 0;
    // Both sides double, so the widget's place and size double too: 20 becomes 40 and 100 becomes
    // 200. The window's own move to (100, 50) does not enter, because widget coordinates start at
    // the window.
    q_gui_window_set_rect(ctx, w, 100, 50, 400, 200);
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_FLOAT_EQ(p->x, 40);
    EXPECT_FLOAT_EQ(p->y, 20);
    EXPECT_FLOAT_EQ(p->w, 200);
    EXPECT_FLOAT_EQ(p->h, 100);
    Q_GUI_WINDOW *pw = win(w);
    // The window in turn is kept as fractions of the display: 100 of 1000, and 200 of 500.
    EXPECT_FLOAT_EQ(pw->norm_x, 0.1f);
    EXPECT_FLOAT_EQ(pw->norm_h, 0.4f);

    /* only x scales: the y side keeps the widget and records it anew */
    q_gui_window_set_rect_axes(ctx, w, 100, 50, 800, 400, 1, 0);
    // The width went from 400 to 800, so x and w double. On the y axis the widget keeps 20 and
    // 100, and its fractions are taken from the new height: 20 / 400 = 0.05 and 100 / 400 = 0.25.
    EXPECT_FLOAT_EQ(p->x, 80);
    EXPECT_FLOAT_EQ(p->w, 400);
    EXPECT_FLOAT_EQ(p->y, 20);
    EXPECT_FLOAT_EQ(p->h, 100);
    EXPECT_FLOAT_EQ(p->rel_y, 0.05f);
    EXPECT_FLOAT_EQ(p->rel_h, 0.25f);

    /* moved, or centred again, at the size it has: every widget keeps its
     * rectangle to the bit (51 / 194 * 194 and 52 / 193 * 193 are a hair
     * short of 51 and 52 in floats), on both axes and on the one asked */
    const struct {
        float ww, wh, x, y, bw, bh;
    } kept[] = {{600, 193, 15, 51, 570, 52}, {600, 194, 15, 51, 570, 52}, {194, 193, 51, 118, 52, 51}};
    for (const auto &k : kept) {
        SCOPED_TRACE(testing::Message() << "a window " << k.ww << " x " << k.wh);
        // The window gets its size before the widget gets its rectangle, so the fractions are
        // recorded against the size that is kept afterwards.
        q_gui_window_set_rect(ctx, w, 0, 0, k.ww, k.wh);
        q_gui_widget_set_rect(ctx, g, k.x, k.y, k.bw, k.bh);
        // The second pass starts from what the first one left, so a small error in either call
        // would also show in the other's result.
        for (int axes = 0; axes < 2; axes++) {
            if (axes)
                q_gui_window_set_rect_axes(ctx, w, 7, 9, k.ww, k.wh, 1, 1);
            else
                q_gui_window_set_rect(ctx, w, 340.5f, 256.5f, k.ww, k.wh);
            // Plain == on purpose, as EXPECT_FLOAT_EQ accepts a difference of a few units in the
            // last place and would let the drift through. Nine digits are enough to tell any two
            // floats apart in the message.
            EXPECT_TRUE(p->x == k.x && p->y == k.y && p->w == k.bw && p->h == k.bh)
                << std::setprecision(9) << p->x << ", " << p->y << ", " << p->w << " x " << p->h;
        }
    }

    // Zero and negative sizes become 1, so that fractions of the window never divide by zero.
    q_gui_window_set_rect(ctx, w, 0, 0, 0, -3);
    EXPECT_FLOAT_EQ(pw->w, 1);
    EXPECT_FLOAT_EQ(pw->h, 1);
}

TEST_F(GuiContext, AutofitSizesTheWindowAroundItsVisibleWidgets)
{
    LogCapture log;
    // The width is 10 + 300 + 10 = 320. Growing left and up keeps the right and bottom edges at
    // 250: 250 - 320 = -70 and 250 - 248 = 2. In the centred case half the new size is taken from
    // 100: 100 - 160 = -60 and 100 - 124 = -24.
    struct Case {
        int flags;
        float x, y, w, h; /* expected window rectangle */
    } cases[] = {
        {Q_GUI_AUTOFIT_WIDTH, 100, 100, 320, 150},
        {Q_GUI_AUTOFIT_HEIGHT, 100, 100, 150, 248}, /* 10 + 200 + 10 + title bar 28 */
        {Q_GUI_AUTOFIT_WIDTH | Q_GUI_AUTOFIT_HEIGHT | Q_GUI_AUTOFIT_GROW_LEFT | Q_GUI_AUTOFIT_GROW_UP, -70,
         2, 320, 248},
        {Q_GUI_AUTOFIT_WIDTH | Q_GUI_AUTOFIT_HEIGHT | Q_GUI_AUTOFIT_CENTER, -60, -24, 320, 248},
    };
    for (const Case &c : cases) {
        int w = q_gui_add_window(ctx, "Fit", 100, 100, 150, 150);
        widget(w, Q_GUI_KIND_SLIDER, 0, 0, 300, 200);
        // Much larger than the visible widget, so counting it by mistake would change each
        // expected size.
        int hidden = widget(w, Q_GUI_KIND_SLIDER, 0, 0, 900, 900);
        q_gui_widget_set_visible(ctx, hidden, 0);
        q_gui_window_set_autofit(ctx, w, c.flags, 10);
        q_gui_window_apply_autofit(ctx, w);
        Q_GUI_WINDOW *p = win(w);
        EXPECT_FLOAT_EQ(p->x, c.x) << c.flags;
        EXPECT_FLOAT_EQ(p->y, c.y) << c.flags;
        EXPECT_FLOAT_EQ(p->w, c.w) << c.flags;
        EXPECT_FLOAT_EQ(p->h, c.h) << c.flags;
        // The content extent is that of the widgets alone, without padding or title bar.
        EXPECT_FLOAT_EQ(p->content_w, 300);
        EXPECT_FLOAT_EQ(p->content_h, 200);
    }
    /* never below the smallest size; without a title bar its height is not added */
    int small = q_gui_add_window(ctx, "Small", 0, 0, 500, 500);
    q_gui_window_set_flags(ctx, small, Q_GUI_WINDOW_NO_TITLEBAR);
    widget(small, Q_GUI_KIND_SLIDER, 0, 0, 10, 70);
    q_gui_window_set_autofit(ctx, small, Q_GUI_AUTOFIT_WIDTH | Q_GUI_AUTOFIT_HEIGHT, 0);
    q_gui_window_apply_autofit(ctx, small);
    // The widget needs a width of 10, which is raised to the smallest, 120. The height of 70 is
    // already above the smallest, 60, and stays, with no 28 added.
    EXPECT_FLOAT_EQ(win(small)->w, 120);
    EXPECT_FLOAT_EQ(win(small)->h, 70);

    // Both setters refuse a missing window, but at different levels: this one logs an error and
    // the bitmaps one a warning.
    q_gui_window_set_autofit(ctx, 555, 1, 0);
    EXPECT_EQ(log_line(log, "q_gui_window_set_autofit: window 555 not found").rfind("ERR:", 0), 0u);
    q_gui_window_set_bitmaps(ctx, 556, NULL, NULL, 1);
    EXPECT_EQ(log_line(log, "q_gui_window_set_bitmaps: window 556 not found").rfind("WARNING:", 0), 0u);

    /* fitting to the content counts hidden widgets too and keeps the place */
    int fit = q_gui_add_window(ctx, "Content", 7, 8, 50, 50);
    int hid = widget(fit, Q_GUI_KIND_SLIDER, 0, 0, 400, 30);
    q_gui_widget_set_visible(ctx, hid, 0);
    q_gui_window_fit_content(ctx, fit);
    // 400 plus 10 on each side, although the only widget is hidden; applying autofit would have
    // skipped it.
    EXPECT_FLOAT_EQ(win(fit)->w, 420);
    EXPECT_FLOAT_EQ(win(fit)->h, 78); /* 30 + 20 + 28, above the smallest 60 */
    EXPECT_FLOAT_EQ(win(fit)->x, 7);
}

TEST_F(GuiContext, TitleBarButtonRectangles)
{
    int w = q_gui_add_window(ctx, "W", 100, 50, 400, 300);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_MAXIMIZE_BUTTON |
                                       Q_GUI_WINDOW_CLOSE_BUTTON);
    // Indexed by the button's number, 1 to 3, so x[0] stays unused. The other three variables are
    // overwritten on each pass, which is fine because the buttons share their row and size.
    float x[4], y, bw, bh;
    for (int b = 1; b <= 3; b++) ASSERT_EQ(q_gui_window_button_rect(ctx, w, b, &x[b], &y, &bw, &bh), 1);
    EXPECT_FLOAT_EQ(bw, 24); /* title bar 28 - 4 */
    EXPECT_FLOAT_EQ(bh, 24);
    EXPECT_FLOAT_EQ(y, 52);
    // Buttons are placed from the right: a margin of 4, then the close button of 24 at x 472, and
    // each further one 2 pixels to the left of the last.
    EXPECT_FLOAT_EQ(x[3], 100 + 400 - 4 - 24);
    EXPECT_FLOAT_EQ(x[3] - x[1], 2 * 24 + 2 * 2);
    EXPECT_FLOAT_EQ(x[3] - x[2], 24 + 2);

    /* a missing button moves the others right; no title bar, no buttons */
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_CLOSE_BUTTON);
    EXPECT_EQ(q_gui_window_button_rect(ctx, w, Q_GUI_TB_MAXIMIZE, NULL, NULL, NULL, NULL), 0);
    // x[3] still holds the close button's place from the first layout. That button does not move,
    // and the minimise button closes up to it at 24 + 2 pixels.
    q_gui_window_button_rect(ctx, w, Q_GUI_TB_MINIMIZE, &x[1], NULL, NULL, NULL);
    EXPECT_FLOAT_EQ(x[1], x[3] - 26);
    // A size in the style replaces the one derived from the title bar. The smaller button is
    // centred in the bar: 50 + (28 - 16) / 2 = 56.
    ctx->style.tb_btn_size = 16;
    q_gui_window_button_rect(ctx, w, Q_GUI_TB_CLOSE, &x[3], &y, &bw, NULL);
    EXPECT_FLOAT_EQ(bw, 16);
    EXPECT_FLOAT_EQ(x[3], 100 + 400 - 4 - 16);
    EXPECT_FLOAT_EQ(y, 56);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_NO_TITLEBAR);
    // The close flag is still set, so it is the missing title bar alone that takes the button
    // away.
    EXPECT_EQ(q_gui_window_button_rect(ctx, w, Q_GUI_TB_CLOSE, NULL, NULL, NULL, NULL), 0);
    EXPECT_EQ(q_gui_window_button_rect(ctx, w, 4, NULL, NULL, NULL, NULL), 0);
}

TEST_F(GuiContext, TitlesAndCaptionsAreCutBetweenCharacters)
{
    // At most 127 bytes are kept, and a character that would pass that limit is dropped whole. So
    // 125 + 2 bytes fit exactly, 126 + 2 lose both bytes, and 125 + 4 lose all four. A lone lead
    // byte counts with the four characters of its code, which do not fit after 126.
    struct Case {
        std::string text;
        size_t kept; /* bytes */
    } cases[] = {
        {std::string(127, 'a'), 127},
        {std::string(200, 'a'), 127},
        {std::string(125, 'a') + "\xC3\xA9", 127},         /* é ends exactly at 127 */
        {std::string(126, 'a') + "\xC3\xA9", 126},         /* é would pass 127 */
        {std::string(124, 'a') + "\xE2\x82\xAC" "b", 127}, /* € fits, b does not */
        {std::string(125, 'a') + "\xF0\x9F\x93\xB7", 125}, /* a 4-byte camera does not */
        {std::string(126, 'a') + "\xC3", 126},             /* a lone lead byte, shown "\xc3", does not */
    };
    for (const Case &c : cases) {
        int w = q_gui_add_window(ctx, c.text.c_str(), 0, 0, 10, 10);
        // The caption is cut by the same rule as the title, so both are compared with the same
        // prefix.
        q_gui_window_set_caption(ctx, w, c.text.c_str());
        EXPECT_EQ(std::string(win(w)->title), c.text.substr(0, c.kept));
        EXPECT_EQ(std::string(win(w)->caption), c.text.substr(0, c.kept));
    }
    /* where it fits, the byte shows as its code */
    const int lone = q_gui_add_window(ctx, (std::string(123, 'a') + "\xC3").c_str(), 0, 0, 10, 10);
    // 123 letters and the four characters of the code make exactly 127.
    EXPECT_EQ(std::string(win(lone)->title), std::string(123, 'a') + "\\xc3");
    int w = q_gui_add_window(ctx, NULL, 0, 0, 10, 10);
    EXPECT_STREQ(win(w)->title, "");
    q_gui_window_set_caption(ctx, w, "Shown");
    // A null caption clears the one set just before and does not leave it standing.
    q_gui_window_set_caption(ctx, w, NULL);
    EXPECT_STREQ(win(w)->caption, "");
}

TEST_F(GuiContext, CursorCallsAllegroOnlyWhenTheCursorInForceChanges)
{
    // The hooks belong to no context, since the call takes none, so they have to be put back at
    // the end or later tests would go on calling the counters.
    _q_gui_set_cursor_calls(count_system, count_custom);
    cursor_system_calls = cursor_custom_calls = 0;
    // Made-up addresses: they are only compared and handed to the counting functions, so nothing
    // may follow them. This is why the hooks are set first.
    ALLEGRO_DISPLAY *main_display = (ALLEGRO_DISPLAY *)0x1000, *other = (ALLEGRO_DISPLAY *)0x2000;
    ALLEGRO_MOUSE_CURSOR *hand = (ALLEGRO_MOUSE_CURSOR *)0x3000;

    /* without any display nothing is called, yet the cursor counts as applied */
    q_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, NULL);
    EXPECT_EQ(cursor_system_calls, 0);
    EXPECT_EQ(q_gui_get_cursor(ctx, NULL), ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT);
    // Returns to the default while there is still no display, so that the first step below finds
    // it in force already and makes no call.
    q_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, NULL);

    q_gui_set_display(ctx, main_display);
    // The steps build on each other, so their order matters: the call counts are running totals,
    // and what a step must do depends on the cursor the one before left in force.
    struct Step {
        int id;
        ALLEGRO_MOUSE_CURSOR *custom;
        int mouse_down;
        int system_calls, custom_calls; /* totals after the step */
        int applied;
    } steps[] = {
        {ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, NULL, 0, 0, 0, 1}, /* already in force */
        {ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK, NULL, 0, 1, 0, ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK},
        {ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK, NULL, 0, 1, 0, ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK},
        {ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE, NULL, 1, 1, 0, ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK}, /* dragging */
        {0, hand, 0, 1, 1, ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK},
        {0, hand, 0, 1, 1, ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK},
        {ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK, NULL, 0, 2, 1, ALLEGRO_SYSTEM_MOUSE_CURSOR_LINK}, /* back from custom */
    };
    for (size_t i = 0; i < sizeof steps / sizeof *steps; i++) {
        const Step &s = steps[i];
        // A held button keeps the cursor as it is: in the fourth step the move cursor is requested
        // but LINK stays in force.
        ctx->mouse_down = s.mouse_down;
        q_gui_set_cursor(ctx, s.id, s.custom);
        // The request is stored in every step, also when it is not applied, so it is checked apart
        // from the cursor in force.
        EXPECT_EQ(ctx->cursor_request_id, s.id) << i;
        EXPECT_EQ(ctx->cursor_request_custom, s.custom) << i;
        EXPECT_EQ(cursor_system_calls, s.system_calls) << i;
        EXPECT_EQ(cursor_custom_calls, s.custom_calls) << i;
        // While a custom cursor is shown, the id reported is still that of the last system cursor.
        // Returning to that same id must nevertheless call Allegro, as the last step shows.
        EXPECT_EQ(q_gui_get_cursor(ctx, NULL), s.applied) << i;
    }
    EXPECT_EQ(cursor_target, main_display);
    /* the display of the last input event goes first */
    ctx->input_display = other;
    // The step before ended with a system cursor, so the hand is a change again and has to be
    // applied, this time on the other display.
    q_gui_set_cursor(ctx, 0, hand);
    EXPECT_EQ(cursor_custom_calls, 2);
    EXPECT_EQ(cursor_target, other);
    ALLEGRO_MOUSE_CURSOR *in_force = NULL;
    q_gui_get_cursor(ctx, &in_force);
    EXPECT_EQ(in_force, hand);
    ctx->input_display = NULL;
    _q_gui_set_cursor_calls(NULL, NULL);
}

TEST_F(GuiContext, RedrawIsNeededWhileDirtyAnimatedOrACaretBlinks)
{
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1);
    ctx->dirty = 0;
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0);
    q_gui_mark_dirty(ctx);
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1);
    ctx->dirty = 0;
    ctx->redraw_until = 100.5;
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1);
    // Exactly at the end time the animation is over: a redraw is needed only while the clock is
    // before it.
    gui_test_time = 100.5;
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0);
    int w = q_gui_add_window(ctx, "W", 0, 0, 100, 100);
    int text = widget(w, Q_GUI_KIND_TEXTAREA, 0, 0, 50, 20);
    int slider = widget(w, Q_GUI_KIND_SLIDER, 0, 30, 50, 20);
    // Adding the window and widgets marked the context dirty, which would hide what the focus
    // does.
    ctx->dirty = 0;
    q_gui_set_focus(ctx, slider);
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0);
    q_gui_set_focus(ctx, text);
    // The context is not dirty here, so the focused text area alone asks for frames, to let its
    // caret blink.
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1);
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1); /* asking changes nothing */
}

TEST_F(GuiContext, DefaultFontRecomputesTheContentExtent)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 100, 100);
    widget(w, Q_GUI_KIND_SLIDER, 10, 20, 300, 40);
    int hidden = widget(w, Q_GUI_KIND_SLIDER, 0, 0, 900, 900);
    q_gui_widget_set_visible(ctx, hidden, 0);
    ALLEGRO_FONT *other = al_create_builtin_font();
    EXPECT_EQ(q_gui_set_default_font(ctx, other), 1);
    EXPECT_EQ(ctx->default_font, other);
    // The extent reaches to the far edges of the visible widget, 10 + 300 and 20 + 40; the hidden
    // one of 900 x 900 is left out.
    EXPECT_FLOAT_EQ(win(w)->content_w, 310);
    EXPECT_FLOAT_EQ(win(w)->content_h, 60);
    // The old font goes back in before the other is destroyed, so that the context does not hold a
    // freed font.
    q_gui_set_default_font(ctx, font);
    al_destroy_font(other);
}

TEST_F(GuiContext, WindowSettersStoreWhatTheyAreGiven)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 100, 100);
    int user = 0;
    // It captures nothing, so it converts to the plain function pointer the setters take.
    auto cb = [](int, void *) {};
    q_gui_window_set_close_callback(ctx, w, cb, &user);
    q_gui_window_set_minimize_callback(ctx, w, cb, &user);
    q_gui_window_set_maximize_callback(ctx, w, cb, NULL);
    q_gui_window_set_content_draw_callback(ctx, w, cb, &user);
    q_gui_window_set_wheel_scrollbar(ctx, w, 17);
    q_gui_window_set_flags(ctx, w, 0x30);
    Q_GUI_WINDOW *p = win(w);
    EXPECT_EQ(p->close_data, &user);
    EXPECT_NE(p->on_content_draw, nullptr);
    EXPECT_EQ(p->maximize_data, nullptr);
    EXPECT_EQ(p->wheel_scrollbar, 17);
    EXPECT_EQ(q_gui_window_get_flags(ctx, w), 0x30);
    EXPECT_EQ(q_gui_window_get_flags(ctx, w + 1), 0);

    // Made-up addresses again: they are only stored and compared, and nothing is drawn in this
    // test.
    ALLEGRO_BITMAP *bm[3] = {(ALLEGRO_BITMAP *)0x10, (ALLEGRO_BITMAP *)0x20, (ALLEGRO_BITMAP *)0x30};
    q_gui_window_set_tb_button_bitmaps(ctx, w, Q_GUI_TB_CLOSE, bm[0], bm[1], bm[2]);
    // Buttons are numbered 1 to 3, so 4 and 0 are both outside and must write nothing.
    q_gui_window_set_tb_button_bitmaps(ctx, w, 4, bm[2], bm[2], bm[2]);
    q_gui_window_set_tb_button_bitmaps(ctx, w, 0, bm[2], bm[2], bm[2]);
    // The row is the button's number less one: close, number 3, is row 2, and its second bitmap is
    // column 1.
    EXPECT_EQ(p->tb_bitmaps[2][1], bm[1]);
    EXPECT_EQ(p->tb_bitmaps[0][0], nullptr);
    q_gui_window_set_bitmaps(ctx, w, bm[0], bm[1], 2);
    EXPECT_EQ(p->bg_bitmap, bm[0]);
    EXPECT_EQ(p->title_bitmap, bm[1]);
    EXPECT_EQ(p->bg_mode, 2);
    Q_GUI_THEME red = q_gui_default_theme();
    red.bg_hover = al_map_rgb(255, 0, 0);
    q_gui_window_set_tb_close_theme(ctx, w, &red);
    q_gui_window_set_tb_btn_theme(ctx, w, NULL);
    EXPECT_EQ(colour_bytes(p->tb_close_theme.bg_hover), (std::array<int, 4>{255, 0, 0, 255}));
    // The window changed its own copy only, so the context still has the colour that new windows
    // will get.
    EXPECT_EQ(colour_bytes(ctx->tb_close_theme.bg_hover), (std::array<int, 4>{232, 17, 35, 220}));
}
