/* The layout file on a real X server: a window detached into a native
 * display is saved with its place in the main display, its detach flags
 * and its native size and place, and a context loading that file with an
 * event queue detaches it again where it was. */
#include <cjson/cJSON.h>

#include "gui_x11_test.h"

namespace {

class GuiX11Layout : public GuiX11 {};

} // namespace

TEST_F(GuiX11Layout, ADetachedWindowIsDetachedAgainWhereItWas)
{
    q_gui_set_display_size(ctx, 1280, 800);
    int w = q_gui_add_window(ctx, "Inspector", 120, 80, 300, 200);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_CLOSE_BUTTON);
    win(w)->native_pos_x = 500;
    win(w)->native_pos_y = 300;
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE), 0);
    frame();
    DisplayGeometry before = native_geometry("Inspector");
    const unsigned long first_id = display_find_window("Inspector");
    EXPECT_EQ(before.x, 500);
    EXPECT_EQ(before.y, 300);

    const std::string path = test_make_dir("gui_x11_layout") + "/layout.json";
    ASSERT_EQ(q_gui_save_layout_json(ctx, path.c_str()), 0);
    cJSON *doc = cJSON_Parse(test_read_file(path).c_str());
    ASSERT_NE(doc, nullptr);
    const cJSON *e = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "windows"), 0);
    /* its place in the main display, not the native display's (0, 0) */
    EXPECT_EQ(cJSON_GetObjectItem(e, "x")->valuedouble, 120);
    EXPECT_EQ(cJSON_GetObjectItem(e, "h")->valuedouble, 200);
    EXPECT_EQ(cJSON_GetObjectItem(e, "native")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(e, "detach_flags")->valueint, Q_GUI_DETACH_RESIZABLE);
    EXPECT_EQ(cJSON_GetObjectItem(e, "native_w")->valueint, before.w);
    EXPECT_EQ(cJSON_GetObjectItem(e, "native_pos_x")->valueint, 500);
    EXPECT_EQ(cJSON_GetObjectItem(e, "native_pos_y")->valueint, 300);
    cJSON_Delete(doc);

    /* the next run: the window exists attached, then the layout is loaded */
    q_gui_destroy_ctx(&ctx);
    EXPECT_TRUE(display_wait_destroyed(first_id));
    ctx = q_gui_new_ctx(font);
    q_gui_set_display(ctx, main_display);
    q_gui_set_event_queue(ctx, queue);
    q_gui_set_display_size(ctx, 1280, 800);
    w = q_gui_add_window(ctx, "Inspector", 10, 10, 100, 100);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_CLOSE_BUTTON);
    ASSERT_EQ(q_gui_load_layout_json(ctx, path.c_str()), 0);
    ASSERT_TRUE(q_gui_window_is_detached(ctx, w));
    EXPECT_EQ(win(w)->detach_flags, Q_GUI_DETACH_RESIZABLE);
    EXPECT_FLOAT_EQ(win(w)->attached_x, 120);
    EXPECT_FLOAT_EQ(win(w)->attached_y, 80);
    frame();
    DisplayGeometry after = native_geometry("Inspector");
    EXPECT_EQ(after.x, 500);
    EXPECT_EQ(after.y, 300);
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
    /* attached again, it goes back to its saved place in the main display */
    ASSERT_EQ(q_gui_window_attach(ctx, w), 0);
    EXPECT_FLOAT_EQ(win(w)->x, 120);
    EXPECT_FLOAT_EQ(win(w)->y, 80);
    EXPECT_FLOAT_EQ(win(w)->h, 200);
}
