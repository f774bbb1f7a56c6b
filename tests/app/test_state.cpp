/* The application state: pool sizes by processor count, the status line,
 * the half-second delayed settings save under an injected clock, and the
 * XMP writer of this build. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "meta/meta.h"
#include "test_support.h"

namespace {

// Tests the application state with the processor count, the clock and the settings writer replaced
// by functions that read or fill the variables here. The fixture sets the hooks and resets what
// the writer records before each test, and hands back null afterwards. A test moves time by
// assigning now and then calls app_state_save_settings as a turn of the program would, so no test
// really waits. The writer records what it was given instead of touching a settings file.
int processors = 1;
int count_processors(void)
{
    return processors;
}

double now = 0;
double fake_clock(void)
{
    return now;
}

int writes = 0;
// 0 lets the fake writer succeed; anything else makes the save fail.
int write_result = 0;
std::vector<int> written_themes;
// Counts failed calls too, but notes the theme only for a successful one, so writes can run ahead
// of written_themes.
int fake_writer(const APP_SETTINGS *settings)
{
    writes++;
    if (write_result == 0) written_themes.push_back(settings->theme);
    return write_result;
}

class AppState : public ::testing::Test {
protected:
    void SetUp() override
    {
        _app_state_set_clock(fake_clock);
        _app_state_set_settings_writer(fake_writer);
        // Not 0, because settings_changed_at uses 0 for "nothing pending".
        now = 10.0;
        writes = 0;
        write_result = 0;
        written_themes.clear();
        options_defaults(&options);
    }
    void TearDown() override
    {
        _app_state_set_clock(nullptr);
        _app_state_set_settings_writer(nullptr);
        // Only one test sets the processor count, but clearing it here covers that test also when
        // an assertion ends it early.
        _app_state_set_processor_count(nullptr);
    }
    APP_OPTIONS options;
};

} // namespace

TEST_F(AppState, PoolSizesFollowTheProcessorCount)
{
    _app_state_set_processor_count(count_processors);
    // With threads 0 the workers are one fewer than the processors but at least 1: 8 give 7, 1
    // gives 1. A number of threads is taken as it is, so 2 on 8 processors gives 2. The file
    // workers do not follow threads: 8 processors give 4 either way.
    const struct {
        int processors, threads, workers, file_workers;
    } cases[] = {{1, 0, 1, 1}, {2, 0, 1, 1}, {8, 0, 7, 4}, {16, 0, 15, 4}, {8, 2, 2, 4}, {1, 4096, 4096, 1}};
    for (const auto &c : cases) {
        processors = c.processors;
        options.threads = c.threads;
        APP_STATE *state = app_state_new(&options);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->workers, c.workers) << c.processors << " processors, threads " << c.threads;
        EXPECT_EQ(state->file_workers, c.file_workers) << c.processors << " processors";
        app_state_free(&state);
        EXPECT_EQ(state, nullptr);
    }
    // The first argument is the number asked for: 3 is kept, 100 is held to 64, and workers are
    // held to 4096 in the same way.
    EXPECT_EQ(app_file_worker_count(100, 8), 64);
    EXPECT_EQ(app_file_worker_count(3, 8), 3);
    EXPECT_EQ(app_worker_count(9999, 8), 4096);
}

TEST_F(AppState, ANewStateStartsAsTheProgramExpects)
{
    options.theme = 4;
    strcpy(options.path, "/photos");
    APP_STATE *state = app_state_new(&options);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->options.theme, 4);
    EXPECT_STREQ(state->options.path, "/photos");
    EXPECT_EQ(state->ui_size, 1);
    EXPECT_FLOAT_EQ(state->ui_scale, 1.0f);
    EXPECT_EQ(state->font_px, 14);
    EXPECT_EQ(state->running, 1);
    EXPECT_EQ(state->relayout, 1);
    EXPECT_EQ(state->view, 0);
    EXPECT_EQ(state->display, nullptr);
    EXPECT_EQ(state->catalog, nullptr);
    // The theme of 4 given in the options stays in state->options; the settings keep their own 9.
    EXPECT_EQ(state->settings.theme, 9);
    EXPECT_EQ(state->settings.grid_size, 35);
    EXPECT_EQ(state->shortcuts.bindings[SHORTCUT_QUIT].key, ALLEGRO_KEY_Q);
    EXPECT_EQ(state->shortcuts.develop_count, 13);
    EXPECT_STREQ(state->status, "");
    app_state_free(&state);

    LogCapture log;
    // Missing options are refused with null and a logged line, and the program goes on.
    EXPECT_EQ(app_state_new(nullptr), nullptr);
    EXPECT_NE(log.text().find("if( !(options) ) assert at line"), std::string::npos) << log.text();
    // Freeing accepts both a null state and a null address.
    APP_STATE *none = nullptr;
    app_state_free(&none);
    app_state_free(nullptr);
}

TEST_F(AppState, TheStatusLineKeepsAtMost255BytesAndSaysWhenItCutAMessage)
{
    APP_STATE *state = app_state_new(&options);
    ASSERT_NE(state, nullptr);
    std::string text(300, 'x');
    // Letters that change with the position would show a cut made at the wrong place, which a run
    // of one letter would hide.
    for (int i = 0; i < 300; i++) text[i] = (char)('a' + i % 26);
    app_state_set_status(state, text.c_str());
    // 252 bytes of text and three dots fill the 255.
    EXPECT_EQ(std::string(state->status), text.substr(0, 252) + "...");
    /* a message of exactly 255 bytes is kept whole; a cut never splits a character */
    app_state_set_status(state, text.substr(0, 255).c_str());
    EXPECT_EQ(std::string(state->status), text.substr(0, 255));
    std::string accented;
    while (accented.size() < 300) accented += "\xc3\xa9";
    app_state_set_status(state, accented.c_str());
    // Two bytes a character, so the 252 bytes kept are 126 whole ones.
    EXPECT_EQ(std::string(state->status), accented.substr(0, 252) + "...");
    app_state_set_status(state, "short");
    EXPECT_STREQ(state->status, "short");
    app_state_set_status(state, nullptr);
    EXPECT_STREQ(state->status, "");
    app_state_free(&state);
}

TEST_F(AppState, ASettingsChangeIsSavedHalfASecondLaterOnce)
{
    APP_STATE *state = app_state_new(&options);
    ASSERT_NE(state, nullptr);
    // The second argument forces the save: 0 waits out the delay, 1 does not. The result is 1 only
    // when something was written.
    EXPECT_EQ(app_state_save_settings(state, 0), 0); /* nothing pending */
    EXPECT_EQ(app_state_save_settings(state, 1), 0);
    EXPECT_EQ(writes, 0);

    state->settings.theme = 3;
    app_state_mark_dirty(state);
    for (double t : {10.0, 10.1, 10.2, 10.3, 10.4, 10.49}) {
        now = t;
        EXPECT_EQ(app_state_save_settings(state, 0), 0) << t;
    }
    EXPECT_EQ(writes, 0);
    // 10.5 and 10.0 are both exact in binary, so the difference is exactly 0.5, and that already
    // counts as long enough.
    now = 10.5;
    EXPECT_EQ(app_state_save_settings(state, 0), 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(state->settings_changed_at, 0.0);
    now = 11.5;
    EXPECT_EQ(app_state_save_settings(state, 0), 0);
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(written_themes.size(), 1u);
    EXPECT_EQ(written_themes[0], 3);

    /* a change at clock zero still counts as pending */
    now = 0.0;
    app_state_mark_dirty(state);
    // A stored 0 would read as nothing pending, so marking at clock zero has to store something
    // above it.
    EXPECT_GT(state->settings_changed_at, 0.0);
    EXPECT_EQ(app_state_save_settings(state, 1), 1);
    app_state_free(&state);
}

TEST_F(AppState, AFailedSaveIsRetriedOnLaterTurnsAndForcedAtTheEnd)
{
    APP_STATE *state = app_state_new(&options);
    ASSERT_NE(state, nullptr);
    app_state_mark_dirty(state);
    write_result = -1;
    // The change was marked at 10.0, so all three turns are past the half second and each tries
    // again, which makes three writes.
    for (double t : {10.5, 10.6, 11.0}) {
        now = t;
        EXPECT_EQ(app_state_save_settings(state, 0), 0) << t;
    }
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(state->settings_changed_at, 10.0); /* still pending, from the first change */
    /* the shut-down forces it: written even right after a new change */
    write_result = 0;
    now = 12.0;
    app_state_mark_dirty(state);
    // The new mark at 12.0 starts the wait afresh. Were the time still 10.0, two seconds would
    // have passed and this call would write a fourth time.
    EXPECT_EQ(app_state_save_settings(state, 0), 0);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(app_state_save_settings(state, 1), 1);
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(state->settings_changed_at, 0.0);
    app_state_free(&state);
}

TEST_F(AppState, XmpFilesAreNotWrittenByThisBuild)
{
    APP_STATE *state = app_state_new(&options);
    ASSERT_NE(state, nullptr);
    state->settings.write_xmp = 1;
    LogCapture log;
    EXPECT_EQ(app_state_maybe_write_xmp(state, "/photos/a.crw", nullptr), META_XMP_UNAVAILABLE);
    EXPECT_EQ(app_state_write_xmp(state, "/photos/a.crw", nullptr), META_XMP_UNAVAILABLE);
    // A missing path or state is answered before the question of whether this build can write at
    // all.
    EXPECT_EQ(app_state_write_xmp(state, nullptr, nullptr), META_XMP_BAD_ARGUMENT);
    EXPECT_EQ(app_state_write_xmp(nullptr, "/photos/a.crw", nullptr), META_XMP_BAD_ARGUMENT);
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(test_exists("/photos/a.crw.xmp"));
    state->settings.write_xmp = 0;
    // With the setting off this variant reports success without trying to write; with it on,
    // above, it gives the writer's answer.
    EXPECT_EQ(app_state_maybe_write_xmp(state, "/photos/a.crw", nullptr), META_XMP_OK);
    app_state_free(&state);
}
