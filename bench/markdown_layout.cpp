/* Laying out a help page of about 30 KB: the Markdown view measures it again
 * on every resize, so this must take a few milliseconds at most. Uses the
 * system's DejaVu Sans (fonts-dejavu-core), else Allegro's built-in font. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <string>

#include "q_markdown.h"

namespace {

// Appends whole sections until the page holds at least the bytes asked for. The size is tested
// only before a section starts, so the result runs past the target by less than one section, and 0
// gives an empty page. Sections differ only in their heading number.
std::string help_page(size_t bytes)
{
    std::string page;
    for (int section = 1; page.size() < bytes; section++) {
        page += "## Section " + std::to_string(section) + "\n\n";
        page += "The **develop** view shows the photograph with its *edit* applied. Drag the sliders of the "
                "adjustment panel, or use the keys listed under [shortcuts](https://example.org/keys), to "
                "change the `exposure`, contrast and colour of the picture.\n\n";
        page += "- Press `E` to open the develop view\n  - nested detail with more words in it\n"
                "- Press `G` to go back to the grid\n\n";
        page += "1. Choose a folder\n2. Select the photographs\n3. Export them\n\n";
        page += "| Key | Action | Where |\n|:---|:---:|---:|\n| E | Develop | Library |\n"
                "| G | Grid | Develop |\n| Ctrl+C | Copy settings | Both |\n\n";
        page += "```\nveltrano --selftest develop\n```\n\n";
        page += "> Edits are never written into the photograph itself.\n\n";
    }
    return page;
}

// Holds the font and style both benchmarks lay text out with. Only the regular font is set; the
// other members of fonts stay zeroed.
struct Setup {
    ALLEGRO_FONT *font = nullptr;
    Q_MARKDOWN_FONTS fonts = {};
    Q_MARKDOWN_STYLE style = {};
    Setup()
    {
        // The font addon has to be up before the TTF addon, which registers its loader with it,
        // and before either font is made.
        al_init();
        al_init_font_addon();
        al_init_ttf_addon();
        font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 15, 0);
        // Glyph widths differ between the two fonts, so lines wrap elsewhere; compare timings only
        // between runs that used the same font.
        if (!font) font = al_create_builtin_font();
        fonts.regular = font;
        ALLEGRO_COLOR text = {0.9f, 0.9f, 0.9f, 1}, bg = {0.1f, 0.1f, 0.1f, 1};
        // The line height is read from the font actually chosen, so this must follow the fallback.
        q_markdown_set_colours(&style, &text, &bg, (float)al_get_font_line_height(font));
    }
};

void BM_MarkdownMeasure30K(benchmark::State &state)
{
    // The library may call this function several times while settling the iteration count; being
    // static, the font is loaded once, before the timed loop.
    static Setup setup;
    std::string page = help_page(30 * 1024);
    float width = (float)state.range(0);
    for (auto _ : state) benchmark::DoNotOptimize(q_markdown_measure(&setup.fonts, &setup.style, width, page.c_str()));
    // Counts the page's real size, slightly over 30 * 1024 = 30720 bytes, once per iteration.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)page.size());
}
BENCHMARK(BM_MarkdownMeasure30K)->Arg(400)->Arg(900)->Unit(benchmark::kMillisecond);

void BM_MarkdownOffsetAt30K(benchmark::State &state)
{
    static Setup setup;
    std::string page = help_page(30 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(q_markdown_offset_at(&setup.fonts, &setup.style, 0, 0, 900, page.c_str(), 300, 2000));
}
BENCHMARK(BM_MarkdownOffsetAt30K)->Unit(benchmark::kMillisecond);

} // namespace
