/* The real program keeps drawing whatever a folder or a plug-in does: a
 * named pipe under a photograph's name and another under a sidecar's are
 * left out and taken as no sidecar (the log says so) while the window
 * answers the pointer and quits as usual; a plug-in whose apply does not
 * return, at the develop or at the output stage, holds back its picture
 * on the loupe while the window keeps drawing frames, and once it returns
 * the picture comes and the program quits as usual. Such a plug-in is
 * named on the loupe's status line, and its export, once stopped, holds
 * the export of another photograph back no more. The frame log
 * (VELT_TEST_FRAME_LOG) gets a line for every frame, and every pointer
 * move asks for one. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "display_test.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

int line_count(const std::string &path)
{
    const std::string text = test_read_file(path);
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

/* Waits at most limit seconds, woken by changes in the file's folder, until
 * want() holds; its last answer. */
bool wait_file_state(const std::string &path, const std::function<bool()> &want, double limit)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return want();
    inotify_add_watch(fd, dir.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    const double deadline = al_get_time() + limit;
    bool ok = want();
    while (!ok && al_get_time() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)((deadline - al_get_time()) * 1000) + 1) == 1) {
            char events[4096];
            while (read(fd, events, sizeof events) > 0) {
            }
        }
        ok = want();
    }
    close(fd);
    return ok;
}

/* Moves the pointer to and fro over the window until the program has drawn
 * want more frames, at most limit seconds; each move is followed by a wait
 * of at most a second for the frame it asks for. The frames drawn. */
int frames_follow_pointer(const std::string &frames, const DisplayGeometry &g, int want, double limit)
{
    const int start = line_count(frames);
    const double deadline = al_get_time() + limit;
    int n = start, step = 0;
    while (n - start < want && al_get_time() < deadline) {
        const int before = n;
        display_move_pointer(g.x + 300 + (step++ % 2) * 40, g.y + 300);
        wait_file_state(frames, [&] { return line_count(frames) > before; }, 1.0);
        n = line_count(frames);
    }
    return n - start;
}

/* Ctrl+Q: the program ends with 0 and the sanitizers said nothing. */
void quit(ProgramRun &run)
{
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

class ProgramStalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(ProgramStalls, NamedPipesUnderAPhotographsAndASidecarsNameNeverHoldTheWindow)
{
    ProgramRun run(VELT_PROGRAM, "pipes");
    const std::string frames = run.home() + "/frames.log";
    ASSERT_TRUE(test_write_file(frames, ""));
    run.set_env("VELT_TEST_FRAME_LOG", frames);
    const std::string photo = run.photos() + "/canon-powershot-s40.crw";
    const std::string sidecar = photo + ".velt", pipe_photo = run.photos() + "/b.jpg";
    ASSERT_EQ(mkfifo(sidecar.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(pipe_photo.c_str(), 0600), 0);

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos()}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    EXPECT_TRUE(run.wait_log(pipe_photo + " is a named pipe, not a photograph; left out", 60)) << run.err();
    EXPECT_TRUE(run.wait_log(sidecar + " is a named pipe, not a sidecar; taken as no sidecar", 60)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    EXPECT_GE(frames_follow_pointer(frames, g, 10, 60), 10) << "the window stopped drawing";
    /* nothing was written in the pipe's place */
    struct stat st;
    EXPECT_TRUE(S_ISFIFO(lstat(sidecar.c_str(), &st) == 0 ? st.st_mode : 0)) << "the pipe was left as it was";
    ASSERT_TRUE(display_focus(window));
    quit(run);
}

namespace {

/* A DNG whose half-size develop is 800 pixels wide (the loupe's picture),
 * while the grid's thumbnails stay at most 512, with an edit holding the
 * plug-in id with its first text "hold:700:<release>". */
bool hanging_photo(const ProgramRun &run, const char *id, const std::string &release, std::string *photo)
{
    const std::string plugins = run.home() + "/.local/share/veltrano/plugins";
    std::filesystem::create_directories(plugins);
    std::error_code ec;
    std::filesystem::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_" + id + ".so",
                               plugins + "/fx_" + id + ".so", ec);
    if (ec) return false;
    *photo = run.photos() + "/held.dng";
    TEST_DNG desc;
    desc.width = 1600;
    desc.height = 1200;
    if (!test_dng_write(*photo, desc)) return false;
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    EDIT_PLUGIN_SLOT &slot = e->plugins[0];
    snprintf(slot.id, sizeof slot.id, "%s", id);
    slot.enabled = 1;
    slot.text_count = 1;
    snprintf(slot.texts[0], sizeof slot.texts[0], "hold:700:%s", release.c_str());
    e->plugin_count = 1;
    const bool ok = sidecar_write_edit(photo->c_str(), e) == 0;
    delete e;
    return ok;
}

/* The plug-in of this id holds the loupe's picture: the window draws on
 * while it holds, the picture comes once it is let go, and the program
 * quits cleanly. */
void hold_and_release(const char *id)
{
    ProgramRun run(VELT_PROGRAM, std::string("hold-") + id);
    const std::string frames = run.home() + "/frames.log", release = run.home() + "/release";
    const std::string entered = release + ".entered";
    ASSERT_TRUE(test_write_file(frames, ""));
    run.set_env("VELT_TEST_FRAME_LOG", frames);
    std::string photo;
    ASSERT_TRUE(hanging_photo(run, id, release, &photo));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    /* the loupe's render has reached the plug-in, which now holds */
    const bool held = wait_file_state(entered, [&] { return test_exists(entered); }, 120);
    EXPECT_TRUE(held) << run.err();
    DisplayGeometry g;
    const bool geometry = display_geometry(window, &g);
    EXPECT_TRUE(geometry);
    if (held && geometry) {
        EXPECT_GE(frames_follow_pointer(frames, g, 10, 60), 10) << "the window stopped drawing while the plug-in held";
    }
    /* let it go: the held picture is shown, its rectangle logged */
    ASSERT_TRUE(test_write_file(release, ""));
    EXPECT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    ASSERT_TRUE(display_focus(window));
    quit(run);
}

} // namespace

namespace {

/* Clicks at a point of the program's window, after a move beside it (a
 * move onto where the pointer already is would wait for ever). */
bool stalls_click_at(const DisplayGeometry &g, int x, int y)
{
    return display_move_pointer(g.x + x - 20, g.y + y) && display_move_pointer(g.x + x, g.y + y) &&
           display_button(1, true) && display_button(1, false);
}

/* The Export dialog's Export button: the dialog is 460 x 524 under a
 * 28-pixel title bar, centred, the button 262 pixels from its right edge
 * and 464 below its top. */
bool stalls_click_export(const DisplayGeometry &g)
{
    return stalls_click_at(g, (g.w - 460) / 2 + 460 - 262 + 40, (g.h - 524 - 28) / 2 + 28 + 464 + 11);
}

/* The toolbar's Tasks button (210 wide, 6 from the right edge, 3 down),
 * then the Stop button of the Tasks window's first row: the window is 860
 * x 420 under a 28-pixel title bar, centred; Stop stands 686 in and 6 down,
 * 66 x 24. */
bool stalls_stop_first_task(const DisplayGeometry &g)
{
    return stalls_click_at(g, g.w - 216 + 105, 3 + 12) &&
           stalls_click_at(g, (g.w - 860) / 2 + 686 + 33, (g.h - 420 - 28) / 2 + 28 + 6 + 12);
}

} // namespace

#ifdef VELT_PLUGIN_FIXTURES
/* An output-stage plug-in that does not return, on the real program: the
 * loupe names it (its status line says which plug-in holds the picture and
 * for how long); its export, stopped from the Tasks window, leaves the
 * export worker behind, and the export of another photograph then runs and
 * writes its file; once the plug-in returns, all of it is let go and the
 * program quits as usual. */
TEST_F(ProgramStalls, APluginThatDoesNotReturnIsNamedAndAStoppedExportHoldsNoOtherBack)
{
    ProgramRun run(VELT_PROGRAM, "held-export");
    const std::string release = run.home() + "/release", entered = release + ".entered";
    std::filesystem::create_directories(run.home() + "/.config/veltrano");
    /* no cache task of the folder: the export is the Tasks window's first row */
    ASSERT_TRUE(test_write_file(run.home() + "/.config/veltrano/settings.json", "{\"cache\": {\"prefill\": 0}}\n"));
    std::string photo;
    ASSERT_TRUE(hanging_photo(run, "hangout", release, &photo));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* the loupe's picture waits for the plug-in, which is named */
    EXPECT_NE(run.wait_log_prefix("status: waiting for the plug-in Hangout, which has not returned for ", 120), "")
        << run.err();
    EXPECT_NE(run.wait_log_prefix("held.dng: waiting for the plug-in Hangout, which has not returned for ", 120), "")
        << run.err();

    /* its export, from the grid, is held in the plug-in as well */
    ASSERT_TRUE(display_key("g"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(stalls_click_export(g));
    const bool export_held = wait_file_state(entered, [&] { return line_count(entered) >= 2; }, 180);
    ASSERT_TRUE(export_held) << test_read_file(entered) << run.err();

    /* Stop in the Tasks window: the worker is left behind after five seconds */
    ASSERT_TRUE(stalls_stop_first_task(g));
    EXPECT_NE(run.wait_log_match(
                  [](const std::string &m) {
                      return m.rfind("task ", 0) == 0 && m.find(" stopped after 0 of 1") != std::string::npos;
                  },
                  60),
              "")
        << run.err();
    EXPECT_NE(run.wait_log_prefix("jobs: the export worker is held by the plug-in Hangout, which has not returned "
                                  "for ",
                                  60),
              "")
        << run.err();

    /* the other photograph of the folder, first in the grid, is exported
     * (the Tasks button closes the Tasks window first) */
    ASSERT_TRUE(stalls_click_at(g, g.w - 216 + 105, 3 + 12));
    ASSERT_TRUE(display_key("Left"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(stalls_click_export(g));
    const std::string jpeg = run.photos() + "/canon-powershot-s40.jpg";
    EXPECT_NE(run.wait_log_prefix("exported canon-powershot-s40.crw to " + jpeg, 180), "") << run.err();
    EXPECT_TRUE(test_exists(jpeg));
    EXPECT_FALSE(test_exists(run.photos() + "/held.jpg")) << "the stopped export wrote nothing";

    /* the plug-in returns: its worker is let go; the stopped export still
     * writes nothing, and the program quits as usual */
    ASSERT_TRUE(test_write_file(release, ""));
    EXPECT_TRUE(run.wait_log("jobs: an export worker left behind came back and is let go", 120)) << run.err();
    EXPECT_FALSE(test_exists(run.photos() + "/held.jpg"));
    ASSERT_TRUE(display_focus(window));
    quit(run);
}

namespace {

/* The "view rect" messages so far (the loupe's picture, logged when its
 * rectangle changes) whose width over height lies between low and high. */
int rects_shaped(const ProgramRun &run, double low, double high)
{
    int n = 0;
    for (const std::string &m : run.log_messages()) {
        float x, y, w, h;
        if (sscanf(m.c_str(), "view rect %f %f %f %f", &x, &y, &w, &h) == 4 && h > 0 && w / h >= low &&
            w / h <= high)
            n++;
    }
    return n;
}

} // namespace

/* Both loupe workers held by an output-stage plug-in that does not return
 * (a photograph opened, another, the first again) hold no other
 * photograph back: the loupe's workers are left behind and the other
 * photograph opens; at quit the held workers are not waited for. No
 * photograph is kept decoded, so each opening is a develop on a loupe
 * worker. */
TEST_F(ProgramStalls, RendersHeldByAPluginHoldNoOtherPhotographBack)
{
    ProgramRun run(VELT_PROGRAM, "held-loupe");
    const std::string release = run.home() + "/release", entered = release + ".entered";
    std::filesystem::create_directories(run.home() + "/.config/veltrano");
    ASSERT_TRUE(test_write_file(run.home() + "/.config/veltrano/settings.json",
                                "{\"cache\": {\"prefill\": 0, \"develop_keep\": 0}}\n"));
    std::string photo;
    ASSERT_TRUE(hanging_photo(run, "hangout", release, &photo));
    /* the photograph after it in the folder: four times as wide as high
     * (the one before it is the folder's RAW, 4:3) */
    ASSERT_EQ(display_run({"convert", "-size", "800x200", "xc:#808080", run.photos() + "/wide.jpg"}), 0);
    const std::string log = run.home() + "/stderr.txt";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(wait_file_state(entered, [&] { return line_count(entered) >= 1; }, 120)) << run.err();

    /* the next photograph opens beside the held render */
    ASSERT_TRUE(display_key("Right"));
    ASSERT_TRUE(wait_file_state(log, [&] { return rects_shaped(run, 3.5, 4.5) >= 1; }, 120)) << run.err();
    /* back to the first: its new render is held as well */
    ASSERT_TRUE(display_key("Left"));
    ASSERT_TRUE(wait_file_state(entered, [&] { return line_count(entered) >= 2; }, 120)) << run.err();
    EXPECT_EQ(rects_shaped(run, 0, 2), 0) << "the held photograph showed nothing";

    /* the photograph before it still opens: the held workers are left behind */
    ASSERT_TRUE(display_key("Left"));
    EXPECT_NE(run.wait_log_prefix("jobs: the loupe's workers are held by the plug-in Hangout, which has not returned; "
                                  "they are left behind",
                                  120),
              "")
        << run.err();
    EXPECT_TRUE(wait_file_state(log, [&] { return rects_shaped(run, 1.2, 1.5) >= 1; }, 120))
        << "the other photograph never showed\n"
        << run.err();
    EXPECT_NE(run.wait_log_prefix("develop: a render is held by the plug-in Hangout", 60), "") << run.err();

    /* quit: the held workers are not waited for, and the process ends */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    bool said = false;
    for (const std::string &m : run.log_messages())
        said |= m.rfind("closing: ", 0) == 0 && m.find("held by a plug-in that does not return") != std::string::npos;
    EXPECT_TRUE(said) << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
}

TEST_F(ProgramStalls, AnOutputStagePluginThatDoesNotReturnHoldsItsPictureNotTheWindow)
{
    hold_and_release("hangout");
}

TEST_F(ProgramStalls, ADevelopStagePluginThatDoesNotReturnHoldsItsPictureNotTheWindow)
{
    hold_and_release("hang");
}
#endif

#ifdef VELT_PLUGIN_FIXTURES
namespace {

/* A grey JPEG of 6000 x 4000 in the run's photographs (its picture takes
 * the sanitized build several seconds to open and render) whose edit holds
 * the output-stage plug-in of this id, holding until release exists. */
bool photo_held_by(const ProgramRun &run, const std::string &name, const char *id, const std::string &release)
{
    const std::string plugins = run.home() + "/.local/share/veltrano/plugins";
    std::filesystem::create_directories(plugins);
    std::error_code ec;
    std::filesystem::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_" + id + ".so", plugins + "/fx_" + id + ".so",
                               std::filesystem::copy_options::skip_existing, ec);
    if (ec) return false;
    const std::string photo = run.photos() + "/" + name;
    if (display_run({"convert", "-size", "6000x4000", "xc:#808080", photo}, nullptr, nullptr, 120) != 0) return false;
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    EDIT_PLUGIN_SLOT &slot = e->plugins[0];
    snprintf(slot.id, sizeof slot.id, "%s", id);
    slot.enabled = 1;
    slot.text_count = 1;
    snprintf(slot.texts[0], sizeof slot.texts[0], "hold:300:%s", release.c_str());
    e->plugin_count = 1;
    const bool ok = sidecar_write_edit(photo.c_str(), e) == 0;
    delete e;
    return ok;
}

/* The seconds the loupe first said, after the first skip log messages,
 * that the plug-in of this name had held its picture (its words "waiting
 * for the plug-in <name>, which has not returned for N s" under
 * "Opening..."), waited for at most limit seconds; -1 when it never did. */
int first_named(ProgramRun &run, size_t skip, const std::string &name, double limit)
{
    const std::string words = ": waiting for the plug-in " + name + ", which has not returned for ";
    int seconds = -1;
    run.wait_log_match(
        [&](const std::string &) {
            const std::vector<std::string> log = run.log_messages();
            for (size_t i = skip; i < log.size(); i++) {
                const size_t at = log[i].find(words);
                if (log[i].rfind("loupe words ", 0) == 0 && at != std::string::npos) {
                    seconds = atoi(log[i].c_str() + at + words.size());
                    return true;
                }
            }
            return false;
        },
        limit);
    return seconds;
}

} // namespace

/* Two photographs held by output-stage plug-ins that never return, a.jpg
 * by Spinner (which takes a processor while it holds) and b.jpg by Sleeper:
 * each, opened alone, reached while the other is held, or come back to,
 * names on the loupe the plug-in that holds it as soon as that plug-in
 * has held it a second, once the photograph has waited the three seconds
 * the loupe gives a plug-in: its picture took longer than that to reach
 * the plug-in, and the words said nothing for three more seconds. The
 * words are on the screen, under "Opening...". */
TEST_F(ProgramStalls, EveryPhotographHeldByAPluginNamesItOnTheLoupe)
{
    ProgramRun run(VELT_PROGRAM, "held-two");
    const std::string release = run.home() + "/release";
    std::filesystem::create_directories(run.home() + "/.config/veltrano");
    /* no preview from the cache stands in for the picture */
    ASSERT_TRUE(test_write_file(run.home() + "/.config/veltrano/settings.json", "{\"cache\": {\"prefill\": 0}}\n"));
    std::filesystem::remove(run.photos() + "/canon-powershot-s40.crw");
    ASSERT_TRUE(photo_held_by(run, "a.jpg", "spinner", release));
    ASSERT_TRUE(photo_held_by(run, "b.jpg", "sleeper", release));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos() + "/a.jpg"}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    const struct Step {
        const char *key, *plugin;
    } steps[] = {{nullptr, "Spinner"}, {"Right", "Sleeper"}, {"Left", "Spinner"}};
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.key ? step.key : "the first") + ", held by " + step.plugin);
        const size_t skip = run.log_messages().size();
        if (step.key) {
            ASSERT_TRUE(display_focus(window));
            ASSERT_TRUE(display_key(step.key));
        }
        const int seconds = first_named(run, skip, step.plugin, 180);
        EXPECT_GE(seconds, 0) << "never named\n" << run.err();
        EXPECT_LT(seconds, 3) << "named only once the plug-in had held it three seconds";
        std::string words;
        EXPECT_TRUE(loupe_says(
            run, g,
            [&](const std::string &w) {
                return w.rfind(std::string("waiting for the plug-in ") + step.plugin + ", which has not returned for ",
                               0) == 0;
            },
            120, &words))
            << words;
    }
    ASSERT_TRUE(test_write_file(release, ""));
    ASSERT_TRUE(display_focus(window));
    quit(run);
}
#endif
