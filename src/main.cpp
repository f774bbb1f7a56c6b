/* main: the whole life of the program on the UI thread. It reads the
 * command line, brings up Allegro and every module in a fixed order, builds
 * the interface, shows the folder or photograph it was given, then runs
 * either the self test asked for or the event loop until the user quits,
 * and shuts everything down in a fixed order.
 *
 * Lines that must reach a console before or without the logger go to the
 * standard error stream, beginning with the program's name. Exit codes: 0
 * after a quit, help, version or a passed self test; 1 for a bad command
 * line, a failed start-up, a failed self test, a second start while the
 * user's program runs or a lock that cannot be held (one program per user:
 * a lock in the settings folder held for the program's life, taken before
 * anything of the profile is read; without it the program does not start).
 * A start-up that fails once the display is made says why ("Veltrano
 * cannot start: ...") on the standard error stream and, when no self test
 * runs unattended, in a message box, after the whole shut-down, whose last
 * line then says the program did not start rather than that it exited
 * cleanly. Message boxes before the program closes are shown by the
 * program started afresh with VELT_MESSAGE_BOX set to their heading and
 * text, which shows the box alone and exits once it is closed.
 * Before anything else, PATH loses its empty and relative entries (and
 * those that reach the working folder through a link), so that neither the
 * program, nor a library it uses, nor a child it starts ever runs a program
 * planted in the working folder; LD_LIBRARY_PATH loses the same for the
 * children. ORT_DISABLE_TELEMETRY=1 is set then as well, before any thread
 * could read the environment, so that ONNX Runtime, loaded later on a
 * worker, never reports usage to its maker.
 *
 * Only the UI thread runs here; job workers reach it through 'VELT' events
 * on the queue. A build with VELT_TEST_HOOKS also reads these variables of
 * the environment: VELT_TEST_FAIL_STEP=N makes start-up step N fail (19 the
 * interface font, 20 the GUI context, 24 the job pools' first pool, 27 the shell, 28
 * the queue, 29 the timer's thread, 31 the display size), VELT_TEST_SHELL_STEP=N makes step N of
 * the shell's build fail (ui_shell_fail_step), and VELT_TEST_FRAME_LOG=FILE writes a
 * line for every drawn frame into FILE (the time noted for it in seconds,
 * the number of mouse moves handled since the frame before, and 1 when
 * events waited in the queue as it was decided, else 0) and asks for a
 * frame after every mouse move, so that only the frame cap limits the
 * frames. VELT_TEST_SLOW_FRAMES=MS holds every drawn frame MS milliseconds
 * longer, as a busy processor draws them slower than the timer ticks.
 * VELT_TEST_BITMAP_FAIL=N makes every allocation of N bytes or more that
 * Allegro asks for fail (pipe_bitmap's test hook), as memory running out
 * makes the bitmaps fail.
 * VELT_TEST_MODELS=FILE gives catalogue rows the size and SHA-256 of a
 * test's stand-in model files ("id name size sha256" a line), and
 * VELT_TEST_NO_SETUP_RUNTIME=1 keeps the model runtime from the ONNX
 * Runtime that scripts/setup put beside the build, as a program installed
 * elsewhere is.
 * VELT_TEST_SELFTEST_FAULT=NAME makes the self test of that name fail on
 * purpose at its marked point (selftest_set_forced_fault), and
 * VELT_TEST_SELFTEST_EDIT=1 raises the open photograph's exposure by one
 * stop and saves the settings (with the layout the self test reset) before
 * a self test runs, as a test that edits would.
 * In a build with AddressSanitizer, VELT_TEST_LEAK_CHECK=1 runs the leak
 * check when main is done instead of at exit (the runs set
 * LSAN_OPTIONS=leak_check_at_exit=0), so a leak report never replaces the
 * program's own exit code. */
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(VELT_TEST_HOOKS) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_native_dialog.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "accel/accel.h"
#include "app/app_accel.h"
#include "app/app_instance.h"
#include "app/app_loop.h"
#include "app/app_options.h"
#include "app/app_settings.h"
#include "app/app_start.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_fonts.h"
#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "cache/cache.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "input/shortcut.h"
#include "model/model.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_stages.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "q_log.h"
#include "raw/raw_dng.h"
#include "selftest/selftest.h"
#include "stack/stack.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_cull.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_hdr.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"
#include "ui/ui_theme.h"
#include "ui/ui_timelapse.h"

// ---- test hooks ----

#ifdef VELT_TEST_HOOKS
static int hook_fail_step = 0;
static int hook_shell_step = 0;
static FILE *hook_frame_log = NULL;
static int hook_slow_frames = 0; /* milliseconds each frame is held, 0 none */
static int hook_moves = 0;   /* mouse moves handled since the last frame */
static int hook_waiting = 0; /* events waited when the frame was decided */

/* VELT_TEST_MODELS=FILE: each line "id name size sha256" gives the file
 * of that name of a catalogue row (its model, its data file, its archive
 * or the model unpacked from it) the size and digest of a test's stand-in,
 * so that a stand-in put where the model store looks (or fetched from a
 * mirror) counts as the published file. */
static void hook_models(void)
{
    const char *list = getenv("VELT_TEST_MODELS");
    if (list && *list && _model_store_use_stand_ins(list) < 0)
        q_log(LOG_ERR, "VELT_TEST_MODELS: %s cannot be read", list);
}

static void hooks_read(void)
{
    hook_models();
    /* VELT_TEST_NO_SETUP_RUNTIME=1: the runtime set-up put beside the build is out of reach */
    const char *setup = getenv("VELT_TEST_NO_SETUP_RUNTIME");
    if (setup && strcmp(setup, "1") == 0) _model_runtime_skip_setup(1);
    const char *step = getenv("VELT_TEST_FAIL_STEP");
    hook_fail_step = step ? atoi(step) : 0;
    /* VELT_TEST_SHELL_STEP=N: step N of the shell's build fails */
    const char *shell_step = getenv("VELT_TEST_SHELL_STEP");
    hook_shell_step = shell_step ? atoi(shell_step) : 0;
    const char *frames = getenv("VELT_TEST_FRAME_LOG");
    if (frames && *frames) hook_frame_log = fopen(frames, "w");
    const char *slow = getenv("VELT_TEST_SLOW_FRAMES");
    hook_slow_frames = slow ? atoi(slow) : 0;
    /* VELT_TEST_BITMAP_FAIL=N: every allocation of Allegro's of N bytes or more fails */
    const char *fail = getenv("VELT_TEST_BITMAP_FAIL");
    if (fail && *fail) _pipe_bitmap_fail_from(strtoull(fail, NULL, 10));
    selftest_set_forced_fault(getenv("VELT_TEST_SELFTEST_FAULT"));
}

static int hook_fails(int step)
{
    return hook_fail_step == step;
}

static int hook_shell_fails(void)
{
    return hook_shell_step;
}

static void hook_edit_before_test(APP_STATE *app)
{
    const char *edit = getenv("VELT_TEST_SELFTEST_EDIT");
    if (!edit || strcmp(edit, "1") != 0) return;
    app_settings_save(&app->settings);
    if (!ui_develop_edit()) return;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return;
    *copy = *ui_develop_edit();
    copy->exposure += 1.0f;
    ui_develop_change(app, copy, 0);
    free(copy);
}

static void hook_close(void)
{
    if (hook_frame_log) fclose(hook_frame_log);
    hook_frame_log = NULL;
}

static void hook_leak_check(void)
{
#ifdef __SANITIZE_ADDRESS__
    const char *check = getenv("VELT_TEST_LEAK_CHECK");
    if (check && strcmp(check, "1") == 0) {
        fflush(NULL);
        __lsan_do_recoverable_leak_check();
    }
#endif
}
#else
static void hooks_read(void)
{
}

static int hook_fails(int step)
{
    (void)step;
    return 0;
}

static int hook_shell_fails(void)
{
    return 0;
}

static void hook_edit_before_test(APP_STATE *app)
{
    (void)app;
}

static void hook_close(void)
{
}

static void hook_leak_check(void)
{
}
#endif

// ---- what main owns ----

/* The handles main keeps for the shut-down; every one may still be NULL. */
struct MAIN_HANDLES {
    ALLEGRO_DISPLAY *display;
    APP_STATE *app;
    Q_GUI_CTX *gui;
    ALLEGRO_FONT *first_font; /* the 14-pixel font until the scaled one replaces it */
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_TIMER *timer;
    SELFTEST_HOLD *held_settings; /* a self test's copy of settings.json, NULL none */
    SELFTEST_HOLD *held_sidecars; /* the sidecars a self test may write, NULL none */
    int start_failed;             /* 1: the start-up did not reach the event loop or a self test */
    int box_follows;              /* 1: a failed start's message box is shown after the shut-down */
};

// ---- a self test's held copies ----

/* After a self test, once no worker writes any more: the open edit is
 * stored, then every held sidecar and settings.json are put back (after
 * the shut-down's own settings save). The number of files that could not
 * be. */
static int put_back_held(MAIN_HANDLES *h, int workers_stopped)
{
    int failed = 0;
    if (h->held_sidecars) {
        if (workers_stopped && h->app) ui_develop_close(h->app);
        failed += selftest_hold_restore(h->held_sidecars);
    }
    if (h->held_settings) failed += selftest_hold_restore(h->held_settings);
    h->held_sidecars = h->held_settings = NULL;
    if (failed) q_log(LOG_ERR, "selftest: %d file(s) could not be put back as they were", failed);
    return failed;
}

// ---- shut-down ----

/* The shut-down in its order; each step accepts modules that never
 * started. Returns code, or ends the process at once while a model is
 * still being prepared on a thread that outlives main. */
static int shut_down(MAIN_HANDLES *h, int code)
{
    APP_STATE *app = h->app;
    q_log(LOG_NOTICE, "closing: stopping the workers");
    app_accel_wait();
    app_state_save_settings(app, 1);
    task_mark_all_stopping();
    if (jobs_shutdown(h->queue) != 0) {
        /* a worker hangs: nothing it may still use can be freed */
        if (put_back_held(h, 0)) code = 1;
        fflush(NULL);
        _exit(code);
    }
    if (put_back_held(h, 1)) code = 1;
    ui_develop_free_retired();
    ui_denoise_preview_free();
    ui_hdr_free();
    ui_timelapse_free();
    ui_stack_free();
    ui_cull_free();
    st_region_set_mask_hook(NULL, NULL);
    model_mask_shutdown();
    st_detail_set_denoise_hook(NULL, NULL);
    model_denoise_shutdown();
    model_seplut_shutdown();
    q_log(LOG_NOTICE, "closing: workers stopped");
    task_list_clear();
    accel_shutdown();
    plugin_host_unload();
    if (app) {
        const APP_SETTINGS *s = &app->settings;
        if (s->cache_max_days > 0) {
            thumb_cache_expire((int64_t)s->cache_max_days * 86400);
            raw_dng_expire((int64_t)s->cache_max_days * 86400);
        }
        if (s->cache_max_mb > 0) ui_browser_bound_cache(app, (uint64_t)s->cache_max_mb * 1048576u, raw_dng_cache());
    }
    raw_dng_shutdown();
    dcp_shutdown();
    camera_icc_shutdown();
    q_log(LOG_NOTICE, "closing: caches bounded");
    ui_browser_free(app);
    ui_develop_close(app);
    ui_develop_drop_kept();
    ui_develop_set_soft_proof(app, 0);
    thumb_cache_shutdown();
    if (h->timer) al_destroy_timer(h->timer);
    if (h->queue) al_destroy_event_queue(h->queue);
    h->timer = NULL;
    h->queue = NULL;
    ui_gridmenu_free();
    if (app && app->color_picker) q_gui_color_picker_free(&app->color_picker);
    if (app && app->cursor) {
        q_gui_set_cursor(h->gui, 1, NULL);
        al_destroy_mouse_cursor(app->cursor);
        app->cursor = NULL;
    }
    q_gui_destroy_ctx(&h->gui);
    app_state_free(&h->app);
    if (h->first_font) al_destroy_font(h->first_font);
    h->first_font = NULL;
    if (h->display) al_destroy_display(h->display);
    h->display = NULL;
    hook_close();
    const int abandoned = model_runtime_abandoned() != 0;
    /* a failed start whose message box follows says so after the box,
     * as its last line; one that ends here says it now */
    if (h->start_failed && (!h->box_follows || abandoned))
        q_log(LOG_NOTICE, "%s did not start", VELT_PRODUCT);
    else if (!h->start_failed)
        q_log(LOG_NOTICE, "%s exited cleanly", VELT_PRODUCT);
    if (abandoned) {
        hook_leak_check();
        fflush(NULL);
        _exit(code);
    }
    return code;
}

// ---- the event loop ----

/* A task that is done with nothing in flight gives up its job batch. */
static void release_done_batches(void)
{
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
            info.in_flight == 0)
            jobs_export_close(info.id);
    }
}

/* A new key map takes a new keyboard driver; the loop goes on without a
 * keyboard when it cannot be installed again. */
static void keyboard_follow_keymap(ALLEGRO_EVENT_QUEUE *queue)
{
    if (!platform_keymap_changed()) return;
    if (al_is_keyboard_installed()) {
        al_unregister_event_source(queue, al_get_keyboard_event_source());
        al_uninstall_keyboard();
    }
    if (al_install_keyboard()) {
        al_register_event_source(queue, al_get_keyboard_event_source());
        q_log(LOG_NOTICE, "keyboard: the key map changed, keys are read by the new one");
    } else {
        q_log(LOG_ERR, "keyboard: the key map changed and the keyboard could not be installed again");
    }
}

/* Monotonic seconds. */
static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double g_started; /* seconds_now() as the program started */

/* Index work waited for the first frame (start-up holds it, so that the
 * file workers do not compete with the first frame for the processors);
 * from here on it runs. */
static void start_index_work(void)
{
    const int begun = jobs_index_begun();
    const size_t waiting = jobs_hold_index(0);
    q_log(LOG_INFO, "indexing starts after the first frame: %zu file(s) waiting, %d begun before it", waiting,
          begun);
}

static void draw_and_flip(MAIN_HANDLES *h, double frame_time)
{
    (void)frame_time;
    ui_develop_quick_render();
    ui_shell_refresh_status(h->app);
    al_set_target_backbuffer(h->display);
    draw_frame(h->app);
    al_flip_display();
    /* how long a start takes to show something, for whoever reads the log */
    static int first = 1;
    if (first) {
        first = 0;
        q_log(LOG_NOTICE, "first frame %.3f s after the start", seconds_now() - g_started);
        start_index_work();
    }
    q_gui_draw_detached(h->gui);
#ifdef VELT_TEST_HOOKS
    if (hook_slow_frames > 0) usleep((useconds_t)hook_slow_frames * 1000);
    if (hook_frame_log) {
        fprintf(hook_frame_log, "%.6f %d %d\n", frame_time, hook_moves, hook_waiting);
        fflush(hook_frame_log);
    }
    hook_moves = 0;
#endif
}

static void run_event_loop(MAIN_HANDLES *h)
{
    APP_STATE *app = h->app;
    ALLEGRO_EVENT_QUEUE *queue = h->queue;
    APP_LOOP loop;
    app_loop_init(&loop);
    al_start_timer(h->timer);
    while (app->running) {
        ALLEGRO_EVENT event;
        al_wait_for_event(queue, &event);
        keyboard_follow_keymap(queue);
        app_loop_merge_motion(queue, &event);
        app_loop_merge_ticks(queue, &event);
        /* the main display's own; a detached window's go to the toolkit */
        const int main_display = (event.type == ALLEGRO_EVENT_DISPLAY_RESIZE ||
                                  event.type == ALLEGRO_EVENT_DISPLAY_CLOSE) &&
                                 event.display.source == h->display;
        if (main_display && event.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
            al_acknowledge_resize(h->display);
            app->relayout = 1;
            loop.redraw = 1;
        } else if (main_display) {
            ui_shell_request_quit(app);
        }
        if (event.type == JOB_EVENT_TYPE) {
            handle_job_result(app, &event);
            loop.redraw = 1;
        } else if (!ui_shell_handle_event(app, &event)) {
            ALLEGRO_EVENT copy = event;
            q_gui_process_event(h->gui, &copy);
            ui_adjust_tick(app);
            ui_browser_check_double_click(app);
        }
#ifdef VELT_TEST_HOOKS
        if (hook_frame_log && event.type == ALLEGRO_EVENT_MOUSE_AXES) {
            loop.redraw = 1;
            hook_moves++;
        }
#endif
        ui_shell_update_pointer(app, &event);
        if (app->relayout) ui_shell_layout(app);
        if (q_gui_needs_redraw(h->gui)) loop.redraw = 1;
        task_tick();
        jobs_refresh_pools();
        release_done_batches();
        ui_export_tick(app);
        ui_shell_update_tasks_button(app);
        /* the automatic acceleration choice made on its thread has landed */
        if (app_accel_just_chosen()) ui_settings_refresh_accel(app);
        if (al_is_event_queue_empty(queue) && ui_develop_tick(app)) loop.redraw = 1;
        if (al_is_event_queue_empty(queue) && ui_browser_tick(app)) loop.redraw = 1;
        if (al_is_event_queue_empty(queue)) app_state_save_settings(app, 0);
        if (ui_develop_redraw_pending()) loop.redraw = 1;
#ifdef VELT_TEST_HOOKS
        /* only this thread takes events, so waiting ones are still there
         * when the frame is decided */
        hook_waiting = !al_is_event_queue_empty(queue);
#endif
        if (app_loop_frame_due(&loop, queue)) {
            draw_and_flip(h, loop.last_frame);
            /* the first frame is on the screen: now the slow automatic choice */
            if (app_accel_pending()) app_accel_choose_later();
        }
    }
}

// ---- start-up ----

static void *no_work(void *arg)
{
    return arg;
}

/* 1 when a thread of the system's default size can be made now (one is
 * made and joined), else 0. */
static int thread_possible(void)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, no_work, NULL) != 0) return 0;
    pthread_join(thread, NULL);
    return 1;
}

/* The layout settings a self test starts from, whatever was saved. */
static void reset_layout_for_selftest(APP_SETTINGS *s)
{
    s->grid_sort = 0;
    s->grid_group = 0;
    s->grid_descending = 0;
    s->grid_size = 35;
    s->folders = 0.14f;
    s->thumbs = 0.32f;
    s->panel = 0.78f;
    s->fold_folders = 0;
    s->fold_thumbs = 0;
    s->fold_panel = 0;
    s->fold_preview = 0;
}

/* The box of say_in_a_box, in the process it starts: heading and text
 * from VELT_MESSAGE_BOX ("heading\ntext"). Exits 0 once the box is
 * closed, 1 when it could not be shown. */
static void show_box_alone(const char *message)
{
    char heading[256];
    const char *text = strchr(message, '\n');
    snprintf(heading, sizeof heading, "%.*s", text ? (int)(text - message) : 0, message);
    const int shown = al_install_system(ALLEGRO_VERSION_INT, NULL) && al_init_native_dialog_addon();
    if (shown) al_show_native_message_box(NULL, VELT_PRODUCT, heading, text ? text + 1 : message, NULL,
                                          ALLEGRO_MESSAGEBOX_WARN);
    fflush(NULL);
    _exit(shown ? 0 : 1);
}

/* A message the user must see before the program closes at start-up, in
 * a message box the user closes when there is a display to show it on.
 * The box is shown by a process of its own, this program started afresh
 * (VELT_MESSAGE_BOX): a start that fails for want of memory leaves too
 * little for the toolkit, which then ends a fresh process of its own
 * rather than this one, whose words and exit code stand. log_name names
 * the box in the log. */
static void say_in_a_box(const char *heading, const char *text, const char *log_name)
{
    const char *x11 = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    if (!((x11 && *x11) || (wayland && *wayland))) return;
    std::string message = std::string(heading) + "\n" + text;
    std::vector<std::string> env = {"VELT_MESSAGE_BOX=" + message};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "VELT_MESSAGE_BOX=", 17) != 0) env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(NULL);
    char name[] = VELT_PRODUCT;
    char *argv[] = {name, NULL};
    fflush(NULL);
    pid_t child = -1;
    if (posix_spawn(&child, "/proc/self/exe", NULL, NULL, argv, envp.data()) != 0) {
        q_log(LOG_ERR, "%s: no message box could be shown", log_name);
        return;
    }
    q_log(LOG_NOTICE, "%s: told in a message box", log_name);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        q_log(LOG_NOTICE, "%s: the message box was closed", log_name);
    else
        q_log(LOG_ERR, "%s: the message box could not be shown", log_name);
}

/* The same on the standard error stream first, in line. */
static void say_before_closing(const char *line, const char *heading, const char *text, const char *log_name)
{
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    say_in_a_box(heading, text, log_name);
}

/* A start-up that cannot go on once the display is made: why (words that
 * follow "cannot start: ") on the standard error stream at once, the
 * whole shut-down, then the same in a message box unless a self test was
 * asked for (it runs unattended and would wait on the box for ever).
 * Returns the exit code, 1. */
static int start_failed(MAIN_HANDLES *h, int selftest, const char *why)
{
    char line[512], text[768];
    snprintf(line, sizeof line, "%s cannot start: %s", VELT_PRODUCT, why);
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    q_log(LOG_ERR, "%s", line);
    h->start_failed = 1;
    h->box_follows = !selftest;
    const int code = shut_down(h, 1);
    if (!selftest) {
        snprintf(text, sizeof text, "%s.\n\nNothing of your photographs or settings was changed.", line);
        say_in_a_box(VELT_PRODUCT " cannot start", text, "cannot start");
        q_log(LOG_NOTICE, "%s did not start", VELT_PRODUCT);
    }
    return code;
}

/* A second program on the same profile. Nothing of the profile is
 * touched. */
static void say_already_running(void)
{
    say_before_closing(VELT_PRODUCT " is already running", VELT_PRODUCT " is already running",
                       "Another " VELT_PRODUCT " is open for this user. Two of them would write over "
                       "each other's edits, so this one closes: use the window that is open.",
                       "already running");
}

/* No lock can be held at all (a link or a folder in its place, no
 * settings folder): the program does not start without it, since a second
 * one would then start as well. */
static void say_no_lock(const char *why)
{
    char line[768], text[1024];
    snprintf(line, sizeof line, "%s cannot start: the lock against a second %s cannot be held: %.600s", VELT_PRODUCT,
             VELT_PRODUCT, why);
    snprintf(text, sizeof text,
             "The lock that keeps a second %s off this settings folder cannot be held: %.600s.\n\nTwo of them would "
             "write over each other's edits, so this one closes.",
             VELT_PRODUCT, why);
    q_log(LOG_ERR, "the lock against a second %s cannot be held: %s", VELT_PRODUCT, why);
    say_before_closing(line, VELT_PRODUCT " cannot start", text, "no lock");
}

/* One program per user: 0 to go on with the lock, 1 when another program
 * holds it or it cannot be held at all. */
static int take_instance_lock(void)
{
    char why[512];
    switch (app_instance_lock(why, sizeof why)) {
    case APP_INSTANCE_TAKEN: return 0;
    case APP_INSTANCE_BUSY: say_already_running(); return 1;
    default: say_no_lock(why[0] ? why : "the reason is not known"); return 1;
    }
}

/* Allegro's system and the application name that places the settings
 * folder, which holds the lock of the one running program. */
static int start_system(void)
{
    /* Allegro's allocator is the program's before Allegro asks for anything */
    pipe_bitmap_install();
    if (!al_install_system(ALLEGRO_VERSION_INT, atexit)) {
        fprintf(stderr, "%s: al_init failed\n", VELT_PRODUCT);
        return -1;
    }
    al_set_app_name("veltrano");
    return 0;
}

/* The native dialog addon, which starts GTK, is started by the first file
 * chooser (platform_chooser), not here: most runs never show one. */
static int start_allegro(void)
{
    if (!al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() || !al_init_image_addon()) {
        fprintf(stderr, "%s: an Allegro addon failed to initialise\n", VELT_PRODUCT);
        return -1;
    }
    if (!al_install_keyboard() || !al_install_mouse()) {
        fprintf(stderr, "%s: keyboard or mouse unavailable\n", VELT_PRODUCT);
        return -1;
    }
    return 0;
}

static int run_program(int argc, char **argv)
{
    static APP_OPTIONS options;
    static APP_SETTINGS first_settings;
    static SELFTEST_HOLD held_settings, held_sidecars;
    MAIN_HANDLES h = {};

    /* before any library, thread or child reads the environment */
    const int path_dropped = platform_clean_path_env();
    const int library_path_dropped = platform_clean_library_path_env();
    const int runtime_quiet = model_runtime_quiet_env();
    platform_attach_console();
    switch (options_parse(argc, argv, &options)) {
    case OPTIONS_PRINTED: return 0;
    case OPTIONS_BAD: return 1;
    default: break;
    }
    // ---- a writing self test never runs on the account's own profile ----
    for (int flag = 0; flag < SELFTEST_FLAG_COUNT; flag++)
        if (options.selftest_flags[flag] && selftest_refuse_own_profile(options_selftest_name(flag), flag)) return 1;
    // ---- end of the refusal ----
    /* the log is not silenced with descriptor 2 while a library loads */
    platform_log_own_stderr();
    log_set_level(options.log_level);
    g_started = seconds_now();
    q_log(LOG_NOTICE, "%s %s starting on %s", VELT_PRODUCT, VELT_VERSION, platform_name());
    if (path_dropped > 0)
        q_log(LOG_NOTICE, "PATH: %d empty or relative entr%s left out, programs are looked for in %s", path_dropped,
              path_dropped == 1 ? "y" : "ies", getenv("PATH"));
    else if (path_dropped < 0)
        q_log(LOG_WARNING, "PATH could not be cleaned of empty and relative entries");
    if (library_path_dropped > 0)
        q_log(LOG_NOTICE, "LD_LIBRARY_PATH: %d empty or relative entr%s left out for the programs started, which "
                          "look for libraries in %s",
              library_path_dropped, library_path_dropped == 1 ? "y" : "ies",
              getenv("LD_LIBRARY_PATH") ? getenv("LD_LIBRARY_PATH") : "the system's folders only");
    else if (library_path_dropped < 0)
        q_log(LOG_WARNING, "LD_LIBRARY_PATH could not be cleaned of empty and relative entries");
    if (runtime_quiet != 0)
        q_log(LOG_WARNING, "ORT_DISABLE_TELEMETRY could not be set; ONNX Runtime may report usage");
    hooks_read();
    /* "never use OpenCL": not even loaded to name a device for a window */
    if (options.no_opencl) accel_opencl_refuse(1);
    if (start_system() != 0) return 1;
    /* before anything reads or writes the profile */
    if (take_instance_lock() != 0) return 1;
    if (start_allegro() != 0) return 1;
    setlocale(LC_NUMERIC, "C");
    if (options.selftest) {
        /* what the user had, before anything of this run writes it */
        char settings_file[4096];
        selftest_hold_init(&held_settings);
        if (settings_path(settings_file, sizeof settings_file, "settings.json") == 0)
            selftest_hold_file(&held_settings, settings_file);
        h.held_settings = &held_settings;
    }

    app_settings_load(&first_settings);
    if (!options.accel_given) options.accel = first_settings.accel;
    if (!options.threads_given && first_settings.threads > 0) options.threads = first_settings.threads;
    if (first_settings.vsync != 0)
        al_set_new_display_option(ALLEGRO_VSYNC, first_settings.vsync == 1 ? 1 : 2, ALLEGRO_SUGGEST);
    accel_opencl_set_device(first_settings.opencl_device);
    platform_dpi_aware();

    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_RESIZABLE);
    al_set_new_window_title(VELT_PRODUCT " " VELT_VERSION);
    h.display = al_create_display(1280, 800);
    if (!h.display) {
        fprintf(stderr, "%s: cannot create a display\n", VELT_PRODUCT);
        return 1;
    }
    al_set_window_title(h.display, VELT_PRODUCT " " VELT_VERSION);
    h.app = app_state_new(&options);
    if (!h.app) {
        q_log(LOG_ERR, "cannot allocate the application state");
        fprintf(stderr, "%s cannot start: there is not enough memory for its state\n", VELT_PRODUCT);
        al_destroy_display(h.display);
        return 1;
    }
    APP_STATE *app = h.app;
    app->display = h.display;

    app_accel_start(options.accel, options.no_opencl, !options.selftest);
    q_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
    plugin_host_load();
    app_settings_load(&app->settings);
    {
        /* Stack work files go to the cache; caches of stacks killed before
         * their end are swept from it here, before any stack runs. */
        char work[1024];
        if (cache_path(work, sizeof work, "stack") == 0) stack_set_work_folder(work);
    }
    if (options.selftest) reset_layout_for_selftest(&app->settings);
    plugin_host_disable_list(app->settings.disabled_plugins);
    int keys = shortcut_load(&app->shortcuts);
    if (keys != SHORTCUT_OK && keys != SHORTCUT_NOT_SAVED)
        q_log(LOG_ERR, "shortcuts: %s, using the defaults", shortcut_error_text(keys));

    h.first_font = velt_font_at(VELT_FONT_BASE_PX);
    if (hook_fails(19) && h.first_font) {
        al_destroy_font(h.first_font);
        h.first_font = NULL;
    }
    if (!h.first_font) {
        q_log(LOG_ERR, "cannot load any interface font");
        return start_failed(&h, options.selftest, "no font for its interface could be loaded");
    }
    h.gui = hook_fails(20) ? NULL : q_gui_new_ctx(h.first_font);
    if (!h.gui) {
        q_log(LOG_ERR, "cannot create the GUI context");
        return start_failed(&h, options.selftest, "there is not enough memory for its interface");
    }
    app->gui = h.gui;
    q_gui_set_display(h.gui, h.display);
    if (apply_ui_scale(app, &h.first_font) != 0)
        return start_failed(&h, options.selftest, "no font for its interface could be loaded at its scale");
    open_catalog(app);
    app_configure_modules(app);
    if (hook_fails(24)) _jobs_fail_pool(1);
    if (jobs_init(app->workers, app->file_workers) != 0)
        return start_failed(&h, options.selftest,
                            "its worker threads could not be started: there is not enough memory for them, or the "
                            "system allows no more threads");

    /* regions of the subject, sky and background find their masks through
     * the mask module, which asks for a mask job when one is not made yet */
    if (model_mask_init() == 0) {
        st_region_set_mask_hook(model_mask_get_or_queue, NULL);
        model_mask_set_requester(request_mask, app);
    }
    model_runtime_set_gpu(app->settings.models_gpu);
    st_detail_set_denoise_hook(model_denoise_run, NULL);
    task_init();
    task_set_start_callback(start_task_item, app);
    task_set_removed_hook(jobs_export_close);
    task_set_kind_limit(TASK_AUTO, app->workers > 0 ? app->workers : 1);
    jobs_dispatch_set_state(app);
    ui_theme_apply(h.gui, ui_theme_get((unsigned int)(options.theme >= 0 ? options.theme : app->settings.theme)));
    ui_shell_fail_step(hook_shell_fails());
    if (hook_fails(27) || ui_shell_build(app) != 0)
        return start_failed(&h, options.selftest, "its windows could not be built");
    ui_develop_apply_monitor_profile(app);

    if (!hook_fails(28)) {
        h.queue = al_create_event_queue();
        h.timer = al_create_timer(APP_TIMER_PERIOD);
    }
    if (!h.queue || !h.timer) {
        q_log(LOG_ERR, "cannot create the event queue or the timer");
        return start_failed(&h, options.selftest, "its event queue or its timer could not be made");
    }
    /* Allegro makes its timers' thread at the first start of a timer, and
     * stops the program when it cannot: it is made now, before the first
     * photograph's work takes its memory, once a thread was seen to be
     * possible, and kept for the event loop's start */
    if (hook_fails(29) || !thread_possible()) {
        q_log(LOG_ERR, "cannot start the timer's thread");
        return start_failed(&h, options.selftest,
                            "its timer's thread could not be started: there is not enough memory for it, or the "
                            "system allows no more threads");
    }
    al_start_timer(h.timer);
    al_stop_timer(h.timer);
    al_register_event_source(h.queue, al_get_display_event_source(h.display));
    al_register_event_source(h.queue, al_get_keyboard_event_source());
    al_register_event_source(h.queue, al_get_mouse_event_source());
    al_register_event_source(h.queue, al_get_timer_event_source(h.timer));
    platform_keymap_changed();
    if (ALLEGRO_EVENT_SOURCE *results = jobs_event_source()) al_register_event_source(h.queue, results);
    q_gui_set_event_queue(h.gui, h.queue);
    app->queue = h.queue;

    /* the folder's index jobs wait for the event loop's first frame (a
     * self test draws its own frames and indexes at once, as before) */
    if (selftest_pick(&options) < 0) jobs_hold_index(1);
    open_initial_path(app);
    if (app->settings.detach_preview) ui_shell_detach_preview(app, 1);
    ui_shell_layout(app);
    float dw = h.gui->display_w, dh = h.gui->display_h;
    if (hook_fails(31)) dw = dh = 0;
    q_log(LOG_NOTICE, "gui display size %.0fx%.0f", dw, dh);
    if (dw <= 0 || dh <= 0) {
        q_log(LOG_ERR, "the GUI context was never told the display size");
        return start_failed(&h, options.selftest, "its interface was never told the size of its window");
    }

    // ---- the self test the options pick, with the user's files held ----
    const int pick = selftest_pick(&options);
    if (pick >= 0) {
        selftest_hold_init(&held_sidecars);
        selftest_hold_shown(&held_sidecars);
        h.held_sidecars = &held_sidecars;
        hook_edit_before_test(app);
        return shut_down(&h, selftest_run(app, pick) != 0 ? 1 : 0);
    }
    selftest_hold_free(&held_settings);
    h.held_settings = NULL;
    // ---- end of the self test ----
    run_event_loop(&h);
    return shut_down(&h, 0);
}

/* The room the UI thread's stack is grown to at once: its deepest calls
 * hold a few edit records of 90 KB in their frames, and a stack that must
 * grow for them when the process's addresses have run short stops the
 * program. */
#define UI_STACK_ROOM (2u << 20)
/* glibc's malloc reserves 64 MB of addresses for each arena it makes, up
 * to eight per processor, one for each thread that meets a locked one:
 * forty threads held about 830 MB of addresses for nothing, which a bound
 * on the process's addresses (ulimit -v) counts in full. Four arenas serve
 * the threads that allocate at once in practice; the images' pixels are
 * mapped blocks of their own, outside the arenas. */
#define MALLOC_ARENAS 4

int main(int argc, char **argv)
{
    /* a message box this program started to show (say_in_a_box) */
    const char *box = getenv("VELT_MESSAGE_BOX");
    if (box) show_box_alone(box);
    /* before any thread is made */
    mallopt(M_ARENA_MAX, MALLOC_ARENAS);
    platform_grow_stack(UI_STACK_ROOM);
    int code = run_program(argc, argv);
    hook_leak_check();
    return code;
}
