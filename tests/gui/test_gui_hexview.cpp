/* Hex views: the row text (offsets, groups, the printable column), setting
 * and reading the bytes, the painted rows and cursor, and what keys, clicks
 * and the wheel do to an editable view through the event routing. */
#include <cstring>
#include <string>
#include <vector>

#include "gui_test.h"
#include "q_log.h"

namespace {

struct Edit {
    int id;
    std::vector<unsigned char> bytes;
};
std::vector<Edit> edits;
void on_edit(int id, unsigned char *data, size_t size, void *)
{
    edits.push_back({id, std::vector<unsigned char>(data, data + size)});
}

class GuiHexview : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        edits.clear();
        q_gui_set_display_size(ctx, 1280, 800);
        win = q_gui_add_window(ctx, "Hex", 0, 0, 800, 400);
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR);
        ctx->style.textarea_padding = 4;
    }
    Q_GUI_HEXVIEW_DATA *hd(int id) { return (Q_GUI_HEXVIEW_DATA *)q_gui_get_widget(ctx, id)->data; }
    /* An editable view of the bytes with the focus, 600 x h. */
    int editable(std::vector<unsigned char> bytes, float h = 200)
    {
        int id = q_gui_add_hexview(ctx, win, 0, 0, 600, h);
        q_gui_hexview_set_data(ctx, id, bytes.data(), bytes.size());
        q_gui_hexview_set_editable(ctx, id, 1);
        q_gui_hexview_set_callback(ctx, id, on_edit, NULL);
        q_gui_set_focus(ctx, id);
        return id;
    }
    std::vector<unsigned char> bytes(int id)
    {
        size_t n = 0;
        const unsigned char *d = q_gui_hexview_get_data(ctx, id, &n);
        return d ? std::vector<unsigned char>(d, d + n) : std::vector<unsigned char>();
    }
    int type(int keycode, int unichar = 0, unsigned mods = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        ev.keyboard.unichar = unichar;
        ev.keyboard.modifiers = mods;
        return q_gui_process_event(ctx, &ev);
    }
    int type_text(const char *s)
    {
        int used = 0;
        for (; *s; s++) used += type(0, *s);
        return used;
    }
    int mouse(int type, int x, int y, int button = 1, int dz = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.x = x;
        ev.mouse.y = y;
        ev.mouse.button = (unsigned)button;
        ev.mouse.dz = dz;
        return q_gui_process_event(ctx, &ev);
    }
    void click(int x, int y)
    {
        mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    }
    std::string row(int id, size_t offset)
    {
        char buf[256];
        _hexview_row_text(hd(id), offset, buf, sizeof buf);
        return buf;
    }
    int win = -1;
};

TEST_F(GuiHexview, RowTextShowsOffsetGroupsAndPrintableColumn)
{
    int id = q_gui_add_hexview(ctx, win, 0, 0, 600, 200);
    std::vector<unsigned char> b(17);
    for (int i = 0; i < 17; i++) b[i] = (unsigned char)('A' + i);
    b[3] = 0x7F;
    b[4] = 0x20;
    b[5] = 0x00;
    b[6] = 0xFF;
    q_gui_hexview_set_data(ctx, id, b.data(), b.size());
    EXPECT_EQ(row(id, 0), "00000000  41 42 43 7F 20 00 FF 48 49 4A 4B 4C 4D 4E 4F 50  |ABC. ..HIJKLMNOP|");
    /* the second of two rows: one byte, fifteen empty groups, one printable character */
    EXPECT_EQ(row(id, 16), "00000010  51" + std::string(3 * 15 + 1, ' ') + " |Q|");
    /* offsets print their low 32 bits */
    Q_GUI_HEXVIEW_DATA big = *hd(id);
    EXPECT_EQ(row(id, 0x100000010ull).substr(0, 10), "00000010  ");
    (void)big;
    /* a buffer too small for a whole row keeps whole pieces only */
    char small[16];
    EXPECT_EQ(_hexview_row_text(hd(id), 0, small, sizeof small), 13u);
    EXPECT_STREQ(small, "00000000  41 ");
}

TEST_F(GuiHexview, SetDataCopiesAndResetsCursorAndScroll)
{
    int id = q_gui_add_hexview(ctx, win, 0, 0, 600, 200);
    EXPECT_EQ(hd(id)->bytes_per_row, 16);
    unsigned char src[40] = {1, 2, 3};
    q_gui_hexview_set_data(ctx, id, src, sizeof src);
    src[0] = 99; /* the view keeps its own copy */
    EXPECT_EQ(bytes(id)[0], 1);
    EXPECT_EQ(q_gui_hexview_get_size(ctx, id), 40u);
    q_gui_hexview_set_cursor(ctx, id, 1000);
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 40u);
    hd(id)->first_row = 2;
    hd(id)->low_nibble = 1;
    q_gui_hexview_set_data(ctx, id, src, 3);
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 0u);
    EXPECT_EQ(hd(id)->first_row, 0);
    EXPECT_EQ(hd(id)->low_nibble, 0);
    q_gui_hexview_set_data(ctx, id, NULL, 5);
    size_t n = 7;
    EXPECT_EQ(q_gui_hexview_get_data(ctx, id, &n), nullptr);
    EXPECT_EQ(n, 0u);

    LogCapture log(LOG_ERR);
    _q_gui_fail_alloc(1);
    q_gui_hexview_set_data(ctx, id, src, 3);
    EXPECT_EQ(q_gui_hexview_get_size(ctx, id), 0u);
    EXPECT_NE(log.text().find("( hd->data *)calloc( 3 , sizeof( unsigned char ) )"), std::string::npos) << log.text();
    /* another kind answers nothing */
    int label = q_gui_add_label(ctx, win, "x", 0, 0, 10, 10, 0);
    q_gui_hexview_set_data(ctx, label, src, 3);
    EXPECT_EQ(q_gui_hexview_get_size(ctx, label), 0u);
    EXPECT_EQ(q_gui_hexview_get_data(ctx, label, &n), nullptr);
}

TEST_F(GuiHexview, TypingHexDigitsEditsNibblesAndAppendsAtTheEnd)
{
    int id = editable({0x00, 0x11});
    EXPECT_EQ(type_text("a"), 1);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{0xA0, 0x11}));
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 0u);
    type_text("b");
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{0xAB, 0x11}));
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 1u);
    /* upper case and the keypad are digits too */
    type_text("F");
    type(ALLEGRO_KEY_PAD_7);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{0xAB, 0xF7}));
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 2u);
    /* at the end a digit appends a byte with it as the high nibble */
    type_text("c");
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{0xAB, 0xF7, 0xC0}));
    type_text("d");
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{0xAB, 0xF7, 0xCD}));
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 3u);
    EXPECT_EQ(hd(id)->capacity, 64u);
    /* every change of the bytes was reported with the bytes as they became */
    ASSERT_EQ(edits.size(), 6u);
    EXPECT_EQ(edits[1].bytes, (std::vector<unsigned char>{0xAB, 0x11}));
    EXPECT_EQ(edits.back().id, id);
    EXPECT_EQ(edits.back().bytes, bytes(id));
    /* other characters are not the view's */
    EXPECT_EQ(type_text("g"), 0);
    EXPECT_EQ(edits.size(), 6u);
}

TEST_F(GuiHexview, NavigationKeysMoveTheCursor)
{
    std::vector<unsigned char> b(100, 0x55);
    int id = editable(b, 4 * 2 + 3 * 10); /* builtin font: 10-pixel rows, 3 visible */
    struct {
        int key;
        unsigned mods;
        size_t from, want;
    } cases[] = {
        {ALLEGRO_KEY_HOME, ALLEGRO_KEYMOD_CTRL, 37, 0},
        {ALLEGRO_KEY_HOME, 0, 37, 32},
        {ALLEGRO_KEY_END, 0, 37, 47},
        {ALLEGRO_KEY_END, 0, 97, 100}, /* the last row ends at the length */
        {ALLEGRO_KEY_END, ALLEGRO_KEYMOD_CTRL, 5, 100},
        {ALLEGRO_KEY_PGUP, 0, 60, 12},
        {ALLEGRO_KEY_PGUP, 0, 40, 0},
        {ALLEGRO_KEY_PGDN, 0, 40, 88},
        {ALLEGRO_KEY_PGDN, 0, 60, 100},
        {ALLEGRO_KEY_UP, 0, 20, 4},
        {ALLEGRO_KEY_UP, 0, 10, 10},
        {ALLEGRO_KEY_DOWN, 0, 80, 96},
        {ALLEGRO_KEY_DOWN, 0, 90, 90},
        {ALLEGRO_KEY_LEFT, 0, 5, 4},
        {ALLEGRO_KEY_LEFT, 0, 0, 0},
    };
    for (auto &c : cases) {
        q_gui_hexview_set_cursor(ctx, id, c.from);
        hd(id)->low_nibble = 1;
        EXPECT_EQ(type(c.key, 0, c.mods), 1);
        size_t want = c.want;
        if (c.key == ALLEGRO_KEY_LEFT) want = c.from; /* Left leaves the low nibble first */
        EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), want) << c.key << " from " << c.from;
        EXPECT_EQ(hd(id)->low_nibble, 0);
        if (c.key == ALLEGRO_KEY_LEFT) {
            type(c.key);
            EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), c.want) << "Left from " << c.from;
        }
        /* the cursor's row is shown */
        const int r = (int)(q_gui_hexview_get_cursor(ctx, id) / 16);
        EXPECT_GE(r, hd(id)->first_row);
        EXPECT_LT(r, hd(id)->first_row + 3);
    }
    /* Right: onto the low nibble, then to the next byte */
    q_gui_hexview_set_cursor(ctx, id, 99);
    type(ALLEGRO_KEY_RIGHT);
    EXPECT_EQ(hd(id)->low_nibble, 1);
    type(ALLEGRO_KEY_RIGHT);
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 100u);
    EXPECT_EQ(hd(id)->low_nibble, 0);
    type(ALLEGRO_KEY_RIGHT); /* at the end there is no byte */
    EXPECT_EQ(hd(id)->low_nibble, 0);
    EXPECT_TRUE(edits.empty());
}

TEST_F(GuiHexview, BackspaceInsertAndDeleteChangeTheBytes)
{
    int id = editable({1, 2, 3});
    q_gui_hexview_set_cursor(ctx, id, 1);
    type(ALLEGRO_KEY_INSERT);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{1, 0, 2, 3}));
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 1u);
    type(ALLEGRO_KEY_DELETE);
    type(ALLEGRO_KEY_DELETE);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{1, 3}));
    type(ALLEGRO_KEY_BACKSPACE);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{3}));
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 0u);
    EXPECT_EQ(edits.size(), 4u);
    /* nothing before the first byte, nothing at the end: used, unchanged, not reported */
    EXPECT_EQ(type(ALLEGRO_KEY_BACKSPACE), 1);
    q_gui_hexview_set_cursor(ctx, id, 1);
    EXPECT_EQ(type(ALLEGRO_KEY_DELETE), 1);
    EXPECT_EQ(edits.size(), 4u);
    /* a buffer that cannot grow: the key changes nothing */
    const unsigned char three = 3;
    q_gui_hexview_set_data(ctx, id, &three, 1);
    q_gui_hexview_set_cursor(ctx, id, 1);
    _q_gui_fail_alloc(1);
    EXPECT_EQ(type(ALLEGRO_KEY_INSERT), 1);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{3}));
    _q_gui_fail_alloc(1);
    EXPECT_EQ(type_text("e"), 1);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{3}));
    EXPECT_EQ(edits.size(), 4u);
}

TEST_F(GuiHexview, ReadOnlyViewsTakeNeitherFocusNorKeys)
{
    int id = editable({1, 2});
    q_gui_hexview_set_editable(ctx, id, 0);
    q_gui_set_focus(ctx, -1);
    click(30, 10);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    q_gui_set_focus(ctx, id);
    EXPECT_EQ(type_text("a"), 0);
    EXPECT_EQ(bytes(id), (std::vector<unsigned char>{1, 2}));
}

TEST_F(GuiHexview, ClickPutsTheCursorOnTheByteUnderThePointer)
{
    std::vector<unsigned char> b(40, 0);
    int id = editable(b);
    q_gui_set_focus(ctx, -1);
    /* builtin font: x0 = 4 + 80, groups of 24 pixels, 10-pixel rows from y 4 */
    click(4 + 80 + 24 * 5 + 3, 4 + 10 + 2);
    EXPECT_EQ(q_gui_get_focus(ctx), id);
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 21u);
    click(2, 4 + 2); /* left of the groups: the row's first byte */
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 0u);
    click(590, 4 + 20 + 2); /* right of them: its last, at most the length */
    EXPECT_EQ(q_gui_hexview_get_cursor(ctx, id), 40u);
}

TEST_F(GuiHexview, WheelScrollsWithinTheRows)
{
    std::vector<unsigned char> b(16 * 10, 0);
    int id = editable(b, 8 + 30); /* 3 rows visible of 10 */
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 10, 0, -4);
    EXPECT_EQ(hd(id)->first_row, 4);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 10, 0, -40);
    EXPECT_EQ(hd(id)->first_row, 7);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 10, 0, 40);
    EXPECT_EQ(hd(id)->first_row, 0);
}

TEST_F(GuiHexview, PaintsRowsAsTextAndUnderlinesTheCursorNibble)
{
    int id = editable({0x41, 0x42, 0x43});
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    w->theme.bg_normal = ALLEGRO_COLOR{0, 0, 0, 1};
    w->theme.border_normal = ALLEGRO_COLOR{0, 0, 0, 1};
    w->theme.text_normal = ALLEGRO_COLOR{1, 1, 1, 1};
    q_gui_hexview_set_cursor(ctx, id, 1);
    hd(id)->low_nibble = 1;
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); /* Allegro's default blending */
    target(600, 60);
    _draw_hexview(w, 0, 0, font, &ctx->style, 0);
    /* the row is drawn exactly as its text at (pad, pad) */
    ALLEGRO_BITMAP *drawn = al_clone_bitmap(bitmap);
    al_clear_to_color(ALLEGRO_COLOR{0, 0, 0, 1});
    al_draw_text(font, ALLEGRO_COLOR{1, 1, 1, 1}, 4, 4, 0, row(id, 0).c_str());
    int differ = 0;
    for (int y = 4; y < 12; y++)
        for (int x = 4; x < 590; x++)
            if ((y < 11 || x < 114 || x > 126) && colour_bytes(al_get_pixel(drawn, x, y)) != px(x, y)) differ++;
    EXPECT_EQ(differ, 0);
    /* the underline sits under the low nibble of byte 1: x 4 + 80 + 24 + 8 .. + 8, y 4 + 8 */
    al_set_target_bitmap(drawn);
    al_destroy_bitmap(bitmap);
    bitmap = drawn;
    EXPECT_TRUE(lit(4 + 80 + 24 + 8 + 4, 12));
    EXPECT_FALSE(lit(4 + 80 + 24 + 4, 12));
}

} // namespace
