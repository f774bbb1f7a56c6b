/* Running an edit's plug-in slots: stages and order, what a call carries,
 * failures, the questions about an edit's plug-ins, marks, drags, starting
 * values, the export's own slot lists, and a reload waiting for a running
 * plug-in. */
#include "plugin_test_util.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

class PluginRun : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        dir = plugin_folder("run", {"good", "beta", "output", "v2"});
        ASSERT_EQ(load_folder(dir), 4);
        edit_params_init(&edit);
        image = pipe_image_new(4, 3);
        ASSERT_NE(image, nullptr);
        fill(0.5f);
    }
    void TearDown() override
    {
        pipe_image_free(&image);
        PluginTest::TearDown();
    }
    void fill(float v)
    {
        for (int i = 0; i < 36; i++) image->rgb[i] = v;
    }
    /* Adds a slot with the given values (count = values given). */
    EDIT_PLUGIN_SLOT *add(const char *id, std::initializer_list<float> values)
    {
        EDIT_PLUGIN_SLOT *s = &edit.plugins[edit.plugin_count++];
        memset(s, 0, sizeof *s);
        snprintf(s->id, sizeof s->id, "%s", id);
        s->enabled = 1;
        for (float v : values) s->values[s->value_count++] = v;
        return s;
    }
    /* Every channel value but the three probe values of pixel 0 is v. */
    void expect_rest(float v)
    {
        for (int i = 3; i < 36; i++) ASSERT_NEAR(image->rgb[i], v, 1e-6) << i;
    }

    std::string dir;
    EDIT_PARAMS edit;
    PIPE_IMAGE *image = nullptr;
};

} // namespace

TEST_F(PluginRun, SlotsRunInOrderAtTheirOwnStage)
{
    add("alpha-one", {0.1f, 0, 0.5f, 0.25f});
    add("wm", {0.3f});
    add("alpha-one", {0.2f}); /* a second instance, after the first */
    EXPECT_EQ(plugin_host_run_develop(image, &edit), 0);
    expect_rest(0.8f);
    EXPECT_EQ(image->rgb[0], 1.0f); /* the last slot ran last: count 1 */
    EXPECT_EQ(plugin_host_run_output(image, &edit), 0);
    expect_rest(1.1f);
    EXPECT_EQ(plugin_host_run(image, &edit, 5), 0); /* a stage nobody has */
    expect_rest(1.1f);

    EXPECT_EQ(plugin_host_run(nullptr, &edit, 0), -1);
    EXPECT_EQ(plugin_host_run(image, nullptr, 0), -1);
    PIPE_IMAGE bare = *image;
    bare.rgb = nullptr;
    EXPECT_EQ(plugin_host_run(&bare, &edit, 0), -1);
}

TEST_F(PluginRun, TheCallCarriesWhatTheSlotHolds)
{
    struct Case {
        int values;       /* slot's value count */
        int texts;        /* slot's text count */
        int colors;       /* slot's colour count */
        float probe[3];   /* count, texts x 1000 + length of text 0, colours + red of colour 0 */
    } cases[] = {
        {3, 1, 0, {3, 1003, 1.25f}}, /* saved with 3 sliders: count 3, colour at its initial */
        {4, 0, 1, {4, 0, 1.5f}},     /* the slot's own colour */
        {9, 3, 6, {4, 1003, 1.5f}},  /* more than the plug-in declares: cut to its counts */
        {0, 1, 0, {0, 1003, 1.25f}},
    };
    for (const Case &c : cases) {
        edit.plugin_count = 0;
        EDIT_PLUGIN_SLOT *s = add("alpha-one", {});
        s->value_count = c.values;
        s->text_count = c.texts;
        snprintf(s->texts[0], sizeof s->texts[0], "abc");
        s->color_count = c.colors;
        for (int k = 0; k < 6; k++) s->colors[k][0] = 0.5f;
        fill(0.5f);
        ASSERT_EQ(plugin_host_run_develop(image, &edit), 0);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(image->rgb[k], c.probe[k]) << c.values << " " << k;
        expect_rest(0.5f);
    }
    /* a version 2 plug-in gets the legacy table and is never handed colours */
    edit.plugin_count = 0;
    add("old_two", {-0.25f});
    fill(0.5f);
    ASSERT_EQ(plugin_host_run_develop(image, &edit), 0);
    EXPECT_EQ(image->rgb[2], -1.0f);
    expect_rest(0.25f);
}

TEST_F(PluginRun, AFailingPlugInDoesNotStopTheNext)
{
    add("alpha-one", {0.4f, 1.0f});
    add("beta", {0.1f});
    LogCapture log;
    EXPECT_EQ(plugin_host_run_develop(image, &edit), -1);
    expect_rest(0.6f);
    EXPECT_TRUE(log.has_message("plugins: alpha-one failed on this image"));
}

TEST_F(PluginRun, MissingAndSwitchedOffPlugIns)
{
    char text[128];
    add("ghost", {1.0f});
    LogCapture log;
    EXPECT_EQ(plugin_host_run_develop(image, &edit), 0);
    expect_rest(0.5f);
    EXPECT_EQ(log.text().find("ghost"), std::string::npos); /* nothing runs: nothing logged */
    EXPECT_EQ(plugin_host_missing(&edit, text, sizeof text), 1);
    EXPECT_STREQ(text, "ghost is not installed here");
    EXPECT_EQ(plugin_host_none_runs(&edit), 1);

    add("beta", {0.1f});
    EXPECT_EQ(plugin_host_run_develop(image, &edit), 0);
    expect_rest(0.6f);
    EXPECT_TRUE(log.has_message("plugins: ghost is not installed here, skipping it"));

    edit.plugins[0].enabled = 0; /* a disabled slot is not missing */
    EXPECT_EQ(plugin_host_missing(&edit, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    plugin_host_set_enabled(plugin_host_find("beta"), 0);
    EXPECT_EQ(plugin_host_missing(&edit, text, sizeof text), 1);
    EXPECT_STREQ(text, "beta is switched off in View > Plugins");
    EXPECT_EQ(plugin_host_none_runs(&edit), 1);
    EXPECT_EQ(plugin_host_run_develop(image, &edit), 0);
    expect_rest(0.6f);

    edit.plugins[0].enabled = 1;
    add("", {});
    EXPECT_EQ(plugin_host_missing(&edit, text, sizeof text), 3);
    EXPECT_STREQ(text, "ghost is not installed here");
    char cut[42];
    EXPECT_EQ(plugin_host_missing(&edit, cut, sizeof cut), 3);
    EXPECT_STREQ(cut, "gh is not installed here"); /* the name cut to size - 40 */
    EXPECT_EQ(plugin_host_missing(&edit, nullptr, 0), 3);
    EXPECT_EQ(plugin_host_missing(nullptr, text, sizeof text), 0);
}

TEST_F(PluginRun, QuestionsAboutAnEdit)
{
    EXPECT_EQ(plugin_host_none_runs(nullptr), 1);
    EXPECT_EQ(plugin_host_none_runs(&edit), 1);
    EXPECT_EQ(plugin_host_has_output(&edit), 0);
    add("alpha-one", {0.1f});
    EXPECT_EQ(plugin_host_none_runs(&edit), 0);
    EXPECT_EQ(plugin_host_has_output(&edit), 0);
    add("wm", {0.1f});
    EXPECT_EQ(plugin_host_has_output(&edit), 1);
    plugin_host_set_enabled(plugin_host_find("wm"), 0);
    EXPECT_EQ(plugin_host_has_output(&edit), 0);
    EXPECT_EQ(plugin_host_has_output(nullptr), 0);
}

TEST_F(PluginRun, SameDevelopIgnoresOnlyOutputPlugIns)
{
    add("alpha-one", {0.1f});
    EDIT_PLUGIN_SLOT *wm = add("wm", {0.2f});
    wm->text_count = 1;
    snprintf(wm->texts[0], sizeof wm->texts[0], "left");
    EDIT_PARAMS other = edit;
    snprintf(other.plugins[1].texts[0], sizeof other.plugins[1].texts[0], "right");
    other.plugins[1].values[0] = 0.9f;
    EXPECT_NE(plugin_host_same_develop(&edit, &other), 0);
    plugin_host_set_enabled(plugin_host_find("wm"), 0); /* switched off or on does not matter */
    EXPECT_NE(plugin_host_same_develop(&edit, &other), 0);
    other.plugins[0].values[0] = 0.3f;
    EXPECT_EQ(plugin_host_same_develop(&edit, &other), 0);
    other = edit;
    snprintf(other.plugins[0].id, sizeof other.plugins[0].id, "beta");
    EXPECT_EQ(plugin_host_same_develop(&edit, &other), 0);
    other = edit;
    other.plugin_count = 1;
    EXPECT_EQ(plugin_host_same_develop(&edit, &other), 0);
    EXPECT_EQ(plugin_host_same_develop(&edit, nullptr), 0);
    EXPECT_NE(plugin_host_same_develop(&edit, &edit), 0);
}

TEST_F(PluginRun, MarksAreAskedWithCompletedValues)
{
    add("alpha-one", {0, 0, 0.3f, 0.2f});
    add("alpha-one", {0, 0, 0.6f}); /* saved with 3 sliders: the width is its initial 0.25 */
    add("alpha-one", {0, 0, 0.1f, 0.0f}); /* zero width: no mark */
    add("old_two", {0.1f});              /* no overlay */
    add("beta", {0, 0, 0.9f, 0.5f});
    PLUGIN_MARK marks[8];
    ASSERT_EQ(plugin_host_marks(&edit, 640, 480, marks, 8), 3);
    EXPECT_EQ(marks[0].slot, 0);
    EXPECT_FLOAT_EQ(marks[0].x, 0.3f);
    EXPECT_FLOAT_EQ(marks[0].y, 0.25f);
    EXPECT_FLOAT_EQ(marks[0].w, 0.2f);
    EXPECT_FLOAT_EQ(marks[0].h, 0.1f);
    EXPECT_FLOAT_EQ(marks[0].rotation, 4.0f); /* count is param_count */
    EXPECT_EQ(marks[0].draggable, 1);
    EXPECT_EQ(marks[1].slot, 1);
    EXPECT_FLOAT_EQ(marks[1].w, 0.25f);
    EXPECT_EQ(marks[2].slot, 4);
    EXPECT_EQ(plugin_host_marks(&edit, 640, 480, marks, 1), 1);
    EXPECT_EQ(plugin_host_marks(&edit, 0, 480, marks, 8), 0);
    EXPECT_EQ(plugin_host_marks(&edit, 640, 480, nullptr, 8), 0);
    EXPECT_EQ(plugin_host_marks(&edit, 640, 480, marks, 0), 0);
}

TEST_F(PluginRun, DragsAreClampedToTheSlider)
{
    add("alpha-one", {0, 0, 0.3f, 0.2f});
    add("alpha-one", {0, 0, 0.6f});
    add("old_two", {0.1f});
    EXPECT_EQ(plugin_host_drag(&edit, 0, 640, 480, 1.7f, 0.2f, 0), 1);
    EXPECT_EQ(edit.plugins[0].values[2], 1.0f); /* above max: max */
    EXPECT_EQ(plugin_host_drag(&edit, 0, 640, 480, 1.7f, 0.2f, 1), 0); /* nothing changed */
    EXPECT_EQ(plugin_host_drag(&edit, 0, 640, 480, NAN, 0.2f, 0), 1);
    EXPECT_EQ(edit.plugins[0].values[2], 0.0f); /* NaN: min */
    EXPECT_EQ(plugin_host_drag(&edit, 0, 640, 480, 0.4f, -1.0f, 0), 0); /* the plug-in refuses */
    EXPECT_EQ(edit.plugins[0].values[2], 0.0f);
    EXPECT_EQ(edit.plugins[0].value_count, 4);

    EXPECT_EQ(plugin_host_drag(&edit, 1, 640, 480, 0.6f, 0.2f, 0), 1); /* completed to 4 values */
    EXPECT_EQ(edit.plugins[1].value_count, 4);
    EXPECT_FLOAT_EQ(edit.plugins[1].values[2], 0.6f);
    EXPECT_FLOAT_EQ(edit.plugins[1].values[3], 0.25f);

    EXPECT_EQ(plugin_host_drag(&edit, 2, 640, 480, 0.5f, 0.5f, 0), 0); /* no drag function */
    EXPECT_EQ(plugin_host_drag(&edit, 3, 640, 480, 0.5f, 0.5f, 0), 0);
    EXPECT_EQ(plugin_host_drag(&edit, -1, 640, 480, 0.5f, 0.5f, 0), 0);
    EXPECT_EQ(plugin_host_drag(&edit, 0, 640, 0, 0.5f, 0.5f, 0), 0);
    plugin_host_set_enabled(plugin_host_find("alpha-one"), 0);
    EXPECT_EQ(plugin_host_drag(&edit, 0, 640, 480, 0.5f, 0.5f, 0), 0);
    EXPECT_EQ(edit.plugins[0].values[2], 0.0f);
}

TEST_F(PluginRun, SlotsAreCompletedWithStartingValues)
{
    EDIT_PLUGIN_SLOT slot;
    memset(&slot, 0, sizeof slot);
    snprintf(slot.id, sizeof slot.id, "alpha-one");
    slot.value_count = 2;
    slot.values[0] = 0.7f;
    slot.values[1] = 0.1f;
    plugin_host_fill_slot(&slot);
    EXPECT_EQ(slot.value_count, 4);
    EXPECT_FLOAT_EQ(slot.values[0], 0.7f);
    EXPECT_FLOAT_EQ(slot.values[1], 0.1f);
    EXPECT_FLOAT_EQ(slot.values[2], 0.5f);
    EXPECT_FLOAT_EQ(slot.values[3], 0.25f);
    EXPECT_EQ(slot.text_count, 1);
    EXPECT_STREQ(slot.texts[0], "hello");
    EXPECT_EQ(slot.color_count, 1);
    EXPECT_FLOAT_EQ(slot.colors[0][2], 0.75f);
    EDIT_PLUGIN_SLOT before = slot;
    plugin_host_fill_slot(&slot);
    EXPECT_EQ(memcmp(&before, &slot, sizeof slot), 0);

    EDIT_PLUGIN_SLOT ghost;
    memset(&ghost, 0, sizeof ghost);
    snprintf(ghost.id, sizeof ghost.id, "ghost");
    plugin_host_fill_slot(&ghost);
    EXPECT_EQ(ghost.value_count, 0);
    plugin_host_fill_slot(nullptr);
    plugin_host_entry_defaults(&ghost, nullptr);

    /* the host's function fits the paste's slot-filling callback */
    EDIT_SLOT_FILL fill_fn = plugin_host_fill_slot;
    EXPECT_NE(fill_fn, nullptr);
}

TEST_F(PluginRun, TheCallForMarksAndDrags)
{
    EDIT_PLUGIN_SLOT *s = add("old_two", {0.3f});
    const PLUGIN_HOST_ENTRY *v2 = plugin_host_entry(plugin_host_find("old_two"));
    const PLUGIN_HOST_ENTRY *v7 = plugin_host_entry(plugin_host_find("alpha-one"));
    VELT_PLUGIN_IMAGE img = {image->rgb, 10, 20, 0};
    float values[16], colors[24];
    const char *texts[3];
    VELT_PLUGIN_CALL call;
    EXPECT_EQ(plugin_host_make_call(s, v2, &img, values, texts, colors, &call), 0);
    EXPECT_EQ(call.host, plugin_host_services_legacy());
    EXPECT_EQ(img.rgb, nullptr);
    EXPECT_EQ(call.count, 4);
    EXPECT_FLOAT_EQ(values[0], 0.3f);
    EXPECT_FLOAT_EQ(values[2], 0.5f);
    EXPECT_EQ(call.text_count, 0);
    EXPECT_STREQ(texts[0], "");
    EXPECT_EQ(plugin_host_make_call(s, v7, &img, values, texts, colors, &call), 1);
    EXPECT_EQ(call.host, plugin_host_services());
    EXPECT_FLOAT_EQ(colors[1], 0.5f);
}

TEST_F(PluginRun, TheExportsOwnSlots)
{
    EDIT_PLUGIN_SLOT slots[14];
    memset(slots, 0, sizeof slots);
    for (int i = 0; i < 14; i++) {
        snprintf(slots[i].id, sizeof slots[i].id, "%s", i == 0 ? "wm" : (i == 1 ? "ghost" : "beta"));
        slots[i].enabled = 1;
        slots[i].value_count = 1;
        slots[i].values[0] = 0.01f * (float)i;
    }
    EDIT_PARAMS *held = marks_as_edit(slots, 14);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->plugin_count, 12);
    EXPECT_EQ(memcmp(&held->plugins[11], &slots[11], sizeof slots[11]), 0);
    free(held);
    held = marks_as_edit(nullptr, 3);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->plugin_count, 0);
    free(held);

    slots[0].values[0] = 0.25f;
    EXPECT_EQ(plugin_host_run_output_slots(image, slots, 1), 0);
    expect_rest(0.75f);
    EXPECT_EQ(plugin_host_run_output_slots(image, slots + 2, 5), 0); /* develop-stage: not at output */
    expect_rest(0.75f);
    EXPECT_EQ(plugin_host_run_output_slots(image, slots, 0), 0);
    EXPECT_EQ(plugin_host_run_output_slots(nullptr, slots, 1), 0);

    char text[64] = "old";
    EXPECT_EQ(plugin_host_missing_slots(slots, 3, text, sizeof text), 1);
    EXPECT_STREQ(text, "ghost is not installed here");
    strcpy(text, "old");
    EXPECT_EQ(plugin_host_missing_slots(slots, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");

    add("wm", {0.1f});
    add("alpha-one", {0.1f});
    add("wm", {0.2f});
    plugin_host_switch_off_slots(&edit, slots, 1);
    EXPECT_EQ(edit.plugins[0].enabled, 0);
    EXPECT_EQ(edit.plugins[1].enabled, 1);
    EXPECT_EQ(edit.plugins[2].enabled, 0);
}

namespace {

struct GATE {
    int entered;
    int open;
};

struct RUN_ARGS {
    PIPE_IMAGE *image;
    const EDIT_PARAMS *edit;
    int result;
};

void *run_thread(void *p)
{
    RUN_ARGS *args = (RUN_ARGS *)p;
    args->result = plugin_host_run_develop(args->image, args->edit);
    return nullptr;
}

struct LOAD_ARGS {
    std::string dir;
    std::atomic<int> done{0};
};

void *load_thread(void *p)
{
    LOAD_ARGS *args = (LOAD_ARGS *)p;
    load_folder(args->dir);
    args->done = 1;
    return nullptr;
}

} // namespace

/* "Look again" while a plug-in runs and holds a stamp waits for it: the
 * library stays loaded and the stamp cache alive until apply returns. */
TEST_F(PluginRun, ReloadWaitsForRunningPlugIns)
{
    std::string gated = plugin_folder("gated", {"gate"});
    ASSERT_EQ(load_folder(gated), 1);
    GATE gate = {0, 0};
    EDIT_PLUGIN_SLOT *s = add("gate", {});
    s->text_count = 1;
    snprintf(s->texts[0], sizeof s->texts[0], "gate:%p", (void *)&gate);
    RUN_ARGS run = {image, &edit, 99};
    pthread_t runner, loader;
    ASSERT_EQ(pthread_create(&runner, nullptr, run_thread, &run), 0);
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST)) usleep(1000);
    LOAD_ARGS load;
    load.dir = dir;
    ASSERT_EQ(pthread_create(&loader, nullptr, load_thread, &load), 0);
    usleep(100000); /* time for a reload that did not wait to get done */
    EXPECT_EQ(load.done.load(), 0);
    __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    pthread_join(runner, nullptr);
    pthread_join(loader, nullptr);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(load.done.load(), 1);
    EXPECT_EQ(plugin_host_find("gate"), -1);
    EXPECT_NE(plugin_host_find("beta"), -1);
}

namespace {

double waiting_clock_now = 1000.0;
double waiting_clock(void)
{
    return waiting_clock_now;
}

struct CALLER_RUN {
    PIPE_IMAGE *image;
    const EDIT_PARAMS *edit;
    uint64_t caller;
    int result;
};

void *caller_thread(void *p)
{
    CALLER_RUN *args = (CALLER_RUN *)p;
    plugin_host_set_caller(args->caller);
    args->result = plugin_host_run_develop(args->image, args->edit);
    plugin_host_set_caller(0);
    return nullptr;
}

} // namespace

/* An apply call that has not returned is known by its caller: from the
 * given time on, the host names the plug-in and says how long it runs;
 * another caller's question, or a shorter wait, finds nothing; once it
 * returns it is gone. */
TEST_F(PluginRun, ACallThatHasNotReturnedIsNamedForItsCaller)
{
    _plugin_host_set_clock(waiting_clock);
    std::string gated = plugin_folder("waiting", {"gate"});
    ASSERT_EQ(load_folder(gated), 1);
    GATE gate = {0, 0};
    EDIT_PLUGIN_SLOT *s = add("gate", {});
    s->text_count = 1;
    snprintf(s->texts[0], sizeof s->texts[0], "gate:%p", (void *)&gate);
    char name[64] = "x";
    EXPECT_EQ(plugin_host_waiting(77, 0, name, sizeof name), -1.0);
    EXPECT_STREQ(name, "");

    CALLER_RUN run = {image, &edit, 77, 99};
    pthread_t runner;
    ASSERT_EQ(pthread_create(&runner, nullptr, caller_thread, &run), 0);
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST)) usleep(1000);
    EXPECT_EQ(plugin_host_waiting(77, 3.0, name, sizeof name), -1.0) << "not yet three seconds";
    waiting_clock_now += 4.5;
    EXPECT_EQ(plugin_host_waiting(77, 3.0, name, sizeof name), 4.5);
    EXPECT_STREQ(name, "Gate");
    EXPECT_EQ(plugin_host_waiting(78, 0, name, sizeof name), -1.0) << "another caller's question";
    EXPECT_EQ(plugin_host_waiting(0, 0, nullptr, 0), -1.0) << "a thread without a caller";

    __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    pthread_join(runner, nullptr);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(plugin_host_waiting(77, 0, name, sizeof name), -1.0) << "returned";
    _plugin_host_set_clock(nullptr);
}
