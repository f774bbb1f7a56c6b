/* Analysis and preview jobs through the real pools: the denoise preview's
 * piece, HDR previews that keep their decoded bracket (decodes counted),
 * a newer request that makes an older one send nothing, a bracket of two
 * sizes, a stopped stack analysis, auto settings on a file that cannot be
 * opened, and masks and cull measures with their messages. */
#include <cstring>

#include "hdr/hdr.h"
#include "job_bodies.h"
#include "pipe/pipe_image.h"
#include "stack/stack.h"

namespace {

// Submits preview, analysis, auto, cull and mask jobs and checks the JOB_RESULT that each one
// sends back. The first test calls the piece calculation directly; the others call start(), submit
// a request, take its answer from next or next_of and read it through a ResultHold. A submit that
// returns 0 only says that the request was taken: whether the work succeeded is read from ok, the
// code and the message in the result. start() comes before the first submit, and a log capture
// comes before start().
class AnalyseJobs : public JobBodies {};

TEST(DenoisePiece, ThePieceFollowsItsCentreAndStaysInsideThePhotograph)
{
    // cx and cy are fractions of the photograph's sides; x, y, pw and ph are the expected piece in
    // pixels. In the last row the centre is at 200, 1485: 200 - 256 is below 0, so x is 0, and
    // 1485 - 256 = 1229 lies past the last origin that fits, 1500 - 512 = 988, so y is 988.
    struct Case {
        uint32_t w, h;
        float cx, cy;
        uint32_t x, y, pw, ph;
    } cases[] = {
        {2000, 1500, 0.0f, 0.0f, 0, 0, 512, 512},        /* top-left */
        {2000, 1500, 1.0f, 1.0f, 1488, 988, 512, 512},   /* bottom-right */
        {2000, 1500, 0.5f, 0.5f, 744, 494, 512, 512},    /* centred: 1000 - 256, 750 - 256 */
        {300, 1500, 0.9f, 0.1f, 0, 0, 300, 512},         /* narrower than a piece: as wide as it */
        {300, 200, 0.5f, 0.5f, 0, 0, 300, 200},
        {2000, 1500, 0.1f, 0.99f, 0, 988, 512, 512},
    };
    for (const Case &c : cases) {
        // These start values are expected by no row, so a call that leaves one of its outputs
        // unwritten fails the test.
        uint32_t x = 99, y = 99, pw = 0, ph = 0;
        _jobs_denoise_piece(c.w, c.h, c.cx, c.cy, &x, &y, &pw, &ph);
        EXPECT_EQ(x, c.x) << c.w << "x" << c.h << " at " << c.cx << "," << c.cy;
        EXPECT_EQ(y, c.y) << c.w << "x" << c.h << " at " << c.cx << "," << c.cy;
        EXPECT_EQ(pw, c.pw);
        EXPECT_EQ(ph, c.ph);
    }
}

TEST_F(AnalyseJobs, ADenoisePreviewGivesTheBeforeAndAfterPiecesOrItsMessage)
{
    start();
    // The picture is smaller than a 512 pixel piece in both directions, so the piece is the whole
    // picture and its size is known without working out an origin.
    std::string png = make_picture("narrow.png", 300, 200);
    EDIT_PARAMS edit;
    memset(&edit, 0, sizeof edit);
    /* no model named: the "after" piece is the "before" piece */
    ASSERT_EQ(jobs_submit_denoise_preview(png.c_str(), &edit, 0.5f, 0.5f), 0);
    {
        ResultHold r(next_of(JOB_DENOISE_PREVIEW));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1) << r->message;
        EXPECT_STREQ(r->text, png.c_str());
        ASSERT_NE(r->image, nullptr);
        ASSERT_NE(r->image2, nullptr);
        EXPECT_EQ(r->image->width, 300u);
        EXPECT_EQ(r->image->height, 200u);
        // Compares 300 * 200 pixels of three floats bit for bit, so even a rounding difference
        // between the two pieces fails.
        EXPECT_EQ(memcmp(r->image->rgb, r->image2->rgb, 300 * 200 * 3 * sizeof(float)), 0);
        EXPECT_STREQ(r->device, "");
    }
    ASSERT_EQ(jobs_submit_denoise_preview((test_home() + "/none.png").c_str(), &edit, 0.5f, 0.5f), 0);
    {
        ResultHold r(next_of(JOB_DENOISE_PREVIEW));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 0);
        EXPECT_STREQ(r->message, "the photograph could not be developed");
        EXPECT_EQ(r->image, nullptr);
    }
    /* a model that cannot run here is said, never shown as a run of it */
    const struct {
        // model is the id put into the edit, message the whole text expected back. A known id is
        // shown by its readable name, an unknown one as it was given.
        const char *model;
        const char *message;
    } missing[] = {
        {"scunet-real-psnr", "the model SCUNet real noise (PSNR) is not installed: View > Models... fetches it"},
        {"no-such-model", "the model no-such-model is not installed: View > Models... fetches it"},
    };
    for (const auto &m : missing) {
        SCOPED_TRACE(m.model);
        snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", m.model);
        edit.denoise_keep = 40;
        ASSERT_EQ(jobs_submit_denoise_preview(png.c_str(), &edit, 0.5f, 0.5f), 0);
        ResultHold r(next_of(JOB_DENOISE_PREVIEW));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 0);
        EXPECT_STREQ(r->message, m.message);
        EXPECT_EQ(r->image, nullptr);
        EXPECT_EQ(r->image2, nullptr);
    }
}

/* The two real Canon CRWs of one size, and the Kodak KDC of another. */
struct Bracket {
    std::string a, b, other;
    Bracket()
    {
        a = shared_copy("raw/canon-powershot-s40.crw", "bracket");
        b = shared_copy("raw/canon-powershot-g2-colorchecker.crw", "bracket");
        other = shared_copy("raw/kodak-dc120.kdc", "bracket");
    }
    // The ASSERT macros cannot be used in a constructor, so a copy that is not there shows as an
    // empty path and the tests assert ok() before they submit anything.
    bool ok() const { return !a.empty() && !b.empty() && !other.empty(); }
};

// The requests build on each other: 5 loads the bracket, 6 reuses it with another tone, 7 and 8
// turn corrections on and change the reference. Dropping or moving one of them changes the decode
// counts that the later ones expect.
TEST_F(AnalyseJobs, HdrPreviewsKeepTheirFramesAndOnlyTheNewestRequestAnswers)
{
    Bracket bracket;
    ASSERT_TRUE(bracket.ok());
    start();
    const char *frames[2] = {bracket.a.c_str(), bracket.b.c_str()};
    HDR_OPTIONS options;
    hdr_options_defaults(&options);
    // Off at first, which gives the count of 3 below; with corrections on, the reference is
    // decoded once more for them, as the count of 4 for request 8 shows.
    options.frame_corrections = 0;

    /* the export worker is busy with a denoise preview while 4 and 5 queue */
    EDIT_PARAMS edit;
    memset(&edit, 0, sizeof edit);
    std::string busy = make_picture("busy.png", 1200, 800);
    // This has to be submitted before the two previews. On an idle worker request 4 could begin
    // before 5 is queued, and then the number of results and decodes would depend on timing.
    ASSERT_EQ(jobs_submit_denoise_preview(busy.c_str(), &edit, 0.5f, 0.5f), 0);
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 2, &options, 4), 0);
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 2, &options, 5), 0);
    // The counts below are differences from this reading, not totals.
    const int decodes = _jobs_hdr_decodes();
    int previews = 0;
    JOB_RESULT *first = nullptr;
    // Two results are due, the denoise preview and request 5, and they are taken in either order.
    // The HDR result is kept for the checks below; the other one is freed here because no
    // ResultHold has it.
    for (int i = 0; i < 2; i++) {
        JOB_RESULT *r = next(120);
        ASSERT_NE(r, nullptr);
        if (r->kind == JOB_HDR_PREVIEW) {
            previews++;
            first = r;
        } else {
            jobs_result_free(&r);
        }
    }
    ResultHold hold(first);
    ASSERT_EQ(previews, 1);
    EXPECT_EQ(first->serial, 5u) << "request 4 sends nothing";
    EXPECT_EQ(first->hdr_code, 0);
    EXPECT_EQ(first->ok, 1);
    EXPECT_EQ(first->frame_count, 2u);
    ASSERT_NE(first->image2, nullptr);
    // The limit is on the longer side, so it holds for upright and for wide frames.
    EXPECT_LE(std::max(first->image2->width, first->image2->height), 1600u);
    EXPECT_GT(first->scale, 1.0f);
    EXPECT_EQ(_jobs_hdr_decodes() - decodes, 3) << "two frames and the reference's full decode";

    /* another tone setting on the same bracket decodes nothing again */
    options.tone = 1;
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 2, &options, 6), 0);
    {
        ResultHold r(next_of(JOB_HDR_PREVIEW, 120));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(_jobs_hdr_decodes() - decodes, 3);
    }
    /* with corrections on, a new reference reloads the bracket */
    options.frame_corrections = 1;
    options.reference = 0;
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 2, &options, 7), 0);
    {
        ResultHold r(next_of(JOB_HDR_PREVIEW, 120));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reference, 0u);
    }
    // A new base for request 8 alone. The decodes of request 7 are only bounded from below, while
    // those caused by the change of reference are counted exactly.
    const int after_first = _jobs_hdr_decodes();
    EXPECT_GT(after_first, decodes + 3);
    options.reference = 1;
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 2, &options, 8), 0);
    {
        ResultHold r(next_of(JOB_HDR_PREVIEW, 120));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reference, 1u);
        EXPECT_EQ(_jobs_hdr_decodes() - after_first, 4) << "the reference for the corrections, two frames, the "
                                                           "reference's full decode";
    }
    // A reload replaces the frames that were kept; if it added to them, the count would now be
    // above 2.
    EXPECT_EQ(_jobs_hdr_kept_count(), 2);
}

TEST_F(AnalyseJobs, ABracketOfTwoSizesGivesCode3AndKeepsNothing)
{
    Bracket bracket;
    ASSERT_TRUE(bracket.ok());
    start();
    const char *frames[2] = {bracket.a.c_str(), bracket.other.c_str()};
    HDR_OPTIONS options;
    hdr_options_defaults(&options);
    options.frame_corrections = 0;
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 2, &options, 11), 0);
    ResultHold r(next_of(JOB_HDR_PREVIEW, 120));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hdr_code, 3);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->image2, nullptr);
    // A bracket refused for its sizes must not stay behind, or a later preview could start from
    // frames that do not belong together.
    EXPECT_EQ(_jobs_hdr_kept_count(), 0);

    /* a preview without frames releases what was kept and sends nothing */
    const char *missing[2] = {"/no/such/a.crw", "/no/such/b.crw"};
    ASSERT_EQ(jobs_submit_hdr_preview(missing, 2, &options, 12), 0);
    // A result does arrive for this request: code 2 for frames that cannot be read, where two
    // sizes gave code 3.
    ResultHold m(next_of(JOB_HDR_PREVIEW, 60));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr_code, 2);
}

TEST_F(AnalyseJobs, AStoppedStackAnalysisGivesCode6WithoutAnErrorLine)
{
    LogCapture &log = capture(LOG_ERR); /* before the pools: the logger takes no lock */
    start();
    std::string a = make_picture("f1.png", 64, 48), b = make_picture("f2.png", 64, 48);
    const char *frames[2] = {a.c_str(), b.c_str()};
    STACK_OPTIONS options;
    stack_options_defaults(&options);
    options.mode = 1;
    // cancel is already 1 at the submit, so the stop does not depend on timing. Both words are
    // handed over by address and have to stay alive until the results are in.
    int cancel = 1, progress = 0;

    ASSERT_EQ(jobs_submit_stack_analyse(frames, 2, &options, "", 3, &cancel, &progress), 0);
    ResultHold r(next_of(JOB_STACK_ANALYSE));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->serial, 3u);
    EXPECT_EQ(r->stack_code, 6);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->stack_count, 2u);
    // The two jobs of this test share one log, so this check has to come before the failing job
    // below, which writes exactly this line.
    EXPECT_EQ(log.text().find("stack: the analysis failed"), std::string::npos) << log.text();

    /* a file that is not frames fails with the module's text */
    std::string text = test_make_dir("stack-bad") + "/notes.txt";
    ASSERT_TRUE(test_write_file(text, "hello"));
    const char *bad[1] = {text.c_str()};
    // Left at 1, the word would end the next job as stopped and hide the error of the file itself.
    cancel = 0;
    ASSERT_EQ(jobs_submit_stack_analyse(bad, 1, &options, "", 4, &cancel, &progress), 0);
    ResultHold e(next_of(JOB_STACK_ANALYSE));
    ASSERT_TRUE(e);
    // Which code comes back is left open; the log line must carry the text of that same code.
    EXPECT_NE(e->stack_code, 0);
    EXPECT_TRUE(log.has_message(std::string("stack: the analysis failed: ") + stack_strerror(e->stack_code)))
        << log.text();
}

TEST_F(AnalyseJobs, AnAutoJobOnAFileThatCannotBeOpenedKeepsBothEdits)
{
    start();
    EDIT_PARAMS edit;
    // Clears the padding as well, since the edits that come back are compared with memcmp.
    memset(&edit, 0, sizeof edit);
    // This and the crop give the edit bytes other than zero, so a result with two cleared edits
    // fails the comparisons.
    edit.auto_pending = 1;
    edit.crop.w = 0.5f;
    const std::string missing = test_home() + "/gone.jpg";
    ASSERT_EQ(jobs_submit_auto(9, missing.c_str(), 2, &edit), 0);
    ResultHold r(next_of(JOB_AUTO));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->task, 9);
    EXPECT_EQ(r->auto_version, 2);
    EXPECT_NE(r->message[0], '\0');
    EXPECT_NE(std::string(r->message).find("gone.jpg"), std::string::npos) << r->message;
    ASSERT_NE(r->auto_edits, nullptr);
    // The first edit is the one that was given and the second the one worked out. After a failure
    // both equal the given edit, so using either changes nothing.
    EXPECT_EQ(memcmp(&r->auto_edits[0], &edit, sizeof edit), 0);
    EXPECT_EQ(memcmp(&r->auto_edits[1], &edit, sizeof edit), 0);
}

TEST_F(AnalyseJobs, AutoSettingsWorkOutTheAskedModesIntoTheSecondEdit)
{
    start();
    std::string png = make_picture("auto.png", 160, 120);
    EDIT_PARAMS edit;
    memset(&edit, 0, sizeof edit);
    edit.auto_pending = 1;
    ASSERT_EQ(jobs_submit_auto(0, png.c_str(), 0, &edit), 0);
    ResultHold r(next_of(JOB_AUTO));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 1);
    ASSERT_NE(r->auto_edits, nullptr);
    EXPECT_EQ(memcmp(&r->auto_edits[0], &edit, sizeof edit), 0);
    // Bit 0 was the only mode asked for. It is cleared in the second edit alone; the first still
    // has it, as it equals the edit that was submitted.
    EXPECT_EQ(r->auto_edits[1].auto_pending & 1u, 0u) << "the mode's bit leaves auto_pending";
}

TEST_F(AnalyseJobs, CullMeasuresAndMasksComeBackWithTheirPathAndReason)
{
    start();
    std::string png = make_picture("cull.png", 256, 192);
    // The task and the tag come back as given. Both cull requests use task 12, so the tags 34 and
    // 35 are what tells their answers apart.
    ASSERT_EQ(jobs_submit_cull(12, 34, png.c_str()), 0);
    {
        ResultHold r(next_of(JOB_CULL));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->task, 12);
        EXPECT_EQ(r->tag, 34u);
        EXPECT_NE(r->cull.hash, 0u);
        EXPECT_GT(r->cull.sharpness, 0.0f);
    }
    ASSERT_EQ(jobs_submit_cull(12, 35, (test_home() + "/none.png").c_str()), 0);
    {
        ResultHold r(next_of(JOB_CULL));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, 0);
        EXPECT_EQ(r->tag, 35u);
    }
    /* no mask model is fetched in the test home: the reason comes back */
    ASSERT_EQ(jobs_submit_mask(png.c_str(), 0), 0);
    ResultHold m(next_of(JOB_MASK));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ok, 0);
    // A failed mask still carries its path, so the answer can be matched to its photograph.
    EXPECT_STREQ(m->text, png.c_str());
    EXPECT_NE(m->message[0], '\0');
}

} // namespace
