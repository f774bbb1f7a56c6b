/* Redrawing the toolkit's busiest screen: about 400 widgets (buttons,
 * sliders and labels, a list box of 1000 rows, a data grid of 200 rows of 8
 * columns, a focused text area) in four windows of a 1280 x 800 display at
 * UI scales 1 and 2, with a 30 KB Markdown page, against a plain Allegro
 * loop that draws the same shapes and texts with the add-on's own calls, a
 * call a shape (a slider's rounded track, its outline and its fill, its
 * handle's disc and ring); and 10000 pointer motions routed over that
 * screen. Needs an X display (run it under Xvfb, where Mesa draws with
 * llvmpipe):
 *
 *   DISPLAY=:1 build/bench/bench/bench_gui_redraw
 *
 * Counters: ms a frame, the text-measure cache's hit rate over the timed
 * frames, and whether the context asks for a redraw once idle without a
 * focused text area (it must not). Compare BM_GuiFrame with BM_PlainFrame
 * of the same scale for the ratio. BM_GuiFrame's second argument 1 draws
 * the screen in opaque colours, as the program's themes are: a fill and
 * its outline then go out in fewer triangles. */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_display.h"
#include "q_gui_int.h"

namespace {

const char *FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int SMALL_COLUMNS = 18, SMALL_ROWS = 22; /* 396 buttons, sliders and labels */

struct Env {
    ALLEGRO_DISPLAY *display = nullptr;
    bool ok = false;
    Env()
    {
        display = bench_display_open(ALLEGRO_WINDOWED);
        ok = display != nullptr;
    }
};
Env &env()
{
    static Env e;
    return e;
}

/* A help page of about bytes bytes: headings, paragraphs with markup and
 * links, lists, tables and code. */
std::string help_page(size_t bytes)
{
    std::string page;
    for (int section = 1; page.size() < bytes; section++) {
        page += "## Section " + std::to_string(section) + "\n\n";
        page += "The **develop** view shows the photograph with its *edit* applied. Drag the sliders of the "
                "adjustment panel, or use the keys listed under [shortcuts](https://example.org/keys).\n\n";
        page += "- Press `E` to open the develop view\n- Press `G` to go back to the grid\n\n";
        page += "| Key | Action |\n|:---|---:|\n| E | Develop |\n| G | Grid |\n\n";
        page += "```\nveltrano --selftest develop\n```\n\n";
    }
    return page;
}

/* One screen at a UI scale: the context, its font and the places the plain
 * loop draws at. */
struct Screen {
    float s;
    ALLEGRO_FONT *font = nullptr;
    Q_GUI_CTX *ctx = nullptr;
    int text = -1;
    explicit Screen(float scale, bool opaque = false) : s(scale)
    {
        font = al_load_ttf_font(FONT_PATH, (int)(13 * s + 0.5f), 0);
        if (!font) font = al_create_builtin_font();
        ctx = q_gui_new_ctx(font);
        if (opaque)
            q_gui_set_theme(ctx, q_gui_make_theme(al_map_rgb(43, 43, 43), al_map_rgb(58, 58, 58),
                                                  al_map_rgb(34, 34, 34), al_map_rgb(84, 84, 84),
                                                  al_map_rgb(120, 120, 120), al_map_rgb(160, 160, 160),
                                                  al_map_rgb(220, 220, 220), al_map_rgb(255, 255, 255),
                                                  al_map_rgb(255, 255, 255), 1, 3, 3));
        q_gui_set_display(ctx, env().display);
        q_gui_set_display_size(ctx, 1280, 800);
        int controls = q_gui_add_window(ctx, "Controls", 0, 0, 640 * s, 220 * s);
        for (int i = 0; i < SMALL_COLUMNS * SMALL_ROWS; i++) {
            const float x = (4 + (i % SMALL_COLUMNS) * 35) * s, y = (4 + (i / SMALL_COLUMNS) * 8.5f) * s;
            char label[16];
            snprintf(label, sizeof label, "B%d", i);
            switch (i % 3) {
            case 0: q_gui_add_button(ctx, controls, label, x, y, 32 * s, 8 * s, 0, NULL, NULL); break;
            case 1: q_gui_add_slider(ctx, controls, x, y, 32 * s, 8 * s, 0, 1, 0.5, 0, NULL, NULL); break;
            default: q_gui_add_label(ctx, controls, label, x, y, 32 * s, 8 * s, 0); break;
            }
        }
        int lists = q_gui_add_window(ctx, "List", 0, 220 * s, 200 * s, 180 * s);
        int list = q_gui_add_listbox(ctx, lists, 4 * s, 4 * s, 190 * s, 144 * s, 1, NULL, NULL);
        for (int i = 0; i < 1000; i++) q_gui_listbox_add_item(ctx, list, ("Photograph " + std::to_string(i)).c_str());
        int grids = q_gui_add_window(ctx, "Grid", 200 * s, 220 * s, 240 * s, 180 * s);
        int grid = q_gui_add_datagrid(ctx, grids, 4 * s, 4 * s, 230 * s, 144 * s, NULL, NULL);
        for (int c = 0; c < 8; c++) q_gui_datagrid_add_column(ctx, grid, ("Col " + std::to_string(c)).c_str(), 40 * s);
        std::vector<std::string> cells(8);
        std::vector<const char *> row(8);
        for (int r = 0; r < 200; r++) {
            for (int c = 0; c < 8; c++) {
                cells[c] = std::to_string(r * 8 + c);
                row[c] = cells[c].c_str();
            }
            q_gui_datagrid_add_row(ctx, grid, row.data());
        }
        int texts = q_gui_add_window(ctx, "Text", 440 * s, 220 * s, 200 * s, 180 * s);
        text = q_gui_add_textarea(ctx, texts, 4 * s, 4 * s, 190 * s, 60 * s, 1, 0, NULL, NULL);
        Q_GUI_MARKDOWN_FONTS fonts = {};
        fonts.regular = font;
        int page = q_gui_add_markdownview(ctx, texts, 4 * s, 68 * s, 190 * s, 80 * s, &fonts);
        q_gui_markdownview_set_text(ctx, page, help_page(30 * 1024).c_str());
        q_gui_textarea_set_text(ctx, text, "A focused text area\nwith a caret that blinks\nand a few lines of text.");
        q_gui_set_focus(ctx, text);
    }
    ~Screen()
    {
        q_gui_destroy_ctx(&ctx);
        q_gui_forget_font(font);
        al_destroy_font(font);
    }
};

/* What the toolkit draws, by hand: each window's title bar, body and
 * outline, each small widget's box and text or track and handle, the
 * visible list rows, the grid's header and visible cells, the text. The
 * shapes go first and the texts after them in held runs, as a careful
 * hand-written loop would draw them. */
void plain_frame(const Screen &sc)
{
    const float s = sc.s;
    ALLEGRO_FONT *f = sc.font;
    const ALLEGRO_COLOR body = al_map_rgba(50, 50, 60, 230), edge = al_map_rgb(120, 120, 140),
                        text = al_map_rgb(220, 220, 220), bar = al_map_rgba(90, 90, 110, 250);
    const float lh = (float)al_get_font_line_height(f);
    struct Win {
        float x, y, w, h;
        const char *title;
    } wins[] = {{0, 0, 640, 220, "Controls"}, {0, 220, 200, 180, "List"}, {200, 220, 240, 180, "Grid"},
                {440, 220, 200, 180, "Text"}};
    for (const Win &w : wins) {
        const float x = w.x * s, y = w.y * s, ww = w.w * s, hh = w.h * s;
        al_draw_filled_rectangle(x, y, x + ww, y + hh, body);
        al_draw_filled_rectangle(x, y, x + ww, y + 28, bar);
        al_draw_rectangle(x, y, x + ww, y + hh, edge, 1);
    }
    /* the small widgets' shapes, then the titles and the widgets' texts in one held run */
    for (int i = 0; i < SMALL_COLUMNS * SMALL_ROWS; i++) {
        const float x = (4 + (i % SMALL_COLUMNS) * 35) * s, y = 28 + (4 + (i / SMALL_COLUMNS) * 8.5f) * s;
        if (i % 3 == 1) { /* a rounded track with its outline, its fill to the handle, a disc with a ring */
            const float ty = y + (8 * s - 6) / 2, r = fmaxf(4, 4 * s - 2), hx = x + 16 * s;
            al_draw_filled_rounded_rectangle(x, ty, x + 32 * s, ty + 6, 3, 3, body);
            al_draw_rounded_rectangle(x, ty, x + 32 * s, ty + 6, 3, 3, edge, 1);
            al_draw_filled_rounded_rectangle(x, ty, hx, ty + 6, 3, 3, bar);
            al_draw_filled_circle(hx, y + 4 * s, r, body);
            al_draw_circle(hx, y + 4 * s, r, edge, 1.5f);
        } else if (i % 3 == 0) {
            al_draw_filled_rectangle(x, y, x + 32 * s, y + 8 * s, bar);
            al_draw_rectangle(x, y, x + 32 * s, y + 8 * s, edge, 1);
        }
    }
    char label[16];
    al_hold_bitmap_drawing(true);
    for (const Win &w : wins) al_draw_text(f, text, w.x * s + 8, w.y * s + 6, 0, w.title);
    for (int i = 0; i < SMALL_COLUMNS * SMALL_ROWS; i++) {
        const float x = (4 + (i % SMALL_COLUMNS) * 35) * s, y = 28 + (4 + (i / SMALL_COLUMNS) * 8.5f) * s;
        if (i % 3 == 1) { /* a slider's value */
            al_draw_text(f, text, x + 32 * s + 8, y, 0, "0.5");
        } else {
            snprintf(label, sizeof label, "B%d", i);
            al_draw_text(f, text, x + 2, y, 0, label);
        }
    }
    al_hold_bitmap_drawing(false);
    /* the list's, grid's, page's and text area's lines, then their texts in one held run */
    const float row = lh + 4;
    const int list_rows = (int)(144 * s / row), grid_rows = (int)((144 * s - row) / row);
    al_draw_rectangle(4 * s, 28 + 224 * s, 194 * s, 28 + 368 * s, edge, 1);
    al_draw_filled_rectangle(204 * s, 28 + 224 * s, 434 * s, 28 + 224 * s + row, bar);
    for (int c = 0; c < 8 && 208 * s + c * 40 * s <= 434 * s; c++)
        al_draw_line(208 * s + c * 40 * s + 36 * s, 28 + 224 * s, 208 * s + c * 40 * s + 36 * s, 28 + 368 * s, edge, 1);
    al_draw_rectangle(444 * s, 28 + 288 * s, 634 * s, 28 + 368 * s, edge, 1);
    al_draw_rectangle(444 * s, 28 + 224 * s, 634 * s, 28 + 284 * s, edge, 1);
    al_hold_bitmap_drawing(true);
    for (int r = 0; r < list_rows; r++)
        al_draw_text(f, text, 8 * s, 28 + 224 * s + r * row, 0, ("Photograph " + std::to_string(r)).c_str());
    for (int c = 0; c < 8 && 208 * s + c * 40 * s <= 434 * s; c++) {
        const float cx = 208 * s + c * 40 * s;
        al_draw_text(f, text, cx, 28 + 224 * s, 0, ("Col " + std::to_string(c)).c_str());
        for (int r = 0; r < grid_rows; r++)
            al_draw_text(f, text, cx, 28 + 224 * s + (r + 1) * row, 0, std::to_string(r * 8 + c).c_str());
    }
    for (int l = 0; l < (int)(80 * s / lh); l++)
        al_draw_text(f, text, 448 * s, 28 + 290 * s + l * lh, 0, "The develop view shows the photograph with its");
    al_draw_text(f, text, 448 * s, 28 + 228 * s, 0, "A focused text area");
    al_draw_text(f, text, 448 * s, 28 + 228 * s + lh, 0, "with a caret that blinks");
    al_draw_text(f, text, 448 * s, 28 + 228 * s + 2 * lh, 0, "and a few lines of text.");
    al_hold_bitmap_drawing(false);
}

void BM_GuiFrame(benchmark::State &state)
{
    if (!env().ok) {
        state.SkipWithError("no display: run under an X server");
        return;
    }
    Screen sc((float)state.range(0), state.range(1) != 0);
    al_set_target_backbuffer(env().display);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    q_gui_draw(sc.ctx); /* the first frame measures every text once */
    _q_gui_text_cache_counts(NULL, NULL, 1);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(24, 26, 30));
        q_gui_draw(sc.ctx);
        al_flip_display();
    }
    uint64_t lookups = 0, hits = 0;
    _q_gui_text_cache_counts(&lookups, &hits, 1);
    state.counters["cache_hit_pct"] = lookups ? 100.0 * (double)hits / (double)lookups : 100.0;
    state.counters["ms_per_frame"] =
        benchmark::Counter((double)state.iterations() / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    q_gui_set_focus(sc.ctx, -1);
    q_gui_draw(sc.ctx);
    state.counters["redraw_when_idle"] = q_gui_needs_redraw(sc.ctx);
}
BENCHMARK(BM_GuiFrame)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainFrame(benchmark::State &state)
{
    if (!env().ok) {
        state.SkipWithError("no display: run under an X server");
        return;
    }
    Screen sc((float)state.range(0));
    al_set_target_backbuffer(env().display);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(24, 26, 30));
        plain_frame(sc);
        al_flip_display();
    }
    state.counters["ms_per_frame"] =
        benchmark::Counter((double)state.iterations() / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MotionEvents(benchmark::State &state)
{
    if (!env().ok) {
        state.SkipWithError("no display: run under an X server");
        return;
    }
    Screen sc((float)state.range(0));
    al_set_target_backbuffer(env().display);
    q_gui_draw(sc.ctx);
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.display = env().display;
    int i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 10000; k++, i++) {
            ev.mouse.x = (i * 37) % 1280;
            ev.mouse.y = (i * 53) % 800;
            benchmark::DoNotOptimize(q_gui_process_event(sc.ctx, &ev));
        }
    }
    state.counters["us_per_event"] = benchmark::Counter((double)state.iterations() * 10000 / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MotionEvents)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
