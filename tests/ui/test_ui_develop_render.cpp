/* Renders and develop results on real job pools whose bodies the tests
 * stand in for (held at a gate where a test needs a job out): render
 * sequences, retired objects, openings overtaken by others, the full frame,
 * the preview edge; and, without pools, the clipping overlay, the monitor
 * profile and the soft proof. */
#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "app/velt_jobs.h"
#include "cache/cache.h"
#include "develop_fixture.h"
#include "output/output.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "ui/ui_histogram.h"
#include "ui/ui_theme.h"

// Ends in a slash so that a file name written after it joins into one literal path, as in COLORD
// "sRGB.icc". The tests that use it expect the profile to load, so they need these files installed
// on the machine.
#define COLORD "/usr/share/color/icc/colord/"

namespace {

/* What the stand-in bodies share with the test. */
struct Bodies {
    // Guards the hold flags and the records below while workers run. start() and the tests write
    // some of them without it, but only before the pools exist.
    std::mutex lock;
    std::condition_variable changed;
    bool hold_render = false;  /* render bodies wait while set */
    bool hold_develop = false; /* develop bodies wait while set */
    std::vector<unsigned> render_serials;
    std::vector<uint32_t> render_widths; /* width of the image each render read */
    int full_jobs = 0;
    // Set by the test before start(), so the body reads them without the lock. SetUp does not
    // reset them.
    uint32_t full_w = 0, full_h = 0;      /* size of the full frame a full job returns */
} bodies;

// Takes the flag by reference because the predicate has to read the current value after each
// wake-up; a copy would never change. Returns at once when the flag is clear, and gives the lock
// back on return.
void wait_while(bool &flag)
{
    std::unique_lock<std::mutex> hold(bodies.lock);
    bodies.changed.wait(hold, [&] { return !flag; });
}

// Fills three floats per pixel with v. The cast to size_t makes the product wider than 32 bits
// before it can wrap. Returns null when the image cannot be had, which the callers turn into ok =
// 0.
PIPE_IMAGE *grey(uint32_t w, uint32_t h, float v)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    if (img)
        for (size_t i = 0; i < (size_t)w * h * 3; i++) img->rgb[i] = v;
    return img;
}

// Runs on a worker in place of the real job body once start() has installed it. It copies kind,
// serial and render_serial from the job, which tell the view which request a result answers. The
// result goes to deliver() or, when no test takes it, to the shut-down.
JOB_RESULT *body(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return NULL;
    r->kind = job->kind;
    r->serial = job->serial;
    r->render_serial = job->render_serial;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    if (job->kind == JOB_RENDER) {
        // The wait comes before the first read of job->base, so that a test can replace and retire
        // the objects while the job is out and the reads below then prove they are still alive.
        wait_while(bodies.hold_render);
        /* read what the view lent the job: freed too early, the sanitizer
         * stops the test here */
        volatile float touch = job->base->rgb[job->base->width * job->base->height * 3 - 1];
        (void)touch;
        // A render may come without a proof; when there is one, its text is read for the same
        // reason as the last float of the base.
        if (job->proof) {
            volatile char c = proof_description(job->proof)[0];
            (void)c;
        }
        {
            // Recorded after the gate: a render still held is in neither list, so newest_serial()
            // knows only renders that have been let through. The block ends the lock before the
            // picture is made.
            std::lock_guard<std::mutex> hold(bodies.lock);
            bodies.render_serials.push_back(job->render_serial);
            bodies.render_widths.push_back(job->base->width);
        }
        /* the input's size, taller by the sequence number: the tests tell
         * the renders apart by height */
        r->image = grey(job->base->width, job->base->height + job->render_serial, 0.5f);
        r->ok = r->image != NULL;
    } else if (job->kind == JOB_DEVELOP) {
        // The gate comes before the decode lock, so a held job does not keep that lock from
        // another one.
        wait_while(bodies.hold_develop);
        /* one decode at a time: the decoder's time-zone lookup runs inside
         * the C library, whose own lock the thread sanitizer cannot see */
        static std::mutex decode;
        std::lock_guard<std::mutex> one(decode);
        r->raw = img_open_preview(job->path, &r->image, NULL, 0);
        // A develop yields two pictures: the base, and a smaller one for the preview edge the job
        // carries. The result is ok only with the raw data and both pictures.
        if (r->image) r->image2 = pipe_image_reduce(r->image, job->edge, job->edge);
        r->ok = r->raw && r->image && r->image2;
    } else if (job->kind == JOB_DEVELOP_FULL) {
        {
            std::lock_guard<std::mutex> hold(bodies.lock);
            bodies.full_jobs++;
        }
        // No file is read for a full frame; a flat picture of the size the test chose is enough,
        // since the tests look at widths and at the number of jobs.
        r->image = grey(bodies.full_w, bodies.full_h, 0.25f);
        r->ok = r->image != NULL;
    }
    return r;
}

// Tests on this fixture run without pools until they call start(): up to then an opening develops
// at once on the test's thread, afterwards the results come through the queue and reach the view
// only by deliver().
class Renders : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        /* the workers log: the capture outlives the pools */
        log = std::make_unique<LogCapture>(7);
        std::lock_guard<std::mutex> hold(bodies.lock);
        // bodies is one global for the whole program, so what an earlier test left in it has to
        // go.
        bodies.hold_render = bodies.hold_develop = false;
        bodies.render_serials.clear();
        bodies.render_widths.clear();
        bodies.full_jobs = 0;
    }
    void TearDown() override
    {
        // The gates open first, since a body blocked in wait_while() cannot finish until its flag
        // is clear.
        release();
        if (started) {
            /* results still queued are freed by the shut-down */
            jobs_shutdown(queue);
            // Null puts the real job bodies back for later tests. This and the freeing of retired
            // objects wait for the shut-down, because until then a worker could still run body()
            // or read those objects.
            _jobs_set_body(nullptr);
            ui_develop_free_retired();
        }
        if (queue) al_destroy_event_queue(queue);
        log.reset();
        DevelopTest::TearDown();
    }
    void start(bool hold_render = false, bool hold_develop = false)
    {
        bodies.hold_render = hold_render;
        bodies.hold_develop = hold_develop;
        _jobs_set_body(body);
        ASSERT_EQ(jobs_init(1, 1), 0);
        started = true;
        queue = al_create_event_queue();
        al_register_event_source(queue, jobs_event_source());
    }
    // Clears both flags under the lock and wakes every waiting body, since renders and develops
    // can be held together. The gates stay open for later jobs too.
    void release()
    {
        std::lock_guard<std::mutex> hold(bodies.lock);
        bodies.hold_render = bodies.hold_develop = false;
        bodies.changed.notify_all();
    }
    /* The next result, within 30 s, handed to the view and freed; false
     * on time-out. kind (when given) gets its kind. */
    bool deliver(uint32_t *kind = nullptr)
    {
        ALLEGRO_EVENT ev;
        // 300 waits of 0.1 s make the 30 s. An event without a result also uses up one turn.
        for (int i = 0; i < 300; i++) {
            jobs_refresh_pools();
            if (!al_wait_for_event_timed(queue, &ev, 0.1f)) continue;
            JOB_RESULT *r = jobs_result_of_event(&ev);
            if (!r) continue;
            if (kind) *kind = r->kind;
            // The view has to claim outdated results as well: it drops their picture but still
            // counts the render down.
            EXPECT_NE(ui_develop_handle_job(app, r), 0);
            jobs_result_free(&r);
            return true;
        }
        return false;
    }
    // The highest sequence number among the renders that have passed the gate, or 0 when none has.
    // Call it after the results are in, otherwise a render still on its way is missing.
    unsigned newest_serial()
    {
        std::lock_guard<std::mutex> hold(bodies.lock);
        unsigned m = 0;
        for (unsigned s : bodies.render_serials) m = s > m ? s : m;
        return m;
    }
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    bool started = false;
    std::unique_ptr<LogCapture> log;
};

} // namespace

TEST_F(Renders, OfTwoRenderJobsTheOlderIsDroppedAndRetiredObjectsWaitForBoth)
{
    _ui_develop_set_view(0, 0, 400, 300);
    std::string path = dng("a.dng", 96, 64);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0); /* no pools yet: at once */
    start(true);
    app->settings.display_profile_mode = 2;
    snprintf(app->settings.display_profile, sizeof app->settings.display_profile, COLORD "sRGB.icc");
    ASSERT_EQ(ui_develop_apply_monitor_profile(app), 1); /* render job 1 */
    ASSERT_EQ(ui_develop_apply_monitor_profile(app), 1); /* retires the first proof; job 2 */
    // Both jobs are held. The first application had no proof to replace, so only the second one
    // retired something.
    EXPECT_EQ(_ui_develop_renders_out(), 2);
    EXPECT_EQ(_ui_develop_retired_count(), 1);
    release();
    ASSERT_TRUE(deliver());
    EXPECT_EQ(_ui_develop_renders_out(), 1);
    EXPECT_EQ(_ui_develop_retired_count(), 1); /* one render still reads */
    ASSERT_TRUE(deliver());
    EXPECT_EQ(_ui_develop_renders_out(), 0);
    EXPECT_EQ(_ui_develop_retired_count(), 0);
    /* the newest render is shown, whichever came back first */
    ASSERT_NE(_ui_develop_shown(), nullptr);
    // The 96 x 64 photograph has a 48 x 32 base and body() adds the sequence number to the height:
    // if the newest is 6, the shown bitmap must be 38 high, and 37 would mean that the older
    // render had replaced it.
    EXPECT_EQ(al_get_bitmap_height(_ui_develop_shown()), (int)(32 + newest_serial()));
    EXPECT_TRUE(ui_develop_idle());
}

TEST_F(Renders, SeventyObjectsRetiredUnderAHeldRenderStayAliveUntilItReturns)
{
    std::string path = dng("a.dng", 96, 64);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    start(true);
    app->settings.display_profile_mode = 2;
    snprintf(app->settings.display_profile, sizeof app->settings.display_profile, COLORD "sRGB.icc");
    // Each application queues a render, and each but the first retires the proof before it: 71
    // renders out, 70 objects retired.
    for (int i = 0; i < 71; i++) ASSERT_EQ(ui_develop_apply_monitor_profile(app), 1);
    EXPECT_EQ(_ui_develop_retired_count(), 70);
    const int out = _ui_develop_renders_out();
    EXPECT_EQ(out, 71);
    release();
    // Counts against the saved number, because _ui_develop_renders_out() falls with each delivery.
    for (int i = 0; i < out; i++) ASSERT_TRUE(deliver()) << i;
    EXPECT_EQ(_ui_develop_renders_out(), 0);
    EXPECT_EQ(_ui_develop_retired_count(), 0);
}

TEST_F(Renders, AResultFromBeforeAReopenIsDroppedButStillCountsDown)
{
    _ui_develop_set_view(0, 0, 400, 300);
    std::string a = dng("a.dng", 96, 64), b = dng("b.dng", 64, 96);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    start(true);
    // Still reads A's base when B is opened below, so that base must outlive the change of
    // photograph.
    ASSERT_EQ(ui_develop_render(app, 0), 0); /* A's render, held */
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    EXPECT_EQ(ui_develop_state(), 0);
    EXPECT_STREQ(ui_develop_title(), "b.dng: opening...");
    uint32_t kind = 0;
    // Only the render gate is closed, so the develop gets through while A's render waits, and the
    // first result has to be B's develop.
    ASSERT_TRUE(deliver(&kind)); /* B's develop; renders stay held */
    ASSERT_EQ(kind, (uint32_t)JOB_DEVELOP);
    EXPECT_EQ(ui_develop_state(), 2);
    ALLEGRO_BITMAP *quick = _ui_develop_shown();
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(al_get_bitmap_width(quick), 32); /* B's quick render: half of 64 */
    // A's held render and the one queued for B; the quick render on this thread is not counted.
    EXPECT_EQ(_ui_develop_renders_out(), 2);
    release();
    ASSERT_TRUE(deliver());
    ASSERT_TRUE(deliver());
    EXPECT_EQ(_ui_develop_renders_out(), 0);
    EXPECT_STREQ(ui_develop_path(), b.c_str());
    // B is 64 x 96 with a 32 x 48 base, so its render is 48 plus the sequence number high. A's
    // picture would start from 32, whichever of the two came back last.
    EXPECT_EQ(al_get_bitmap_height(_ui_develop_shown()), (int)(48 + newest_serial()));
}

TEST_F(Renders, ADevelopResultOfAnOlderOpeningIsLoggedAndLeavesTheViewAlone)
{
    thumb_cache_init();
    std::string a = dng("a.dng", 96, 64), b = dng("b.dng", 96, 64);
    /* A has a cached thumbnail: shown while its develop runs */
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    ALLEGRO_BITMAP *thumb = al_create_bitmap(30, 20);
    ASSERT_NE(thumb, nullptr);
    // The entry is stored under the file's time, size, edit hash and preview edge; the opening
    // below finds it only when these agree with what the view looks up.
    ASSERT_EQ(thumb_cache_store(a.c_str(), st.st_mtime, st.st_size, thumb_cache_edit_hash(a.c_str(), 0),
                                app->settings.cache_preview_edge, thumb),
              0);
    al_destroy_bitmap(thumb);
    start(false, true);
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    // As the tests here see it, state 0 is opening with nothing to show, 1 is a cached thumbnail
    // while the develop runs and 2 is developed.
    EXPECT_EQ(ui_develop_state(), 1);
    ASSERT_NE(_ui_develop_shown(), nullptr);
    EXPECT_EQ(al_get_bitmap_width(_ui_develop_shown()), 30);
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    // B has no cached thumbnail, so the state falls back to 0 instead of staying at 1 with A's.
    EXPECT_EQ(ui_develop_state(), 0);
    release();
    for (int i = 0; i < 2; i++) {
        uint32_t kind = 0;
        ASSERT_TRUE(deliver(&kind));
        // Only develop results count towards the two, so a render in between gives its turn back.
        // The loop still ends, because deliver() fails on a time-out.
        if (kind != JOB_DEVELOP) i--; /* the render B's opening queued */
    }
    EXPECT_TRUE(log->has_message("develop for " + a + " arrived after it was wanted")) << log->text();
    EXPECT_STREQ(ui_develop_path(), b.c_str());
    EXPECT_EQ(ui_develop_state(), 2);
    thumb_cache_shutdown();
}

TEST_F(Renders, ActualPixelsOnAHalfSizeBaseQueuesOneFullFrameAndFittingRetiresIt)
{
    _ui_develop_set_view(0, 0, 40, 30);
    std::string path = dng("f.dng", 192, 128);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    ASSERT_EQ(ui_develop_full_frame_wanted(), 0); /* fitted into 40 x 30 */
    bodies.full_w = 192;
    bodies.full_h = 128;
    start();
    ui_develop_zoom_actual(app);
    // The base is 96 x 64 for a 192 x 128 photograph, so one photograph pixel per screen pixel
    // means enlarging the base twice.
    EXPECT_FLOAT_EQ(ui_develop_zoom(nullptr), 2.0f); /* 1:1 on a half-size base */
    ASSERT_EQ(ui_develop_full_frame_wanted(), 1);
    ui_develop_tick(app);
    // The second tick comes while the full frame is already asked for and must not ask again;
    // full_jobs is checked to be 1 below.
    ui_develop_tick(app);
    EXPECT_TRUE(log->has_message("f.dng: zoomed past the preview, developing the full frame")) << log->text();
    uint32_t kind = 0;
    ASSERT_TRUE(deliver(&kind));
    ASSERT_EQ(kind, (uint32_t)JOB_DEVELOP_FULL);
    ASSERT_TRUE(deliver(&kind)); /* the render of the full frame */
    ASSERT_EQ(kind, (uint32_t)JOB_RENDER);
    EXPECT_EQ(bodies.full_jobs, 1);
    ui_develop_zoom_fit(app);
    EXPECT_EQ(ui_develop_full_frame_wanted(), 0);
    // Fitting only drops the need for the full frame; this tick queues the render that goes back
    // to the base.
    EXPECT_EQ(ui_develop_tick(app), 1);
    ASSERT_TRUE(deliver(&kind));
    std::lock_guard<std::mutex> hold(bodies.lock);
    ASSERT_EQ(bodies.render_widths.size(), 2u);
    EXPECT_EQ(bodies.render_widths[0], 192u); /* from the full frame */
    EXPECT_EQ(bodies.render_widths[1], 96u);  /* from the base again */
}

TEST_F(Renders, APreviewEdgeOf255IsIgnoredAnd256Taken)
{
    std::string path = dng("big.dng", 1200, 800); /* base 600 x 400 */
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
    // With render jobs held, the bitmap checked below can only come from the quick render on this
    // thread.
    start(true);
    ui_develop_set_preview_edge(app, 255);
    EXPECT_EQ(ui_develop_preview_edge(), 1280);
    ui_develop_set_preview_edge(app, 256);
    EXPECT_EQ(ui_develop_preview_edge(), 256);
    /* the quick render shows the new reduced preview: 600 / 3 */
    ASSERT_NE(_ui_develop_shown(), nullptr);
    // The reduction goes by whole steps: 600 / 2 = 300 is still above 256, 600 / 3 = 200 fits.
    EXPECT_EQ(al_get_bitmap_width(_ui_develop_shown()), 200);
    EXPECT_GT(ui_develop_quick_render_ms(), 0.0);
}

TEST(ClippingOverlay, MarksHighInAnyChannelAndLowOnlyWhenAllThreeAreLow)
{
    // A plain TEST without the fixture, so it starts Allegro itself before it makes a bitmap.
    ASSERT_TRUE(al_init());
    // The rows sit close to both limits: 0.9999 in one channel is marked and 0.99989 is not;
    // 0.00015 in all three is marked, while a single channel at 0.0002 leaves the pixel fully
    // transparent. Values above 1 and below 0 count as high and low. The expected bytes are red,
    // green, blue and alpha.
    const struct {
        float r, g, b;
        int expect[4];
    } cases[] = {
        {0.9999f, 0.1f, 0.1f, {255, 30, 30, 230}},
        {0.2f, 0.2f, 1.5f, {255, 30, 30, 230}},
        {0.5f, 0.99989f, 0.5f, {0, 0, 0, 0}},
        {0.00015f, 0.00015f, 0.00015f, {40, 110, 255, 230}},
        {-1.0f, 0.0f, 0.0001f, {40, 110, 255, 230}},
        {0.00015f, 0.0002f, 0.0f, {0, 0, 0, 0}},
        {0.5f, 0.5f, 0.5f, {0, 0, 0, 0}},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    // One row with one pixel per case, so the x position is the index of the case.
    PIPE_IMAGE *img = pipe_image_new((uint32_t)n, 1);
    ASSERT_NE(img, nullptr);
    for (int i = 0; i < n; i++) {
        img->rgb[i * 3] = cases[i].r;
        img->rgb[i * 3 + 1] = cases[i].g;
        img->rgb[i * 3 + 2] = cases[i].b;
    }
    ALLEGRO_BITMAP *bmp = ui_develop_clipping_bitmap(img);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(al_get_bitmap_width(bmp), n);
    for (int i = 0; i < n; i++) {
        auto p = pixel_bytes(bmp, i, 0);
        EXPECT_EQ(p, (std::array<int, 4>{cases[i].expect[0], cases[i].expect[1], cases[i].expect[2],
                                          cases[i].expect[3]}))
            << i;
    }
    al_destroy_bitmap(bmp);
    EXPECT_EQ(ui_develop_clipping_bitmap(nullptr), nullptr);
    pipe_image_free(&img);
}

TEST_F(Renders, TheMonitorProfileIsReadSafelyAndTheStatusSaysWhatTheViewShows)
{
    std::string junk = dir + "/junk.icc", fifo = dir + "/fifo.icc";
    ASSERT_TRUE(test_write_file(junk, std::string(4096, 'j')));
    // Opening a FIFO that has no writer normally blocks, and /dev/zero never ends. The profile
    // reader has to come back with 0 for both, or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    app->settings.display_profile_mode = 2;
    for (std::string p : {junk, fifo, std::string("/dev/zero"), dir + "/none.icc", std::string("")}) {
        snprintf(app->settings.display_profile, sizeof app->settings.display_profile, "%s", p.c_str());
        EXPECT_EQ(ui_develop_apply_monitor_profile(app), 0) << p;
        EXPECT_EQ(std::string(app->status), "view taken as sRGB: " + p + " is not an ICC profile this can read");
    }
    snprintf(app->settings.display_profile, sizeof app->settings.display_profile, COLORD "sRGB.icc");
    EXPECT_EQ(ui_develop_apply_monitor_profile(app), 1);
    // rfind with position 0 finds the text only at the very start, so this is a test for a prefix.
    // The next check wants something after it.
    EXPECT_EQ(std::string(app->status).rfind("view shown through ", 0), 0u) << app->status;
    EXPECT_GT(strlen(app->status), strlen("view shown through "));

    /* the soft proof ends in that monitor profile */
    snprintf(app->settings.proof_profile, sizeof app->settings.proof_profile, COLORD "AdobeRGB1998.icc");
    app->settings.proof_gamut = 1;
    EXPECT_EQ(ui_develop_set_soft_proof(app, 1), 1);
    std::string s = app->status;
    EXPECT_EQ(s.rfind("soft proof: ", 0), 0u) << s;
    // The clause about magenta comes last and belongs to proof_gamut, set above; the profile's own
    // text in the middle is left open.
    EXPECT_EQ(s.substr(s.size() - strlen(", what it cannot print in magenta")), ", what it cannot print in magenta");
    EXPECT_EQ(ui_develop_soft_proof(), 1);
    app->settings.proof_profile[0] = 0;
    EXPECT_EQ(ui_develop_set_soft_proof(app, 1), 0);
    EXPECT_STREQ(app->status, "no soft proof: no proof profile is set");
    EXPECT_EQ(ui_develop_set_soft_proof(app, 0), 0);
    EXPECT_STREQ(app->status, "soft proof off");

    app->settings.display_profile_mode = 0;
    // A known text, so that a call which writes no status can be told from one that writes an
    // empty one.
    app_state_set_status(app, "unchanged");
    EXPECT_EQ(ui_develop_apply_monitor_profile(app), 0);
    EXPECT_STREQ(app->status, "unchanged");
}

TEST_F(Renders, WhileOpeningTheLoupeShowsTheBackdropAndOpeningOnlyWithAFont)
{
    std::string a = dng("a.dng", 96, 64);
    start(false, true); /* the develop job waits */
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    ASSERT_EQ(ui_develop_state(), 0);
    int loupe;
    _ui_develop_widgets(&loupe, nullptr, nullptr);
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, loupe);
    ASSERT_NE(w, nullptr);
    // Drawn at 10, 10 this covers x 10 to 209 and y 10 to 109, leaving a margin of ten pixels in
    // the 220 x 120 target to catch drawing outside the widget.
    q_gui_widget_set_rect(app->gui, loupe, 0, 0, 200, 100);
    ALLEGRO_BITMAP *target = al_create_bitmap(220, 120);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);
    const ALLEGRO_COLOR grey = ui_theme_text_grey(nullptr);
    unsigned char g, dummy;
    al_unmap_rgb(grey, &g, &dummy, &dummy);
    for (ALLEGRO_FONT *f : {font, (ALLEGRO_FONT *)nullptr}) {
        // Magenta is not a grey, so pixels the loupe leaves untouched stand out. Inside they would
        // count as text, and the pass without a font therefore also proves that the backdrop fills
        // the whole rectangle.
        al_clear_to_color(al_map_rgb(255, 0, 255));
        draw_loupe(w, 10, 10, f, app);
        int text = 0, backdrop = 0;
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 220; x++) {
                auto p = pixel_bytes(target, x, y);
                bool inside = x >= 10 && x < 210 && y >= 10 && y < 110;
                if (!inside) {
                    EXPECT_EQ(p, (std::array<int, 4>{255, 0, 255, 255})) << x << "," << y;
                    continue;
                }
                if (p[0] == g && p[1] == g && p[2] == g)
                    backdrop++;
                else
                    text++;
            }
        if (f) {
            /* "Opening..." in the built-in 8-pixel font, centred */
            EXPECT_GT(text, 40);
            // Ten characters of 8 x 8 pixels cover at most 640, so the backdrop keeps more than
            // 20000 - 640 = 19360.
            EXPECT_LT(text, 10 * 8 * 8);
        } else {
            EXPECT_EQ(text, 0);
        }
        EXPECT_GT(backdrop, 200 * 100 - 10 * 8 * 8);
    }
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

/* The real develop body on a photograph it cannot open: the view closes
 * and both the title and the status line say why, in the user's words. */
TEST_F(Renders, AFileThatCannotBeOpenedClosesTheViewAndTheStatusLineSaysWhy)
{
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_TRUE(test_write_file(dir + "/x.CR2", ""));
    ASSERT_TRUE(test_write_file(dir + "/cut.jpg", jpeg.substr(0, 1000)));
    _jobs_set_body(nullptr);
    ASSERT_EQ(jobs_init(1, 1), 0);
    started = true;
    queue = al_create_event_queue();
    al_register_event_source(queue, jobs_event_source());
    struct Case {
        const char *name, *said;
    } cases[] = {
        {"x.CR2", "x.CR2: the file is empty"},
        {"cut.jpg", "cut.jpg: the file is damaged or incomplete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the text checked below cannot be left over from the one
        // before.
        app_state_set_status(app, NULL);
        ASSERT_EQ(ui_develop_open(app, (dir + "/" + c.name).c_str()), 0); /* the develop job is out */
        // The opening itself succeeds, as the file is only read on the worker; the failure arrives
        // with the result and closes the view.
        ASSERT_TRUE(deliver());
        EXPECT_EQ(ui_develop_is_open(), 0);
        EXPECT_STREQ(ui_develop_title(), c.said);
        EXPECT_STREQ(app->status, c.said);
        EXPECT_TRUE(log->has_message(c.said)) << log->text();
    }
}
