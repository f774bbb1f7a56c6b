/* The Tasks window on the tests' real display of 1280 x 800, with tasks in
 * its rows: at scale 1 it stands 860 wide; at 144 dpi (a scale of 1.5, so
 * 1290 wide as built) it narrows to the display, its title and bar columns
 * giving up the difference, and shows no sideways scrollbar, every widget
 * inside it and its Close button drawn whole on the screen. */
#include "shell_test.h"

#include <array>
#include <cstdlib>
#include <string>

#include "app/task.h"
#include "shell_dpi.h"

namespace {

class TasksWindowShown : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void TearDown() override
    {
        ui_tasks_hide(app);
        for (int i = 0; i < task_count(); i++) {
            TASK_INFO info;
            if (task_info_at(i, &info) == 0) task_stop(info.id);
        }
        task_remove_finished();
    }

    /* Tasks that fill rows with every kind of button, then the window
     * shown and drawn; the window. */
    static const Q_GUI_WINDOW *show_with_tasks()
    {
        for (const char *title : {"JPEG into Photographs", "Holiday, the long one"}) {
            const int id = task_create(TASK_EXPORT, title);
            EXPECT_GT(id, 0);
            EXPECT_EQ(task_add_file(id, "/p/IMG_0001.CRW", nullptr), 0);
        }
        ui_tasks_show(app);
        draw_frame(app);
        return q_gui_get_window(app->gui, ui_tasks_window());
    }

    /* What a window that fits its display is: no scroll flags, every
     * visible widget inside its width, and its content no wider. */
    static void expect_fits(const Q_GUI_WINDOW *w, float width)
    {
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->w, width);
        EXPECT_LE(w->x + w->w, 1280.0f);
        EXPECT_GE(w->x, 0.0f);
        EXPECT_EQ(w->flags & Q_GUI_WINDOW_SCROLL, 0) << "a window that scrolls";
        EXPECT_LE(w->content_w, w->w) << "content past the window's width";
        for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
            const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
            if (!wd->visible) continue;
            EXPECT_LE(wd->x + wd->w, w->w) << "widget " << wd->id;
        }
    }
};

class TasksWindowAt144 : public TasksWindowShown {
protected:
    static void SetUpTestSuite() { start(true, take_scale); }
    static void take_scale() { setup_error = shell_take_144(app, &font); }
};

} // namespace

TEST_F(TasksWindowShown, StandsAtItsOwnWidthOnADisplayThatHoldsIt)
{
    const Q_GUI_WINDOW *w = show_with_tasks();
    expect_fits(w, 860.0f);
    float x, y, bw, bh;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_tasks_widget("close", -1), &x, &y, &bw, &bh), 1);
    EXPECT_FLOAT_EQ(x + bw, w->x + 854.0f) << "Close keeps its place at the window's foot";
}

TEST_F(TasksWindowAt144, NarrowsToTheDisplayWithoutASidewaysScrollbar)
{
    const Q_GUI_WINDOW *w = show_with_tasks();
    ASSERT_NE(w, nullptr);
    expect_fits(w, 1280.0f);
    EXPECT_FLOAT_EQ(w->h, 420.0f * 1.5f + w->titlebar_h) << "no row added for a sideways bar";
    /* the title column gave way: its titles are fitted to what is left */
    const std::string title = q_gui_label_get_text(app->gui, ui_tasks_widget("title", 1));
    float x, y, bw, bh;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_tasks_widget("title", 1), &x, &y, &bw, &bh), 1);
    EXPECT_LT(bw, 250.0f * 1.5f);
    EXPECT_LE((float)al_get_text_width(app->gui->default_font, title.c_str()), bw) << title;

    /* on the screen: Close drawn whole, its right border's column lit
     * against the window's grey beside it */
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_tasks_widget("close", -1), &x, &y, &bw, &bh), 1);
    EXPECT_LE(x + bw, 1280.0f - 8.0f);
    al_flip_display();
    Screenshot shot;
    ASSERT_TRUE(shot.take("tasks-144")) << shot.error();
    const int right = (int)(x + bw) - 1, middle = (int)(y + bh / 2);
    const std::array<int, 3> border = shot.pixel(right, middle), beside = shot.pixel(right + 3, middle);
    EXPECT_GT(abs(border[0] - beside[0]) + abs(border[1] - beside[1]) + abs(border[2] - beside[2]), 20)
        << "Close's right border in " << shot.path();
}
