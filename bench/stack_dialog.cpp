/* The Image stack dialog's analysis drawn: the reference view with about
 * 20,000 alignment points (target at most 5 ms a drawing), and the
 * analysis line with the graph of 100,000 grades (at most 2 ms). The
 * analysis is handed to the dialog as a finished job would hand it (a job
 * body that answers at once), in a GUI context without a display over the
 * built-in font; drawing goes to a memory bitmap of the dialog's size. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "q_gui.h"
#include "ui/ui_stack.h"
#include "ui/ui_stack_int.h"

namespace {

#define GRADES 100000
#define PLANE 2400 /* side: 32-pixel points at 16-pixel steps, about 22,000 of them */

JOB_RESULT *answer(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    r->kind = JOB_STACK_ANALYSE;
    r->serial = job->serial;
    r->ok = 1;
    r->stack_count = GRADES;
    r->stack_quality = (float *)calloc(GRADES, sizeof(float));
    for (size_t i = 0; i < GRADES; i++) r->stack_quality[i] = (float)((i * 7919) % GRADES) / GRADES + 0.01f;
    r->stack_reference = 5;
    r->stack_plane = stack_plane_new(PLANE, PLANE);
    /* blocks of 8 pixels at random levels: detail everywhere, as on the Moon */
    for (size_t i = 0; i < (size_t)PLANE * PLANE; i++) {
        const uint32_t block = (uint32_t)((i % PLANE) / 8 + 1000 * ((i / PLANE) / 8));
        r->stack_plane->v[i] = 0.3f + 0.6f * (float)((block * 2654435761u) >> 24) / 255.0f;
    }
    r->image2 = pipe_image_new(300, 300);
    for (size_t i = 0; i < 300 * 300 * 3; i++) r->image2->rgb[i] = 0.3f;
    return r;
}

APP_STATE *setup()
{
    static APP_STATE *app = nullptr;
    if (app) return app;
    al_init();
    al_init_font_addon();
    al_init_primitives_addon();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    APP_OPTIONS options;
    options_defaults(&options);
    app = app_state_new(&options);
    app->font = al_create_builtin_font();
    app->gui = q_gui_new_ctx(app->font);
    q_gui_set_display_size(app->gui, 1280, 1000);
    ui_stack_build(app);
    char tmpl[] = "/tmp/velt-bench-stack-XXXXXX";
    const std::string ser = std::string(mkdtemp(tmpl) ? tmpl : "/tmp") + "/moon.ser";
    ui_stack_open_file(app, ser.c_str());
    ui_stack_set_lucky(app, 32);
    _jobs_set_body(answer);
    jobs_init(1, 1);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, jobs_event_source());
    ui_stack_analyse(app);
    jobs_refresh_pools();
    ALLEGRO_EVENT ev;
    while (al_wait_for_event_timed(queue, &ev, 60)) {
        JOB_RESULT *r = jobs_result_of_event(&ev);
        if (!r) continue;
        ui_stack_handle_job(app, r);
        jobs_result_free(&r);
        break;
    }
    return app;
}

void BM_ReferenceView(benchmark::State &state)
{
    APP_STATE *app = setup();
    UI_STACK_IDS ids;
    ui_stack_ids(&ids);
    Q_GUI_WIDGET *view = q_gui_get_widget(app->gui, ids.view);
    ALLEGRO_BITMAP *target = al_create_bitmap((int)view->w, (int)view->h);
    al_set_target_bitmap(target);
    for (auto _ : state) stack_draw_view(view, 0, 0, app->font, app);
    size_t squares = 0, dots = 0;
    ui_stack_view_drawn(&squares, &dots);
    state.counters["points"] = (double)ui_stack_point_count();
    state.counters["drawn"] = (double)(squares + dots);
    al_destroy_bitmap(target);
}
BENCHMARK(BM_ReferenceView)->Unit(benchmark::kMillisecond);

void BM_AnalysisLineAndGraph(benchmark::State &state)
{
    APP_STATE *app = setup();
    UI_STACK_IDS ids;
    ui_stack_ids(&ids);
    Q_GUI_WIDGET *graph = q_gui_get_widget(app->gui, ids.graph);
    ALLEGRO_BITMAP *target = al_create_bitmap((int)graph->w, (int)graph->h);
    al_set_target_bitmap(target);
    for (auto _ : state) {
        stack_analysis_line(app);
        stack_draw_graph(graph, 0, 0, app->font, app);
    }
    state.counters["grades"] = (double)ui_stack_graded_count();
    al_destroy_bitmap(target);
}
BENCHMARK(BM_AnalysisLineAndGraph)->Unit(benchmark::kMillisecond);

} // namespace
