/* The toolkit's add-ons driven through the X server at UI scales 1 and 2:
 * a right click opens a pop-up menu at the pointer, hovering opens its
 * submenu and a click picks; clicks on tree rows fill and open lazy nodes;
 * a curve point and the colour wheel's marker are dragged; the colour
 * picker shows its colour and the eyedropper becomes the cursor. Each is
 * checked on screenshots at the pixels that tell it apart. */
#include <functional>
#include <string>
#include <vector>

#include "gui_x11_test.h"
#include "q_gui_color.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "q_gui_popup.h"

namespace {

// Fills Allegro's colour struct directly, turning each 0 to 255 channel into a 0 to 1 float with
// full alpha.
ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

// The colours to look for in screenshots, matching probe_theme: RED is a normal background, GREEN
// a hovered one, BLUE an active one and YELLOW normal text. BODY is the window behind the widgets.
const int RED[3] = {200, 0, 0}, GREEN[3] = {0, 200, 0}, BLUE[3] = {0, 0, 200}, BODY[3] = {20, 20, 20},
          YELLOW[3] = {255, 255, 0};

// Gives each state a flat colour of its own, so that one pixel tells which state a widget was
// drawn in. The corner radii are 0 so that fills reach right into the corners.
Q_GUI_THEME probe_theme(void)
{
    Q_GUI_THEME t = q_gui_default_theme();
    t.bg_normal = opaque(200, 0, 0);
    t.bg_hover = opaque(0, 200, 0);
    t.bg_active = opaque(0, 0, 200);
    t.border_normal = opaque(0, 0, 200);
    t.border_hover = opaque(0, 200, 0);
    t.border_active = opaque(0, 0, 200);
    t.text_normal = opaque(255, 255, 0);
    t.text_hover = opaque(255, 255, 255);
    t.text_active = opaque(255, 255, 255);
    t.corner_rx = t.corner_ry = 0;
    return t;
}

// Ids in the order they were picked. Being global, it has to be emptied between runs.
std::vector<int> picked;
void note_pick(Q_GUI_POPUP *, int id, void *)
{
    picked.push_back(id);
}

/* The context menu opens where the right button went down. */
int open_menu_on_right(int, const Q_GUI_MOUSE_EVENT *ev, void *user)
{
    // Allegro numbers the right button 2, whereas X numbers it 3, which is what click() is given.
    // Returns 0 for everything except this press.
    if (ev->type != Q_GUI_MOUSE_PRESS || ev->button != 2) return 0;
    // The custom area covers the display from (0, 0), so positions within it and on the screen are
    // the same.
    q_gui_popup_open((Q_GUI_POPUP *)user, ev->x, ev->y);
    return 1;
}

// The tree that fill_folder adds to; a test must set it before the first click can open a folder.
Q_GUI_TREE *filled_tree = nullptr;
// Adds the children of a lazy node when they are first needed. Node 0 gets 2025 and 2026; another
// node gets a single child named after it, such as 2026-01 under 2026. Children are lazy too, so
// they can be opened in turn.
void fill_folder(int node, void *)
{
    for (const char *name : {"2025", "2026"}) {
        std::string text = node == 0 ? name : std::string(filled_tree->nodes[node].text) + "-01";
        int child = q_gui_tree_add_node(filled_tree, text.c_str(), node, 0);
        q_gui_tree_set_lazy(filled_tree, child, 1);
        if (node != 0) break;
    }
}

// Input takes the real route: a helper asks the X server to move or press, then waits until the
// matching event has arrived in the queue and been handed to the context. When a helper returns
// true, the toolkit has already reacted and the result can be checked at once.
class GuiX11Addons : public GuiX11 {
protected:
    void SetUp() override
    {
        GuiX11::SetUp();
        // A skip or a failed assertion in the base SetUp only leaves that function, so it has to
        // be checked here before going on.
        if (HasFatalFailure() || IsSkipped()) return;
        main_id = display_find_window("Veltrano test");
        ASSERT_NE(main_id, 0ul);
        picked.clear();
    }

    /* A fresh context for UI scale s: the style scaled, the probe theme, a
     * body window filling the display. */
    int fresh(float s)
    {
        // Drops the context of the base SetUp or of the scale before, and with it the ids and
        // window pointers taken from it. TearDown destroys the last one.
        q_gui_destroy_ctx(&ctx);
        ctx = q_gui_new_ctx(font);
        q_gui_set_display(ctx, main_display);
        q_gui_set_event_queue(ctx, queue);
        q_gui_set_display_size(ctx, 1280, 800);
        // Style and theme are in place before any window or widget is added, because a new widget
        // starts with the theme the context has at that moment.
        gui_scale_style(&ctx->style, s);
        q_gui_set_theme(ctx, probe_theme());
        int w = q_gui_add_window(ctx, "Body", 0, 0, 1280, 800);
        // Without a title bar, widget positions in this window are also display positions.
        q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
        // Changed for this window alone, so that red widgets stand out against it.
        win(w)->theme.bg_normal = opaque(BODY[0], BODY[1], BODY[2]);
        return w;
    }

    // Hands events to the context in order of arrival until one satisfies want, and returns false
    // if that takes longer than limit seconds in all.
    bool route_until(const std::function<bool(const ALLEGRO_EVENT &)> &want, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            // Worked out anew for each event, so a stream of other events cannot stretch the wait
            // past the deadline.
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            // Routed before it is tested, so the wanted event has taken effect by the time this
            // returns.
            q_gui_process_event(ctx, &ev);
            if (want(ev)) return true;
        }
    }
    /* The pointer to (x, y) through the X server, its motion routed. */
    bool pointer(int x, int y)
    {
        // Moving to where the pointer already is would bring no motion event and the wait would
        // time out, so it steps aside first: from (5, 5) to (8, 8) and back. The inner call has a
        // different target, so it goes no deeper.
        if (x == last_x && y == last_y && !pointer(x + 3, y + 3)) return false;
        last_x = x;
        last_y = y;
        return display_move_pointer(x, y) && route_until([x, y](const ALLEGRO_EVENT &e) {
                   return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.x == x && e.mouse.y == y;
               });
    }
    /* An X button (1 left, 3 right) down or up where the pointer is, routed. */
    bool button(int b, bool down)
    {
        const int type = down ? ALLEGRO_EVENT_MOUSE_BUTTON_DOWN : ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        // Only the event type is compared, not the button number.
        return display_button(b, down) &&
               route_until([type](const ALLEGRO_EVENT &e) { return (int)e.type == type; });
    }
    // Each step waits for its own event, and the chain stops at the first one that fails.
    bool click(int x, int y, int b = 1) { return pointer(x, y) && button(b, true) && button(b, false); }
    bool drag(int x0, int y0, int x1, int y1)
    {
        // Goes by way of the midpoint, so the widget sees motion with the button down before the
        // final position.
        return pointer(x0, y0) && button(1, true) && pointer((x0 + x1) / 2, (y0 + y1) / 2) && pointer(x1, y1) &&
               button(1, false);
    }

    unsigned long main_id = 0;
    int last_x = -1, last_y = -1;
};

// Cuts the coordinates to whole pixels and reports the colour found there. The arguments are
// evaluated more than once, so they must have no side effects; a message can be added with <<.
#define EXPECT_PIXEL(shot, x, y, c)                                                                                    \
    EXPECT_TRUE((shot).near((int)(x), (int)(y), (c)[0], (c)[1], (c)[2])) << "at " << (int)(x) << "," << (int)(y)   \
                                                                         << ": " << (shot).describe((int)(x), (int)(y))

} // namespace

TEST_F(GuiX11Addons, ARightClickOpensTheMenuAtThePointerHoverOpensItsSubmenuAndAClickPicks)
{
    for (int si : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << si);
        const float s = (float)si;
        int body = fresh(s);
        Q_GUI_POPUP *menu = q_gui_popup_new(ctx, s, note_pick, NULL);
        ASSERT_NE(menu, nullptr);
        q_gui_popup_add_item(menu, 0, "Copy", 1, NULL);
        // The returned handle is the parent for the two items below and also names the submenu's
        // window; 0 is the top menu.
        int sub = q_gui_popup_add_submenu(menu, 0, "Label", NULL);
        q_gui_popup_add_item(menu, sub, "Red", 11, NULL);
        q_gui_popup_add_item(menu, sub, "Green", 12, NULL);
        int area = q_gui_add_custom(ctx, body, 0, 0, 1280, 800, NULL, NULL);
        q_gui_custom_set_mouse(ctx, area, open_menu_on_right, menu);

        // H is the row height, 16 at scale 1 and 24 at scale 2: it does not double, as the font
        // stays the same size. W is the menu width, 120 and 240.
        const int px = (int)(200 * s), py = (int)(150 * s), H = (int)(8 * s + 8), W = (int)(120 * s);
        ASSERT_TRUE(click(px, py, 3));
        ASSERT_EQ(q_gui_popup_is_open(menu), 1);
        Q_GUI_WINDOW *root = win(q_gui_popup_window(menu, 0));
        EXPECT_FLOAT_EQ(root->x, (float)px);
        EXPECT_FLOAT_EQ(root->y, (float)py);

        /* onto the submenu's row: it opens beside the menu, overlapping 2 s */
        ASSERT_TRUE(pointer(px + 20, py + H + H / 2));
        ASSERT_EQ(q_gui_window_is_open(ctx, q_gui_popup_window(menu, sub)), 1);
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "popup-open-" + std::to_string(si));
        // Taken 30 s in from the right edge, past the short label, so that the background is read
        // and not the text.
        EXPECT_PIXEL(shot, px + W - 30 * s, py + H / 2, RED) << "the first row";
        EXPECT_PIXEL(shot, px + W - 30 * s, py + H + H / 2, GREEN) << "the open submenu's row";
        // The submenu's top left corner, (318, 166) at scale 1: the menu's right edge less the
        // overlap, level with the row that opened it.
        const int sx = px + W - (int)(2 * s), sy = py + H;
        EXPECT_PIXEL(shot, sx + 100 * s, sy + H / 2, RED) << "the submenu's first row";
        // At scale 1 this is x 450, while the submenu ends at 318 + 120 = 438.
        EXPECT_PIXEL(shot, px + W + 130 * s, sy + H / 2, BODY) << "nothing right of the submenu";

        /* onto Green in the submenu, highlighted, then a click picks it */
        ASSERT_TRUE(pointer(sx + 20, sy + H + H / 2));
        frame();
        TAKE_SHOT(shot, "popup-hover-" + std::to_string(si));
        EXPECT_PIXEL(shot, sx + 100 * s, sy + H + H / 2, GREEN);
        EXPECT_PIXEL(shot, sx + 100 * s, sy + H / 2, RED);
        ASSERT_TRUE(button(1, true));
        ASSERT_TRUE(button(1, false));
        // Exactly one pick, that of the submenu's second item; the right click and the hovering
        // reported none.
        EXPECT_EQ(picked, std::vector<int>{12});
        EXPECT_EQ(q_gui_popup_is_open(menu), 0);
        // Drawn again, as the last picture still has the menu in it; both places must now show the
        // window behind.
        frame();
        TAKE_SHOT(shot, "popup-closed-" + std::to_string(si));
        EXPECT_PIXEL(shot, px + W - 30 * s, py + H / 2, BODY);
        EXPECT_PIXEL(shot, sx + 100 * s, sy + H + H / 2, BODY);
        // SetUp empties the list once per test, not per scale.
        picked.clear();
        // Freed while its context still exists, since fresh() destroys that at the start of the
        // next round.
        q_gui_popup_free(&menu);
    }
}

TEST_F(GuiX11Addons, ClicksOnTreeRowsFillAndOpenLazyFolders)
{
    for (int si : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << si);
        const float s = (float)si;
        int body = fresh(s);
        Q_GUI_TREE *tree = q_gui_tree_create(ctx, body, 20 * s, 20 * s, 240 * s, 200 * s, NULL, NULL);
        ASSERT_NE(tree, nullptr);
        filled_tree = tree;
        ((Q_GUI_LISTBOX_DATA *)q_gui_get_widget(ctx, tree->listbox)->data)->item_height = 20 * s;
        q_gui_tree_set_fill_callback(tree, fill_folder, NULL);
        // Parent -1 makes it a top node. It gets index 0, which is what fill_folder tests for.
        int root = q_gui_tree_add_node(tree, "Pictures", -1, 0);
        q_gui_tree_set_lazy(tree, root, 1);
        // The middle of row r: the tree's top, r rows of 20 s and half a row. Row 2 is at y 70 for
        // scale 1 and 140 for scale 2.
        auto row_y = [&](int r) { return (int)(20 * s + 20 * s * r + 10 * s); };

        ASSERT_TRUE(click((int)(60 * s), row_y(0)));
        // Row 2 exists only because the first click filled and opened Pictures, so the order of
        // the two clicks matters.
        ASSERT_TRUE(click((int)(60 * s), row_y(2)));
        std::vector<std::string> rows;
        for (int r = 0; r < q_gui_listbox_get_count(ctx, tree->listbox); r++)
            rows.push_back(q_gui_listbox_get_item_text(ctx, tree->listbox, r));
        // The marker is v for an open folder and > for a closed one, with two spaces of indent per
        // level. 2025 was not clicked and stays closed.
        EXPECT_EQ(rows, (std::vector<std::string>{"v Pictures", "  > 2025", "  v 2026", "    > 2026-01"}));
        // Nodes are numbered as they were added: Pictures 0, 2025 1, 2026 2.
        EXPECT_EQ(q_gui_tree_get_selected(tree), 2) << "the folder 2026";
        // Moved off the tree, so that no row is drawn in its hover colour.
        ASSERT_TRUE(pointer(1100, 700));
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "tree-" + std::to_string(si));
        /* the clicked row is selected, filled right of its text */
        EXPECT_PIXEL(shot, 20 * s + 200 * s, row_y(2), BLUE);
        // The same column one row up must not be blue, so the fill belongs to the selected row
        // alone.
        EXPECT_FALSE(shot.near((int)(20 * s + 200 * s), row_y(1), BLUE[0], BLUE[1], BLUE[2]));
        /* the new row shows its text, indented past the parent's marker */
        int text_pixels = 0;
        // Counts nearly yellow pixels in a band 16 high around the row's middle, instead of
        // relying on the exact shape of the letters.
        for (int y = row_y(3) - 8; y < row_y(3) + 8; y++)
            for (int x = (int)(20 * s); x < (int)(20 * s + 200 * s); x++) text_pixels += shot.near(x, y, 255, 255, 0, 40);
        EXPECT_GT(text_pixels, 20);
        q_gui_tree_free(&tree);
    }
}

TEST_F(GuiX11Addons, ACurvePointAndTheWheelsMarkerAreDragged)
{
    for (int si : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << si);
        const float s = (float)si;
        int body = fresh(s);
        int curve = q_gui_curve_new(ctx, body, 20 * s, 20 * s, 200 * s, 200 * s, 16, NULL, NULL);
        // Scaled by hand, as the toolkit does not scale lengths itself.
        q_gui_curve_set_handle_radius(ctx, curve, 4 * s);
        int wheel = q_gui_colorwheel_new(ctx, body, 260 * s, 20 * s, 160 * s, 160 * s, NULL, NULL);
        ASSERT_GE(curve, 0);
        ASSERT_GE(wheel, 0);

        /* a press on the diagonal's middle adds a point there; it is dragged up */
        ASSERT_TRUE(drag((int)(120 * s), (int)(120 * s), (int)(120 * s), (int)(60 * s)));
        float xs[4], ys[4];
        // The two ends of the diagonal and the new point between them, hence index 1 below. Its x
        // is (120 - 20) / 200 = 0.5 and its y, counted from the bottom, (220 - 60) / 200 = 0.8; s
        // cancels out.
        ASSERT_EQ(q_gui_curve_get_points(ctx, curve, xs, ys, 4), 3);
        EXPECT_FLOAT_EQ(xs[1], 0.5f);
        EXPECT_FLOAT_EQ(ys[1], 0.8f);

        /* the marker from the centre to half the radius right */
        const float R = 80 * s - 2;
        const int cx = (int)(340 * s), cy = (int)(100 * s), to = cx + (int)(R / 2);
        ASSERT_TRUE(drag(cx, cy, to, cy));
        // 9 lies outside the wheel's range, so a value that was not written would be noticed.
        float u = 9, v = 9;
        ASSERT_EQ(q_gui_colorwheel_get(ctx, wheel, &u, &v), 1);
        // One pixel of travel is worth 1 / R, so the drag may be off by that much. It stays on the
        // centre's row, which keeps v at 0.
        EXPECT_NEAR(u, 0.5f, 1 / R);
        EXPECT_FLOAT_EQ(v, 0);

        ASSERT_TRUE(pointer(1100, 700));
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "curve-wheel-" + std::to_string(si));
        EXPECT_PIXEL(shot, 120 * s, 60 * s, YELLOW) << "the dragged handle";
        // Left of and below the handle, outside its radius of 4 s.
        EXPECT_PIXEL(shot, 120 * s - 6 * s, 60 * s + 20 * s, RED) << "the curve's background below it";
        EXPECT_PIXEL(shot, to, cy + 1, YELLOW) << "the marker";
        // Four pixels inside the rim the red is not quite full, hence the wide tolerance.
        EXPECT_TRUE(shot.near(cx + (int)R - 4, cy - 3, 255, 0, 0, 40)) << "red at (1, 0): " << shot.describe(cx + (int)R - 4, cy - 3);
        EXPECT_TRUE(shot.near(cx + 3, cy - 3, 255, 255, 255, 16)) << "white at the centre: " << shot.describe(cx + 3, cy - 3);
    }
}

TEST_F(GuiX11Addons, ThePickerShowsItsColourAndTheEyedropperBecomesTheCursor)
{
    for (int si : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << si);
        const float s = (float)si;
        fresh(s);
        Q_GUI_COLOR_PICKER *picker = q_gui_color_picker_new(ctx, NULL, s);
        ASSERT_NE(picker, nullptr);
        const float c[4] = {0.2f, 0.4f, 0.6f, 1};
        q_gui_color_picker_open(picker, "Watermark", c, NULL, NULL);
        Q_GUI_WINDOW *w = win(q_gui_color_picker_window(picker));
        // Centred across the display with a width of 300 s: x is 490 at scale 1 and 340 at scale
        // 2.
        EXPECT_FLOAT_EQ(w->x, (1280 - 300 * s) / 2);
        // Into the display's corner, away from the picker, so that nothing in it is drawn hovered.
        ASSERT_TRUE(pointer(5, 5));
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "picker-" + std::to_string(si));
        const float top = w->y + w->titlebar_h;
        // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153. The height is counted from below the title
        // bar.
        EXPECT_TRUE(shot.near((int)(w->x + 150 * s), (int)(top + 52 * s), 51, 102, 153))
            << shot.describe((int)(w->x + 150 * s), (int)(top + 52 * s));

        ALLEGRO_MOUSE_CURSOR *dropper = q_gui_eyedropper_cursor(s * 1.5f);
        ASSERT_NE(dropper, nullptr) << "Allegro made an X cursor";
        q_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, dropper);
        ALLEGRO_MOUSE_CURSOR *in_force = nullptr;
        q_gui_get_cursor(ctx, &in_force);
        EXPECT_EQ(in_force, dropper);
        // Taken out of force before it is destroyed, so that the context does not keep a cursor
        // that no longer exists.
        q_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, NULL);
        q_gui_get_cursor(ctx, &in_force);
        EXPECT_EQ(in_force, nullptr);
        al_destroy_mouse_cursor(dropper);
        q_gui_color_picker_free(&picker);
    }
}

namespace {
// These two lists are filled by the callbacks below and are not emptied by SetUp, so the test
// clears them for each scale.
std::vector<std::vector<float>> picker_changes;
void note_colour(const float rgba[4], void *)
{
    picker_changes.push_back({rgba[0], rgba[1], rgba[2], rgba[3]});
}
std::vector<std::string> section_toggles;
// Recorded as text, so that the section's number and its new state are compared in one string,
// such as "0 collapsed".
void note_section(int section, int collapsed, void *)
{
    section_toggles.push_back(std::to_string(section) + (collapsed ? " collapsed" : " expanded"));
}
} // namespace

TEST_F(GuiX11Addons, ThePickersSliderAndCloseButtonAndASectionHeaderAnswerClicks)
{
    for (int si : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << si);
        const float s = (float)si;
        int body = fresh(s);
        picker_changes.clear();
        section_toggles.clear();
        Q_GUI_COLOR_PICKER *picker = q_gui_color_picker_new(ctx, NULL, s);
        ASSERT_NE(picker, nullptr);
        const float start[4] = {1, 1, 1, 1};
        q_gui_color_picker_open(picker, "Tint", start, note_colour, NULL);

        /* green to 64: where the handle would stand at 64 */
        const int green = q_gui_color_picker_slider(picker, 1);
        float gx, gy, gw, gh, pos;
        // Sets 64 only to ask the toolkit where the handle would be, then goes back to 255 so that
        // the click makes a real change.
        q_gui_slider_set_value(ctx, green, 64);
        ASSERT_EQ(q_gui_slider_handle_geometry(ctx, green, &pos, NULL), 1);
        q_gui_slider_set_value(ctx, green, 255);
        ASSERT_EQ(q_gui_widget_screen_rect(ctx, green, &gx, &gy, &gw, &gh), 1);
        // The handle's position is relative to the slider, so the slider's screen x is added; the
        // 0.5 rounds to the nearest pixel.
        ASSERT_TRUE(click((int)(gx + pos + 0.5f), (int)(gy + gh / 2)));
        // One change for the whole click, which also shows that the two direct calls to set the
        // value did not reach the callback.
        ASSERT_EQ(picker_changes.size(), 1u);
        EXPECT_FLOAT_EQ(picker_changes[0][1], 64 / 255.0f);
        EXPECT_STREQ(q_gui_label_get_text(ctx, picker->channel_labels[1]), "Green 64");
        frame();
        Screenshot shot;
        Q_GUI_WINDOW *w = win(q_gui_color_picker_window(picker));
        TAKE_SHOT(shot, "picker-green-" + std::to_string(si));
        // The swatch sampled in the test before, now with only green lowered from white.
        EXPECT_TRUE(shot.near((int)(w->x + 150 * s), (int)(w->y + w->titlebar_h + 52 * s), 255, 64, 255))
            << shot.describe((int)(w->x + 150 * s), (int)(w->y + w->titlebar_h + 52 * s));

        /* its Close button only hides it */
        float bx, by, bw, bh;
        ASSERT_EQ(q_gui_widget_screen_rect(ctx, picker->close_button, &bx, &by, &bw, &bh), 1);
        ASSERT_TRUE(click((int)(bx + bw / 2), (int)(by + bh / 2)));
        EXPECT_EQ(q_gui_color_picker_is_open(picker), 0);
        // Closing drops the callback, but the picker itself lives on until it is freed.
        EXPECT_EQ(picker->on_change, nullptr);
        q_gui_color_picker_free(&picker);

        /* a click on a section's header collapses it */
        Q_GUI_SECTIONLIST *list = q_gui_sectionlist_create(ctx, body, 20 * s, 20 * s, 300 * s, 24 * s, 4 * s,
                                                           note_section, NULL);
        int light = q_gui_sectionlist_add_section(list, "Light", 20 * s, 0);
        int member = q_gui_add_slider(ctx, body, 30 * s, 52 * s, 200 * s, 20 * s, 0, 1, 0.5, 0, NULL, NULL);
        q_gui_sectionlist_add_widget(list, light, member);
        int detail = q_gui_sectionlist_add_section(list, "Detail", 80 * s, 0);
        // Places the headers, and so has to come before the position of the second one is read.
        q_gui_sectionlist_relayout(list);
        // Kept as a number, because the click is about to move this header.
        const float detail_y = q_gui_get_widget(ctx, list->sections[detail].header)->y;
        // The middle of the first header: 20 + 300 / 2 across and 20 + 24 / 2 down, times s.
        ASSERT_TRUE(click((int)(170 * s), (int)(32 * s)));
        EXPECT_EQ(section_toggles, std::vector<std::string>{"0 collapsed"});
        EXPECT_STREQ(q_gui_button_get_label(ctx, list->sections[light].header), "+ Light");
        // The second header moves up by 28 pixels at scale 1 and 56 at scale 2.
        EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, list->sections[detail].header)->y, detail_y - (24 * s + 4 * s));
        // A collapsed section hides its widgets but keeps them, so the slider's id still answers.
        EXPECT_EQ(q_gui_widget_is_visible(ctx, member), 0);
        q_gui_sectionlist_free(&list);
    }
}
