/* The develop view with the real job pools and plug-ins that wait at a
 * gate the test holds: a develop-stage one and an output-stage one. The
 * view's own calls (taking the develop, the render at draw time, a change
 * that redoes only the output stage) come back while the plug-in still
 * waits, because it waits on a loupe worker; once the gate opens the
 * picture with the plug-in's effect is shown. A watchdog opens the gate
 * when the view's call has not come back in ten seconds, so a plug-in run
 * on the calling thread fails the test instead of hanging it. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include <allegro5/allegro_ttf.h>

#include "app/velt_jobs.h"
#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "sidecar/sidecar.h"

#ifdef VELT_PLUGIN_FIXTURES

namespace {

/* The fixture's gate: apply sets entered once it holds its stamp, waits
 * until open is set (at most 30 s) and then adds slider 0 to the picture. */
struct Gate {
    int entered;
    int open;
};

class PluginRenders : public DevelopTest {
protected:
    /* the fixtures' stamp is text, set in a TrueType face as in the program */
    static void SetUpTestSuite()
    {
        DevelopTest::SetUpTestSuite();
        ASSERT_TRUE(al_init_ttf_addon());
    }
    void SetUp() override
    {
        DevelopTest::SetUp();
        _ui_develop_set_view(0, 0, 400, 300);
        const std::string folder = dir + "/plugins";
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        for (const char *name : {"fx_gatelift.so", "fx_gateliftout.so"}) {
            const std::string so = folder + "/" + name;
            ASSERT_TRUE(test_write_file(so, test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/" + name)));
            chmod(so.c_str(), 0755);
        }
        chmod(folder.c_str(), 0755);
        const char *folders[1] = {folder.c_str()};
        ASSERT_EQ(plugin_host_load_folders(folders, 1), 2);
        ASSERT_EQ(jobs_init(1, 1), 0);
        started = true;
        queue = al_create_event_queue();
        al_register_event_source(queue, jobs_event_source());
    }
    void TearDown() override
    {
        __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
        if (started) {
            jobs_shutdown(queue);
            ui_develop_free_retired();
        }
        if (queue) al_destroy_event_queue(queue);
        DevelopTest::TearDown();
        plugin_host_unload();
    }
    /* A photograph whose edit holds the plug-in id, waiting at the gate. */
    std::string photo(const char *id)
    {
        std::string path = dng("held.dng", 96, 64);
        EDIT_PARAMS *e = new EDIT_PARAMS();
        edit_params_init(e);
        e->exposure = -3.0f; /* mid-tones, so the lift shows */
        EDIT_PLUGIN_SLOT &slot = e->plugins[0];
        snprintf(slot.id, sizeof slot.id, "%s", id);
        slot.enabled = 1;
        slot.value_count = 1;
        slot.values[0] = 0.25f;
        slot.text_count = 1;
        snprintf(slot.texts[0], sizeof slot.texts[0], "gate:%p", (void *)&gate);
        e->plugin_count = 1;
        EXPECT_EQ(sidecar_write_edit(path.c_str(), e), 0);
        delete e;
        return path;
    }
    /* Runs call on this thread while a watchdog waits for the plug-in to
     * enter the gate and then up to ten seconds for call to come back; the
     * watchdog opens the gate in any case. True when call came back while
     * the plug-in held, that is, when it ran elsewhere. */
    bool returns_while_held(const std::function<void()> &call)
    {
        std::atomic<bool> back{false}, held_back{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 3000 && !__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int i = 0; i < 1000 && !back.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held_back = back.load() && __atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST);
            open_gate();
        });
        call();
        back = true;
        watchdog.join();
        return held_back.load();
    }
    /* Hands results to the view until no render is out (at most 300 waits
     * of a tenth of a second); true then. */
    bool deliver_all()
    {
        ALLEGRO_EVENT ev;
        for (int i = 0; i < 300; i++) {
            jobs_refresh_pools();
            if (ui_develop_state() == 2 && _ui_develop_renders_out() == 0 && jobs_pending() == 0) return true;
            if (!al_wait_for_event_timed(queue, &ev, 0.1f)) continue;
            JOB_RESULT *r = jobs_result_of_event(&ev);
            if (!r) continue;
            ui_develop_handle_job(app, r);
            jobs_result_free(&r);
            ui_develop_quick_render();
        }
        return false;
    }
    /* The next result, within 30 s, handed to the view. */
    bool deliver_one()
    {
        ALLEGRO_EVENT ev;
        for (int i = 0; i < 300; i++) {
            jobs_refresh_pools();
            if (!al_wait_for_event_timed(queue, &ev, 0.1f)) continue;
            JOB_RESULT *r = jobs_result_of_event(&ev);
            if (!r) continue;
            ui_develop_handle_job(app, r);
            jobs_result_free(&r);
            return true;
        }
        return false;
    }
    void open_gate()
    {
        __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    }
    void close_gate()
    {
        __atomic_store_n(&gate.entered, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&gate.open, 0, __ATOMIC_SEQ_CST);
    }
    /* Mean green of the shown bitmap's middle. */
    int shown_green()
    {
        ALLEGRO_BITMAP *b = _ui_develop_shown();
        return b ? pixel_bytes(b, al_get_bitmap_width(b) / 2, al_get_bitmap_height(b) / 2)[1] : -1;
    }
    Gate gate = {0, 0};
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    bool started = false;
};

} // namespace

TEST_F(PluginRenders, ADevelopStagePluginWaitsOnALoupeWorkerWhileTheViewGoesOn)
{
    const std::string path = photo("gatelift");
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    /* the develop result: its render runs the plug-in */
    EXPECT_TRUE(returns_while_held([&] {
        ASSERT_TRUE(deliver_one());
        ui_develop_quick_render();
    }));
    EXPECT_EQ(ui_develop_state(), 2);
    open_gate();
    ASSERT_TRUE(deliver_all());
    ASSERT_NE(_ui_develop_shown(), nullptr);
    const int with_effect = shown_green();

    /* a change: the quick render at the next draw is a render job too */
    close_gate();
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_edit());
    e->plugins[0].values[0] = 0.0f;
    ui_develop_change(app, e, 0);
    delete e;
    EXPECT_TRUE(returns_while_held([&] { EXPECT_EQ(ui_develop_quick_render(), 1); }));
    open_gate();
    ASSERT_TRUE(deliver_all());
    EXPECT_LT(shown_green(), with_effect - 20) << "the picture without the plug-in's lift is shown";
}

TEST_F(PluginRenders, AnOutputStagePluginWaitsOnALoupeWorkerWhileTheViewGoesOn)
{
    const std::string path = photo("gateliftout");
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    EXPECT_TRUE(returns_while_held([&] {
        ASSERT_TRUE(deliver_one());
        ui_develop_quick_render();
    }));
    open_gate();
    ASSERT_TRUE(deliver_all());
    ASSERT_NE(_ui_develop_shown(), nullptr);
    const int lifted = shown_green();

    /* only the output stage changes: it is redone from the kept picture by
     * a render job, not at draw time on this thread */
    close_gate();
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_edit());
    e->plugins[0].values[0] = 0.0f;
    ui_develop_change(app, e, 0);
    delete e;
    int render = 0, quick = 0, redisplay = 0;
    _ui_develop_pending(&render, &quick, &redisplay);
    EXPECT_EQ(redisplay, 1);
    EXPECT_EQ(quick, 0);
    EXPECT_TRUE(returns_while_held([&] { EXPECT_EQ(ui_develop_quick_render(), 1); }));
    open_gate();
    ASSERT_TRUE(deliver_one()); /* the redone output stage */
    EXPECT_LT(shown_green(), lifted - 20) << "the output stage without the lift is shown";
}

#endif
