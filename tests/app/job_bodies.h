/* What the tests of the job bodies share: a fixture that starts the real
 * pools with a private thumbnail cache and takes their results with
 * bounded waits, and small picture files made for a test. */
#ifndef JOB_BODIES_H
#define JOB_BODIES_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <memory>
#include <string>

#include "app/velt_jobs.h"
#include "q_log.h"
#include "test_support.h"

/* A picture of width x height with a colour ramp, saved by Allegro under
 * the extension of name (".png", ".jpg") in a fresh folder; "" on failure. */
std::string make_picture(const std::string &name, int width, int height);
/* A 16-bit TIFF of width x height made by ImageMagick; "" on failure. */
std::string make_tiff(const std::string &name, int width, int height);
/* A copy of a file of the shared data (e.g. "raw/canon-powershot-s40.crw")
 * in a fresh folder of the test home; "" when it is not there. */
std::string shared_copy(const std::string &relative, const std::string &folder);
/* The output of a shell command line (tests only run fixed tools). */
std::string run_text(const std::string &command);

class JobBodies : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    /* Starts the pools and listens to their results. */
    void start(int workers = 2, int file_workers = 1);
    /* The next result, at most limit seconds away, feeding waiting jobs to
     * idle threads meanwhile; NULL on time-out. */
    JOB_RESULT *next(double limit = 60);
    /* The next result of kind, freeing others; NULL on time-out. */
    JOB_RESULT *next_of(unsigned kind, double limit = 60);
    LogCapture &capture(int level);

    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    std::string cache_dir;
    std::unique_ptr<LogCapture> log;
};

/* Frees a result at the end of a scope. */
struct ResultHold {
    JOB_RESULT *r;
    explicit ResultHold(JOB_RESULT *result) : r(result) {}
    ~ResultHold() { jobs_result_free(&r); }
    JOB_RESULT *operator->() const { return r; }
    explicit operator bool() const { return r != nullptr; }
};

#endif
