/* libFuzzer entry point for the GUI toolkit's layout and theme files: the
 * input is written to a file and loaded as a layout into a context with a
 * few windows, a keyed data grid and split pane (whose saved states are
 * then applied), loaded as a theme, and the context is saved again. The
 * test build replays its corpus (replay_main.cpp); to fuzz, build it with
 * clang and -fsanitize=fuzzer,address,undefined against the quarrow
 * library, Allegro (font and primitives add-ons), cJSON and Xlib. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "q_gui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ALLEGRO_FONT *font = NULL;
    if (!font) {
        if (!al_init() || !al_init_font_addon()) return 0;
        font = al_create_builtin_font();
        if (!font) return 0;
    }
    char path[] = "/tmp/fuzz_gui_layout_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return 0;
    }
    fwrite(data, 1, size, f);
    fclose(f);

    Q_GUI_CTX *ctx = q_gui_new_ctx(font);
    if (ctx) {
        q_gui_set_display_size(ctx, 1280, 800);
        int main_win = q_gui_add_window(ctx, "Main", 10, 10, 300, 200);
        q_gui_add_window(ctx, "Tools", 400, 10, 200, 200);
        int grid = q_gui_add_datagrid(ctx, main_win, 0, 0, 200, 100, NULL, NULL);
        for (int i = 0; i < 3; i++) q_gui_datagrid_add_column(ctx, grid, "c", 50);
        int split = q_gui_add_splitpane(ctx, main_win, 0, 100, 200, 50, 0, 0.5f, NULL, NULL);
        q_gui_load_layout_json(ctx, path);
        q_gui_widget_set_key(ctx, grid, "grid");
        q_gui_widget_set_key(ctx, split, "split");
        q_gui_add_window(ctx, "Later", 0, 0, 50, 50);
        q_gui_load_theme_json(ctx, path);
        q_gui_save_layout_json(ctx, path);
        q_gui_destroy_ctx(&ctx);
    }
    unlink(path);
    return 0;
}
