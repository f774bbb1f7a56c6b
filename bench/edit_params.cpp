/* Sanitising and equality run on every slider step of the develop view (and
 * equality sanitises two copies): each must stay within tens of
 * microseconds. Measured on a default edit and on a full one (every curve,
 * spot, region and plug-in slot in use, brushes of 512 dabs). */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "edit/edit_params.h"

namespace {

std::unique_ptr<EDIT_PARAMS> full_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    e->exposure = 0.7f;
    e->temperature = 5200;
    for (EDIT_CURVE &c : e->curves) {
        c.count = EDIT_MAX_CURVE_POINTS;
        for (int i = 0; i < c.count; i++) c.x[i] = c.y[i] = i / 15.0f;
    }
    e->plugin_count = EDIT_MAX_PLUGINS;
    for (EDIT_PLUGIN_SLOT &s : e->plugins) {
        strcpy(s.id, "watermark");
        s.value_count = 16;
        s.text_count = 3;
        s.color_count = 6;
        for (auto &t : s.texts) strcpy(t, "Copyright text of a photograph");
    }
    e->layer_count = EDIT_MAX_SPOTS;
    for (EDIT_SPOT &s : e->layers) edit_spot_init(&s, 1);
    e->region_count = EDIT_MAX_REGIONS;
    for (EDIT_REGION &r : e->regions) {
        edit_region_init(&r, EDIT_REGION_BRUSH);
        r.dab_count = EDIT_MAX_DABS;
        for (EDIT_DAB &d : r.dabs) d = {0.5f, 0.5f, 0.05f, 1.0f};
    }
    edit_params_sanitise(e.get());
    return e;
}

void BM_SanitiseDefault(benchmark::State &state)
{
    auto e = std::make_unique<EDIT_PARAMS>();
    for (auto _ : state) {
        edit_params_init(e.get());
        edit_params_sanitise(e.get());
        benchmark::DoNotOptimize(e.get());
    }
}
BENCHMARK(BM_SanitiseDefault);

void BM_SanitiseFull(benchmark::State &state)
{
    auto e = full_edit();
    for (auto _ : state) {
        edit_params_sanitise(e.get());
        benchmark::DoNotOptimize(e.get());
    }
}
BENCHMARK(BM_SanitiseFull);

void BM_EqualDefault(benchmark::State &state)
{
    auto a = std::make_unique<EDIT_PARAMS>(), b = std::make_unique<EDIT_PARAMS>();
    edit_params_init(a.get());
    edit_params_init(b.get());
    for (auto _ : state) benchmark::DoNotOptimize(edit_params_equal(a.get(), b.get()));
}
BENCHMARK(BM_EqualDefault);

void BM_EqualFull(benchmark::State &state)
{
    auto a = full_edit(), b = full_edit();
    b->regions[7].dabs[511].x = 0.25f; /* differs in the very last field */
    for (auto _ : state) benchmark::DoNotOptimize(edit_params_equal(a.get(), b.get()));
}
BENCHMARK(BM_EqualFull);

} // namespace
