/* Texts without room: a progress bar's text, a field's example, a label
 * that shortens on purpose, a button's label, a combo box's choice and a
 * drop-down menu's label end in "..." inside their own box (the built-in
 * font: 8 x 8 per glyph, so widths are exact), the whole text shows in the
 * widget's hint, and so does a shortened row of an open list; a label that
 * shortens takes the free room beside it first; a hint covers no window
 * standing above its widget's but reaches across the tiles of the screen,
 * goes with its window, and a hint beside a submenu takes the side away
 * from the menu it came from; a scrolling window keeps its margin under
 * its lowest widget; a grid column narrower than a cell narrows the cell;
 * the display's own scrollbars are told where they lie. */
#include <cstring>
#include <string>

#include "gui_kinds_test.h"
#include "q_gui_grid.h"

namespace {

class GuiFit : public GuiKindsTest {
protected:
    /* Pixels of text in [x0, x1) x [y0, y1): the themes' yellow text, or
     * the placeholder's blend of it with the red background; neither the
     * backgrounds nor the borders have that much green. */
    int text_in(int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += px(x, y)[1] > 100;
        return n;
    }
    std::string hint(int id)
    {
        char out[512];
        return q_gui_widget_hint(ctx, id, out, sizeof out) ? out : "<none>";
    }
};

} // namespace

/* Each kind in a box 80 wide with a text 20 glyphs (160) long, a neighbour
 * right of it from 100: the text is drawn cut with "..." inside the box,
 * nothing of it reaches the neighbour, and the hint starts with the whole
 * text. A text that fits is neither cut nor hinted. */
TEST_F(GuiFit, ATextWiderThanItsBoxEndsInItAndItsHintHoldsItWhole)
{
    display(400, 300);
    const char *LONG = "twenty glyphs long!!", *SHORT = "short";
    struct Case {
        const char *name;
        int (*make)(Q_GUI_CTX *, int, const char *);
        float right; /* the right edge the text keeps to */
    } cases[] = {
        {"progress bar",
         [](Q_GUI_CTX *c, int w, const char *t) {
             const int id = q_gui_add_progressbar(c, w, 10, 10, 80, 20);
             q_gui_progressbar_set_text(c, id, t);
             return id;
         },
         90},
        {"field's example",
         [](Q_GUI_CTX *c, int w, const char *t) {
             const int id = q_gui_add_textarea(c, w, 10, 10, 80, 20, 0, 32, nullptr, nullptr);
             q_gui_textarea_set_placeholder(c, id, t);
             return id;
         },
         90},
        /* (up to its neighbour, less its padding) */
        {"label that shortens, in a scrolling window",
         [](Q_GUI_CTX *c, int w, const char *t) {
             q_gui_window_set_flags(c, w, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
             const int id = q_gui_add_label(c, w, t, 10, 10, 80, 20, 0);
             q_gui_label_set_ellipsis_mode(c, id, Q_GUI_FIT_MESSAGE);
             return id;
         },
         96},
        {"button",
         [](Q_GUI_CTX *c, int w, const char *t) {
             return q_gui_add_button(c, w, t, 10, 10, 80, 20, 1, nullptr, nullptr);
         },
         86},
        /* (its text up to the arrow, the arrow up to 86) */
        {"combo box",
         [](Q_GUI_CTX *c, int w, const char *t) {
             const int id = q_gui_add_combobox(c, w, 10, 10, 80, 20, nullptr, nullptr);
             q_gui_combobox_add_item(c, id, t);
             q_gui_combobox_set_selected(c, id, 0);
             return id;
         },
         86},
        {"drop-down menu",
         [](Q_GUI_CTX *c, int w, const char *t) {
             return q_gui_add_dropmenu(c, w, t, 10, 10, 80, 20, nullptr, nullptr);
         },
         86},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int w = q_gui_add_window(ctx, c.name, 0, 0, 400, 300);
        q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
        const int id = c.make(ctx, w, LONG);
        themed(id);
        themed(q_gui_add_button(ctx, w, "", 100, 10, 80, 20, 0, nullptr, nullptr));
        q_gui_open_window(ctx, w);
        q_gui_raise_window(ctx, w);
        draw();
        float box[4];
        int cut = 0;
        ASSERT_TRUE(q_gui_widget_text_box(ctx, id, box, &cut));
        EXPECT_EQ(cut, 1);
        EXPECT_LE(box[0] + box[2], c.right + 0.5f);
        EXPECT_GT(text_in(10, 10, (int)c.right, 30), 0);
        EXPECT_EQ(text_in((int)c.right + 1, 12, 180, 28), 0);
        /* the last glyphs drawn are the three dots of "..." */
        const int dots = (int)(box[0] + box[2]) - 24;
        EXPECT_GT(text_in(dots, 10, dots + 24, 30), 0);
        EXPECT_EQ(hint(id).rfind(LONG, 0), 0u) << hint(id);
        /* a window that scrolls is not widened by a label that shortens */
        if (q_gui_window_get_flags(ctx, w) & Q_GUI_WINDOW_SCROLL) {
            EXPECT_LE(win(w)->content_w, 180.5f);
        }

        const int whole = c.make(ctx, w, SHORT);
        draw();
        ASSERT_TRUE(q_gui_widget_text_box(ctx, whole, box, &cut));
        EXPECT_EQ(cut, 0);
        EXPECT_EQ(box[2], 40);
        EXPECT_EQ(hint(whole), "<none>");
        q_gui_close_window(ctx, w);
    }
}

/* The hint of a shortened text comes before the widget's own tooltip, on a
 * line of its own; a tooltip that already says the whole text is left as
 * it is. */
TEST_F(GuiFit, AShortenedTextsHintGoesBeforeItsTooltip)
{
    display(400, 300);
    const int id = q_gui_add_label(ctx, win_id, "a status line too long", 0, 0, 80, 20, 0);
    q_gui_label_set_ellipsis_mode(ctx, id, Q_GUI_FIT_MESSAGE);
    widget(win_id, Q_GUI_KIND_BUTTON, 90, 0, 100, 20); /* the line's room ends here */
    EXPECT_EQ(hint(id), "a status line too long");
    q_gui_widget_set_tooltip(ctx, id, "What the program did last");
    EXPECT_EQ(hint(id), "a status line too long\nWhat the program did last");
    q_gui_widget_set_tooltip(ctx, id, "In full: a status line too long");
    EXPECT_EQ(hint(id), "In full: a status line too long");
    /* the pointer at rest on it finds the hint, with no tooltip of its own */
    q_gui_widget_set_tooltip(ctx, id, nullptr);
    move(10, 10);
    EXPECT_EQ(ctx->tooltip_widget, id);
}

/* A question stands over the window whose widget the pointer rests on: the
 * widget's hint, which would fall on the question under the pointer, goes
 * above the pointer instead; where no place by the pointer is clear of the
 * question, it is not drawn; with the question gone it is back under the
 * pointer. */
TEST_F(GuiFit, AHintNeverCoversAWindowAboveItsWidgets)
{
    display(640, 400);
    const int grid = widget(win_id, Q_GUI_KIND_BUTTON, 0, 0, 400, 300);
    q_gui_widget_set_tooltip(ctx, grid, "1 to 5 rate, 0 clears");
    const int question = q_gui_add_window(ctx, "Confirm", 120, 130, 200, 100);
    q_gui_window_set_zorder(ctx, question, Q_GUI_ZORDER_POPUP, 0);
    ctx->tooltip_widget = grid;
    ctx->hover_since = gui_test_time - 1;
    float x, y, w, h;
    auto covers = [&]() { return x < 320 && x + w > 120 && y < 230 && y + h > 130; };
    ctx->mouse_x = 100; /* the hint at 114,120 would reach over the question */
    ctx->mouse_y = 100;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    EXPECT_FALSE(covers());
    EXPECT_FLOAT_EQ(y + h, 94) << "above the pointer";
    ctx->mouse_x = 20; /* the hint at 34,40, above the question */
    ctx->mouse_y = 20;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(y, 40);
    EXPECT_LE(y + h, 130);
    /* a question filling the display leaves no place clear of it */
    q_gui_window_set_rect(ctx, question, 0, 0, 640, 400);
    ctx->mouse_x = 100;
    ctx->mouse_y = 100;
    EXPECT_FALSE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    q_gui_close_window(ctx, question);
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(x, 114);
    EXPECT_FLOAT_EQ(y, 120);
}

/* The screen's own tiles, fixed windows side by side (a toolbar, the
 * content, a panel beside it, the status line under it), stand over one
 * another in the list but not over what lies beside them: a hint under
 * the pointer near the content's edges reaches over the panel and the
 * status line, found by the pointer's rest and shown in full. */
TEST_F(GuiFit, AHintReachesAcrossTheTilesOfTheScreen)
{
    display(640, 400);
    q_gui_window_set_rect(ctx, win_id, 0, 0, 500, 370);
    q_gui_window_set_zorder(ctx, win_id, Q_GUI_ZORDER_FIXED, 0);
    const int panel = q_gui_add_window(ctx, "panel", 500, 0, 140, 370), status = q_gui_add_window(ctx, "status", 0, 370, 640, 30);
    for (int t : {panel, status}) {
        q_gui_window_set_flags(ctx, t, Q_GUI_WINDOW_NO_TITLEBAR);
        q_gui_window_set_zorder(ctx, t, Q_GUI_ZORDER_FIXED, 0);
    }
    /* Clear at the content's right edge, Turn L at its foot */
    const int clear = widget(win_id, Q_GUI_KIND_BUTTON, 440, 10, 60, 20), turn = widget(win_id, Q_GUI_KIND_BUTTON, 10, 345, 60, 20);
    q_gui_widget_set_tooltip(ctx, clear, "Clear every filter and show the whole folder");
    q_gui_widget_set_tooltip(ctx, turn, "Turn the photograph a quarter to the left");
    for (int id : {clear, turn}) {
        SCOPED_TRACE(id);
        const Q_GUI_WIDGET *b = wgt(id);
        move((int)(b->x + 30), (int)(b->y + 10));
        ASSERT_EQ(ctx->tooltip_widget, id);
        ctx->hover_since = gui_test_time - 1;
        float x, y, w, h;
        ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
        EXPECT_TRUE(x + w > 500 || y + h > 370) << "the hint lies over a neighbouring tile: " << x << "," << y << " " << w << "x" << h;
        EXPECT_EQ(hint(id), wgt(id)->tooltip);
    }
}

/* A dialog's field with its hint shown: the dialog closes (its Escape),
 * and the hint goes with it; with the pointer not moved, no hint is left
 * over the question asked next. */
TEST_F(GuiFit, AHintGoesWithItsWindow)
{
    display(640, 400);
    const int dialog = q_gui_add_window(ctx, "Export", 100, 50, 300, 200);
    q_gui_window_set_zorder(ctx, dialog, Q_GUI_ZORDER_POPUP, 0);
    const int folder = q_gui_add_textarea(ctx, dialog, 10, 40, 200, 20, 0, 64, nullptr, nullptr);
    q_gui_widget_set_tooltip(ctx, folder, "Where to write. Empty means beside the original");
    float fx, fy, fw, fh;
    ASSERT_TRUE(q_gui_widget_screen_rect(ctx, folder, &fx, &fy, &fw, &fh));
    move((int)(fx + fw / 2), (int)(fy + fh / 2));
    ASSERT_EQ(ctx->tooltip_widget, folder);
    ctx->hover_since = gui_test_time - 1;
    float x, y, w, h;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    q_gui_close_window(ctx, dialog);
    EXPECT_EQ(ctx->tooltip_widget, -1);
    EXPECT_FALSE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    const int question = q_gui_add_window(ctx, "Leave?", 170, 150, 300, 100);
    q_gui_window_set_zorder(ctx, question, Q_GUI_ZORDER_POPUP, 0);
    EXPECT_FALSE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    /* a widget that comes to hold the hint in a window closed meanwhile
     * shows nothing either */
    q_gui_open_window(ctx, dialog);
    ctx->tooltip_widget = folder;
    win(dialog)->state &= ~Q_GUI_WIN_OPEN;
    EXPECT_FALSE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
}

/* An open list 80 wide: over a row too long for it the hint is that row's
 * whole text, beside the list, found by the pointer's rest over it, whatever window
 * lies under it; over a row that fits there is none, and the box's own
 * tooltip stays off the list; over the closed box the hint is its
 * shortened choice, then its tooltip. */
TEST_F(GuiFit, AShortenedRowOfAnOpenListHintsItsWholeText)
{
    display(400, 300);
    const int below = q_gui_add_window(ctx, "grid", 0, 40, 400, 260);
    q_gui_window_set_flags(ctx, below, Q_GUI_WINDOW_NO_TITLEBAR);
    q_gui_widget_set_tooltip(ctx, widget(below, Q_GUI_KIND_BUTTON, 0, 0, 400, 260), "a grid cell");
    const int combo = q_gui_add_combobox(ctx, win_id, 10, 10, 80, 20, nullptr, nullptr);
    themed(combo);
    q_gui_widget_set_tooltip(ctx, combo, "Which folders the grid shows");
    const char *rows[] = {"This folder and every folder in it", "Here"};
    for (const char *r : rows) q_gui_combobox_add_item(ctx, combo, r);
    q_gui_combobox_set_selected(ctx, combo, 0);
    q_gui_raise_window(ctx, win_id);
    EXPECT_EQ(hint(combo), std::string(rows[0]) + "\nWhich folders the grid shows");
    press(30, 20);
    release(30, 20);
    ASSERT_EQ(ctx->open_combobox, combo);
    draw();
    /* rows of 20 from 30 down, over the grid's window */
    move(40, 40);
    EXPECT_EQ(ctx->tooltip_widget, combo);
    EXPECT_EQ(hint(combo), rows[0]);
    ctx->hover_since = gui_test_time - 1;
    float x, y, w, h;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    EXPECT_GE(x, 90) << "beside the list, its rows left in view";
    move(40, 60);
    EXPECT_EQ(ctx->tooltip_widget, -1) << "the row fits: no hint, neither the box's nor the grid's";
    EXPECT_EQ(hint(combo), "<none>");
    /* the list closed, the pointer on the grid finds the grid's hint */
    key_char(ALLEGRO_KEY_ESCAPE);
    ASSERT_EQ(ctx->open_combobox, -1);
    move(40, 80);
    EXPECT_NE(ctx->tooltip_widget, combo);
}

/* A submenu opened right of its menu near the display's right edge: its
 * entry's hint would go left, over the menu; it goes right, where it
 * covers no menu, when it fits there. */
TEST_F(GuiFit, ASubmenusHintTakesTheSideAwayFromItsMenu)
{
    display(800, 400);
    const int menu = q_gui_add_window(ctx, "", 200, 50, 150, 200), sub = q_gui_add_window(ctx, "", 348, 80, 150, 100);
    for (int w : {menu, sub}) {
        q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
        q_gui_window_set_zorder(ctx, w, Q_GUI_ZORDER_POPUP, 0);
    }
    const int entry = widget(sub, Q_GUI_KIND_BUTTON, 0, 0, 150, 100);
    q_gui_widget_set_tooltip(ctx, entry, "Hint of eighteen c"); /* 144 + 16 = 160 wide */
    q_gui_widget_set_tooltip_beside(ctx, entry, 1);
    ctx->tooltip_widget = entry;
    ctx->hover_since = gui_test_time - 1;
    ctx->mouse_x = 400;
    ctx->mouse_y = 100;
    float x, y, w, h;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(x, 502); /* right of the submenu's edge at 498, though the left has more room */
    EXPECT_FLOAT_EQ(w, 160);
    /* with no room on the right, on the left, over the menu all the same */
    q_gui_window_set_rect(ctx, sub, 640, 80, 150, 100);
    ctx->mouse_x = 700;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(x + w, 636);
}

/* A window whose content scrolls, its widgets reaching 300 down in a body
 * 100 high, keeps the margin it is given under the lowest: scrolled to its
 * end, that widget ends the margin above the window's foot. */
TEST_F(GuiFit, AScrollingWindowKeepsItsMarginUnderItsLowestWidget)
{
    display(400, 300);
    const int w = q_gui_add_window(ctx, "Dialog", 0, 0, 200, 100);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
    themed(q_gui_add_button(ctx, w, "Close", 10, 270, 80, 30, 0, nullptr, nullptr));
    q_gui_raise_window(ctx, w);
    for (float margin : {0.0f, 6.0f}) {
        SCOPED_TRACE(margin);
        q_gui_window_set_content_margin(ctx, w, margin);
        win(w)->scroll_y = 1000;
        draw();
        EXPECT_FLOAT_EQ(win(w)->content_h, 300 + margin);
        EXPECT_FLOAT_EQ(win(w)->scroll_y, 200 + margin);
    }
}

/* A grid 100 wide with a 12-wide bar and cells of 150: one column, each
 * cell as wide as the room left of the bar less the gaps. */
TEST_F(GuiFit, AGridColumnNarrowerThanACellNarrowsTheCell)
{
    display(400, 300);
    Q_GUI_GRID_CALLBACKS cb = {};
    cb.draw_cell = [](int, size_t, float, float, float, float, void *) {};
    const int grid = q_gui_grid_new(ctx, win_id, &cb, nullptr);
    ASSERT_GE(grid, 0);
    q_gui_grid_set_cell_size(ctx, grid, 150, 60, 4);
    q_gui_grid_set_count(ctx, grid, 10);
    q_gui_grid_set_rect(ctx, grid, 0, 0, 100, 200, 12);
    ASSERT_TRUE(q_gui_grid_scrollbar_shown(ctx, grid));
    float x, y, w, h;
    ASSERT_TRUE(q_gui_grid_cell_rect(ctx, grid, 1, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(x, 4);
    EXPECT_FLOAT_EQ(w, 100 - 12 - 8);
    EXPECT_FLOAT_EQ(h, 60);
    size_t at = 99;
    ASSERT_TRUE(q_gui_grid_index_at(ctx, grid, 80, 70, &at));
    EXPECT_EQ(at, 1u);
    /* a column wide enough keeps the cells' own width */
    q_gui_grid_set_rect(ctx, grid, 0, 0, 400, 200, 12);
    ASSERT_TRUE(q_gui_grid_cell_rect(ctx, grid, 0, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(w, 150);
}

/* A label that shortens its text on purpose, 80 wide at x 10 in a window
 * 400 wide, with a text of 30 glyphs (240): it lays its text out in the
 * free room right of it, up to a widget beside it on its rows or to the
 * window's edge, and shortens it only where that room ends; a widget on
 * another row does not count, and a text that fits stays where its own
 * alignment puts it. */
TEST_F(GuiFit, ALabelThatShortensTakesTheFreeRoomBesideIt)
{
    display(400, 300);
    const char *LONG = "a message thirty glyphs long!!";
    const int label = q_gui_add_label(ctx, win_id, LONG, 10, 10, 80, 20, 0);
    q_gui_label_set_ellipsis_mode(ctx, label, Q_GUI_FIT_MESSAGE);
    themed(label);
    float box[4];
    int cut = 0;
    struct {
        const char *name;
        float nx, ny; /* a widget 40 x 20 there, or none at x < 0 */
        float right;  /* the right edge of the text */
        int cut;
    } cases[] = {
        {"nothing beside it", -1, 0, 14 + 240, 0},
        {"a button at 200 on its row", 200, 15, 196, 1},
        {"a button at 200 a row below", 200, 40, 14 + 240, 0},
        {"a button at 120 on its row", 120, 0, 116, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int other = c.nx >= 0 ? themed(q_gui_add_button(ctx, win_id, "", c.nx, c.ny, 40, 20, 0, nullptr, nullptr))->id : -1;
        draw();
        ASSERT_TRUE(q_gui_widget_text_box(ctx, label, box, &cut));
        EXPECT_EQ(cut, c.cut);
        EXPECT_LE(box[0] + box[2], c.right + 0.5f);
        EXPECT_GE(box[0] + box[2], c.right - 24.5f) << "the text keeps to less room than it has";
        EXPECT_GT(text_in((int)c.right - 24, 10, (int)c.right, 30), 0);
        if (other >= 0) q_gui_widget_set_visible(ctx, other, 0);
    }
    /* a window narrower than the text: its edge ends the room */
    q_gui_window_set_rect_axes(ctx, win_id, 0, 0, 150, 300, 0, 0);
    draw();
    ASSERT_TRUE(q_gui_widget_text_box(ctx, label, box, &cut));
    EXPECT_EQ(cut, 1);
    EXPECT_LE(box[0] + box[2], 146.5f);
    /* a right-aligned line that fits keeps to its own right edge */
    q_gui_window_set_rect_axes(ctx, win_id, 0, 0, 400, 300, 0, 0);
    const int right = q_gui_add_label(ctx, win_id, "done", 200, 100, 100, 20, 2);
    q_gui_label_set_ellipsis_mode(ctx, right, Q_GUI_FIT_MESSAGE);
    draw();
    ASSERT_TRUE(q_gui_widget_text_box(ctx, right, box, &cut));
    EXPECT_EQ(cut, 0);
    EXPECT_FLOAT_EQ(box[0] + box[2], 296);
}

/* Windows within the display bring up none of its own scrollbars; a
 * window reaching 100 below its foot brings up the vertical one at the
 * right edge, and with the windows as wide as the display the horizontal
 * one along the foot too, each told where it lies. */
TEST_F(GuiFit, TheDisplaysScrollbarsAreToldWhereTheyLie)
{
    display(640, 400);
    q_gui_window_set_rect(ctx, win_id, 0, 0, 640, 400);
    float v[4], h[4];
    EXPECT_EQ(q_gui_display_scrollbars(ctx, v, h), 0);
    const int tall = q_gui_add_window(ctx, "Export", 100, 0, 300, 500);
    (void)tall;
    ASSERT_EQ(q_gui_display_scrollbars(ctx, v, h), 3);
    const float S = ctx->style.global_scrollbar_size;
    EXPECT_FLOAT_EQ(v[0], 640 - S);
    EXPECT_FLOAT_EQ(v[1], 0);
    EXPECT_FLOAT_EQ(v[3], 400 - S);
    EXPECT_FLOAT_EQ(h[1], 400 - S);
    EXPECT_FLOAT_EQ(h[2], 640 - S);
    EXPECT_FLOAT_EQ(h[3], S);
    q_gui_window_set_rect(ctx, win_id, 0, 0, 600, 400);
    EXPECT_EQ(q_gui_display_scrollbars(ctx, v, nullptr), 1);
}
