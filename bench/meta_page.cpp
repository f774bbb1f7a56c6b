/* The File metadata window's page of the fullest file it lists: a TIFF whose
 * first directory holds 1100 text tags of 255 bytes (each with a '|' and an
 * '_', so every value is escaped and wrapped as code), of which the page
 * takes the 1024-row limit, as "build_page" makes it: the file's rows read,
 * the page written into its 340 KiB buffer with the Markdown escaping, and
 * handed to the view. The window is built in a GUI context without a
 * display over the built-in font. The target is at most 5 ms a build.
 * BM_MetaRowsOfAFullFile times the metadata reader alone. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "meta/meta.h"
#include "q_gui.h"
#include "ui/ui_meta.h"

namespace {

const int TAGS = 1100;
const int VALUE = 255; /* bytes of each text, its terminator not counted */

void put16(std::string &s, unsigned v)
{
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}

void put32(std::string &s, unsigned v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

/* A little-endian TIFF: one directory of TAGS ASCII entries that all point
 * at one text after it. */
std::string tiff_bytes()
{
    std::string s = "II";
    put16(s, 42);
    put32(s, 8);
    put16(s, TAGS);
    const unsigned text_at = 8 + 2 + 12 * TAGS + 4;
    for (int i = 0; i < TAGS; i++) {
        put16(s, 0x5000 + i);
        put16(s, 2);
        put32(s, VALUE + 1);
        put32(s, text_at);
    }
    put32(s, 0);
    std::string text;
    while ((int)text.size() < VALUE) text += "lens_a|b ";
    text.resize(VALUE);
    s += text;
    s += '\0';
    return s;
}

struct BENCH {
    APP_STATE *app;
    std::string path;
};

BENCH *setup()
{
    static BENCH b = {};
    if (b.app) return &b;
    char tmpl[] = "/tmp/velt-bench-meta-XXXXXX";
    const std::string home = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("HOME", home.c_str(), 1);
    al_set_app_name("veltrano");
    al_init();
    al_init_font_addon();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    b.path = home + "/many_tags.tif";
    const std::string bytes = tiff_bytes();
    FILE *f = fopen(b.path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    APP_OPTIONS options;
    options_defaults(&options);
    b.app = app_state_new(&options);
    b.app->font = al_create_builtin_font();
    b.app->gui = q_gui_new_ctx(b.app->font);
    q_gui_set_display_size(b.app->gui, 1280, 800);
    ui_meta_build(b.app);
    return &b;
}

void BM_MetaPageOfAFullFile(benchmark::State &state)
{
    BENCH *b = setup();
    build_page(b->app, b->path.c_str());
    const char *page = q_gui_markdownview_get_text(b->app->gui, ui_meta_widget(META_VIEW));
    const size_t bytes = page ? strlen(page) : 0;
    if (!page || !strstr(page, "There are more tags than this window lists.")) {
        state.SkipWithError("the page does not list the file up to its row limit");
        return;
    }
    for (auto _ : state) build_page(b->app, b->path.c_str());
    state.counters["page_bytes"] = (double)bytes;
    state.counters["target_ms"] = 5;
}
BENCHMARK(BM_MetaPageOfAFullFile)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

/* The reader's part of a build alone: the file's rows (its decoder calls
 * for the pixel size and the XMP packet included), to tell the page's own
 * share of a build. */
void BM_MetaRowsOfAFullFile(benchmark::State &state)
{
    BENCH *b = setup();
    for (auto _ : state) {
        META_DUMP dump;
        meta_dump_read(b->path.c_str(), &dump);
        benchmark::DoNotOptimize(dump.count);
        meta_dump_free(&dump);
    }
    state.counters["target_ms"] = 5;
}
BENCHMARK(BM_MetaRowsOfAFullFile)->Unit(benchmark::kMillisecond);

} // namespace
