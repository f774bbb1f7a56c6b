/* The event fixture of the widget kinds with an in-memory foundation
 * clipboard: what the toolkit puts on either selection lands in board,
 * each put is counted, and a test may make the clipboard unready (the
 * toolkit then falls back to Allegro's, which a stand-in display stops). */
#ifndef VELT_GUI_CLIP_TEST_H
#define VELT_GUI_CLIP_TEST_H

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "gui_kinds_test.h"
#include "q_clipboard.h"

inline std::map<unsigned, std::string> board;
inline int board_puts[2] = {0, 0};
inline int board_ready = 1;
inline int board_init(void)
{
    return board_ready ? 0 : -1;
}
inline int board_put(unsigned selection, const char *, const void *bytes, size_t count)
{
    board[selection] = std::string((const char *)bytes, count);
    if (selection < 2) board_puts[selection]++;
    return 0;
}
inline int board_has(unsigned selection, const char *)
{
    return board.count(selection) ? 1 : 0;
}
inline void *board_take(unsigned selection, const char *, size_t, size_t *count)
{
    auto it = board.find(selection);
    if (it == board.end()) return NULL;
    *count = it->second.size();
    void *block = malloc(*count + 1);
    memcpy(block, it->second.data(), *count);
    return block;
}
inline const Q_CLIPBOARD_BACKEND BOARD = {"test", board_init, board_put, board_has, board_take, 0, "UTF8_STRING"};
inline int board_display_storage;

class GuiClipTest : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        board.clear();
        board_puts[0] = board_puts[1] = 0;
        board_ready = 1;
        q_clipboard_quit();
        _q_clipboard_set_backend(&BOARD);
        /* the clipboard needs a display to be named; the in-memory one never uses it */
        ctx->input_display = (ALLEGRO_DISPLAY *)&board_display_storage;
    }
    void TearDown() override
    {
        if (ctx) ctx->input_display = NULL;
        GuiKindsTest::TearDown();
        _q_clipboard_set_backend(NULL);
        q_clipboard_quit();
    }
    int key_with(int keycode, unsigned mods, int unichar = 0)
    {
        ALLEGRO_EVENT ev = key_event(ALLEGRO_EVENT_KEY_CHAR, keycode, mods);
        ev.keyboard.unichar = unichar;
        return send(ev);
    }
};

#endif
