/* Model sessions: real models run through the real ONNX Runtime, card
 * sessions on a fake runtime that offers a card (agreement of card runs,
 * the move to the processor, cards that fail), and the threaded parts:
 * preparations given up when the program closes, the registry of runs in
 * flight, and a session shared by many threads. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "model/model.h"
#include "model_test_util.h"
#include "test_support.h"

/* One run's result, copied out of the C calls. */
struct Result {
    // Starts at a value that is neither success (0) nor failure (-1), so a result that was never
    // filled in, for instance by a thread, passes neither check.
    int rc = -2;
    std::vector<float> values;
    std::vector<int64_t> shape;
    std::string error;
};

// A rank below 0 means the length of shape. The number of input values is not compared with the
// shape here, so the caller has to supply enough of them.
static Result run(MODEL_SESSION *s, const std::vector<float> &input, const std::vector<int64_t> &shape,
                  int output = 0, int rank = -1)
{
    Result r;
    float *out = (float *)0x1; /* must come back NULL on failure */
    int64_t out_shape[MODEL_MAX_RANK] = {0, 0, 0, 0};
    int out_rank = -1;
    char error[256] = "unset";
    r.rc = model_session_run(s, input.data(), shape.data(), rank < 0 ? (int)shape.size() : rank, output, &out,
                             out_shape, &out_rank, error, sizeof error);
    r.error = error;
    if (r.rc == 0) {
        size_t n = 1;
        // The element count is the product of the dimensions, so {2, 1, 2, 4} gives 16. A
        // dimension below 1 counts as 1.
        for (int i = 0; i < out_rank; i++) n *= (size_t)(out_shape[i] < 1 ? 1 : out_shape[i]);
        // The values are copied before the buffer is released, since the output belongs to the
        // caller and is freed with free. Tests can then drop a Result without any cleaning up.
        r.values.assign(out, out + n);
        r.shape.assign(out_shape, out_shape + out_rank);
        free(out);
    } else {
        EXPECT_EQ(out, nullptr);
    }
    return r;
}

// The card is allowed unless a test says otherwise. The text starts as "unset", so an empty error
// after a good opening shows that the call cleared it.
static MODEL_SESSION *open_file(const std::string &path, std::string *error = NULL, int allow_card = 1)
{
    char text[256] = "unset";
    MODEL_SESSION *s = model_session_open_with(path.c_str(), allow_card, text, sizeof text);
    if (error) *error = text;
    return s;
}

class ModelSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* The card backends keep compiled models in the cache folder. */
        al_set_app_name(VELT_APP_NAME);
        // Allegro has to be up before it can name the standard folders, and it builds them from
        // the application name set just before. Once for the whole suite is enough.
        ASSERT_TRUE(al_init());
    }
    void TearDown() override
    {
        // Some tests forbid the card or stop everything for closing, and both states belong to the
        // process, not to a session. They are undone here, or the next test could not open a model
        // or would find no card.
        model_runtime_set_gpu(1);
        _model_runtime_reset();
    }
    /* A fake model file in a folder of its own. */
    std::string fake_model(const std::string &text, const std::string &name = "model.fake")
    {
        // Each call asks for the same folder name, so a test with two models at once has to pass
        // different file names.
        std::string dir = test_make_dir("fake-models");
        // An EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns a string.
        EXPECT_TRUE(test_write_file(dir + "/" + name, text));
        return dir + "/" + name;
    }
};

// ---- the real runtime ----

TEST_F(ModelSession, Convolution)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    std::string error;
    MODEL_SESSION *s = open_file(onnx_fixture("conv3x3.onnx"), &error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_STREQ(model_session_device(s), "processor");
    /* Each output is the sum of the 3x3 neighbourhood (zeros outside) over
     * three; the ground truth is summed here. */
    const std::vector<float> image = {1, 1, 8, 1, 1, 8, 8, 8, 0};
    Result r = run(s, image, {1, 1, 3, 3});
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.shape, (std::vector<int64_t>{1, 1, 3, 3}));
    ASSERT_EQ(r.values.size(), 9u);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) {
            // Neighbours outside the image are left out of the sum, which is the same as padding
            // with zeros.
            double sum = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (y + dy >= 0 && y + dy < 3 && x + dx >= 0 && x + dx < 3) sum += image[(y + dy) * 3 + x + dx];
            EXPECT_NEAR(r.values[y * 3 + x], sum / 3, 1e-5) << x << "," << y;
        }
    // The centre sees all nine pixels: 1+1+8+1+1+8+8+8+0 = 36, over three is 12. The corner sees
    // four ones: 4/3. These fixed numbers also guard the loop above against an error of its own.
    EXPECT_NEAR(r.values[4], 12.0, 1e-5);
    EXPECT_NEAR(r.values[0], 1.3333, 1e-4);
    /* The batch and size are free: two images of 2x4. */
    Result two = run(s, std::vector<float>(16, 3.0f), {2, 1, 2, 4});
    ASSERT_EQ(two.rc, 0) << two.error;
    EXPECT_EQ(two.shape, (std::vector<int64_t>{2, 1, 2, 4}));
    EXPECT_NEAR(two.values[0], 4.0, 1e-5);  /* corner: 4 neighbours of 3, over 3 */
    EXPECT_NEAR(two.values[1], 6.0, 1e-5);  /* edge: 6 */
    model_session_free(&s);
    EXPECT_EQ(s, nullptr);
    // Freeing clears the caller's pointer, so freeing again is harmless, and so is a NULL in place
    // of the pointer's address.
    model_session_free(&s);
    model_session_free(NULL);
}

TEST_F(ModelSession, OneInputIsExpected)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    std::string error;
    // The number of inputs is checked on opening, not on the first run, because a run hands over a
    // single input buffer.
    EXPECT_EQ(open_file(onnx_fixture("two_inputs.onnx"), &error), nullptr);
    EXPECT_EQ(error, "a model with 2 inputs and 1 outputs, one input is expected");
}

TEST_F(ModelSession, OutputsByIndex)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    MODEL_SESSION *s = open_file(onnx_fixture("three_outputs.onnx"));
    ASSERT_NE(s, nullptr);
    const std::vector<float> x = {1, 2, 3.5f};
    // For x = {1, 2, 3.5} output 0 is 2x, output 1 is 3x and output 2 the sum, 6.5. Indices -1 and
    // -5 both give the last output, while 3 and 7 lie past the end and are refused.
    struct Case {
        int output;
        std::vector<float> values; /* empty: refused */
    } cases[] = {
        {0, {2, 4, 7}}, {1, {3, 6, 10.5f}}, {2, {6.5f}}, {-1, {6.5f}}, {-5, {6.5f}}, {3, {}}, {7, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        Result r = run(s, x, {3}, c.output);
        if (c.values.empty()) {
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.error, "the model has 3 outputs");
        } else {
            ASSERT_EQ(r.rc, 0) << r.error;
            EXPECT_EQ(r.values, c.values);
            EXPECT_EQ(r.shape, (std::vector<int64_t>{(int64_t)c.values.size()}));
        }
    }

    /* Several outputs at once (room for four, the last case asks four). */
    float *outs[4] = {(float *)1, (float *)1, (float *)1, (float *)1};
    int64_t shapes[4][MODEL_MAX_RANK];
    int ranks[4];
    char error[256];
    int64_t shape[1] = {3};
    // The 1 is the rank and the 3 the number of outputs wanted, counted from the first. Each comes
    // back in a buffer of its own that the caller frees.
    ASSERT_EQ(model_session_run_outputs(s, x.data(), shape, 1, 3, outs, shapes, ranks, error, sizeof error), 0)
        << error;
    EXPECT_EQ(std::vector<float>(outs[0], outs[0] + 3), (std::vector<float>{2, 4, 7}));
    EXPECT_EQ(std::vector<float>(outs[1], outs[1] + 3), (std::vector<float>{3, 6, 10.5f}));
    EXPECT_EQ(outs[2][0], 6.5f);
    EXPECT_EQ(ranks[2], 1);
    EXPECT_EQ(shapes[2][0], 1);
    for (int i = 0; i < 3; i++) free(outs[i]);
    // One output too many refuses the whole call, and all four entries are set to NULL. This also
    // replaces the three pointers freed just above, so none is left to be freed twice.
    EXPECT_EQ(model_session_run_outputs(s, x.data(), shape, 1, 4, outs, shapes, ranks, error, sizeof error), -1);
    EXPECT_STREQ(error, "the model has 3 outputs");
    for (float *o : outs) EXPECT_EQ(o, nullptr);
    model_session_free(&s);
}

TEST_F(ModelSession, BadArgumentsAreRefusedBeforeAnyRun)
{
    /* On the fake runtime, which counts runs. */
    FakeOrt fake = fake_ort("cpu");
    use_runtime(fake.path);
    MODEL_SESSION *s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    // More values than any shape below asks for, so a refusal can only come from the argument its
    // row is about.
    std::vector<float> x(32, 1.0f);
    float *out;
    int64_t out_shape[MODEL_MAX_RANK];
    int out_rank;
    char error[256];
    // The rows of rank 2 read only the first two dimensions of five, {1, 1}, which are valid. Each
    // such row therefore has just one thing wrong.
    const int64_t five[5] = {1, 1, 2, 2, 2}, zero[2] = {2, 0}, negative[2] = {-1, 4};
    struct Case {
        const char *name;
        MODEL_SESSION *session;
        const float *input;
        const int64_t *shape;
        int rank;
        float **out;
    } cases[] = {
        {"rank 5", s, x.data(), five, 5, &out},          {"rank 0", s, x.data(), five, 0, &out},
        {"no session", NULL, x.data(), five, 2, &out},   {"no input", s, NULL, five, 2, &out},
        {"no shape", s, x.data(), NULL, 2, &out},        {"no output", s, x.data(), five, 2, NULL},
        {"a zero dimension", s, x.data(), zero, 2, &out}, {"a negative one", s, x.data(), negative, 2, &out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model_session_run(c.session, c.input, c.shape, c.rank, 0, c.out, out_shape, &out_rank, error,
                                    sizeof error),
                  -1);
        EXPECT_STREQ(error, "bad arguments");
    }
    // The refusals must happen before the runtime is reached. The good run further down raises the
    // same counter to 1, which shows that it does count.
    EXPECT_EQ(fake.get("cpu_runs_done"), 0);
    /* The error buffer may be absent. */
    EXPECT_EQ(model_session_run(s, x.data(), five, 5, 0, &out, out_shape, &out_rank, NULL, 0), -1);
    EXPECT_EQ(run(s, x, {2, 2}).values, (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(fake.get("cpu_runs_done"), 1);
    model_session_free(&s);
}

TEST_F(ModelSession, ExternalWeightsBesideTheFile)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    std::string error;
    MODEL_SESSION *s = open_file(onnx_fixture("external.onnx"), &error);
    ASSERT_NE(s, nullptr) << error;
    /* y = x W with W = [[1,0],[0,1],[1,1],[2,-1]]. */
    Result r = run(s, {1, 2, 3, 4, 0, 1, 0, -1}, {2, 4});
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.shape, (std::vector<int64_t>{2, 2}));
    // First row: 1 + 3 + 2*4 = 12 and 2 + 3 - 4 = 1. Second row: 2 * -1 = -2 and 1 + 1 = 2. The
    // negative weight makes a mistake in the order of the weights show.
    EXPECT_EQ(r.values, (std::vector<float>{12, 1, -2, 2}));
    model_session_free(&s);

    /* From memory, the weights are found only through the data folder. */
    std::string bytes = test_read_file(onnx_fixture("external.onnx"));
    char text[256];
    // Bytes in memory have no folder of their own, so without one the runtime cannot find the
    // weights file and loading fails. Only the start of the message is checked, as the rest is the
    // runtime's wording.
    s = model_session_open_memory(bytes.data(), bytes.size(), NULL, text, sizeof text);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(std::string(text).rfind("loading the model: ", 0), 0u) << text;
    // An empty name gives the fixture folder itself, where the weights file lies. With it the same
    // bytes load: four ones give 1 + 1 + 2 = 4 and 1 + 1 - 1 = 1.
    std::string folder = onnx_fixture("");
    s = model_session_open_memory(bytes.data(), bytes.size(), folder.c_str(), text, sizeof text);
    ASSERT_NE(s, nullptr) << text;
    EXPECT_EQ(run(s, {1, 1, 1, 1}, {1, 4}).values, (std::vector<float>{4, 1}));
    model_session_free(&s);
}

TEST_F(ModelSession, OutputsThatAreNotFloatTensorsOfRankOneToFour)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    MODEL_SESSION *s = open_file(onnx_fixture("odd_outputs.onnx"));
    ASSERT_NE(s, nullptr);
    // A model with such outputs still opens; an output is judged only when it is asked for. The
    // third one works on the same session after two refusals, so a refused output does not spoil
    // it.
    Result scalar = run(s, {1, 2}, {2}, 0);
    EXPECT_EQ(scalar.rc, -1);
    EXPECT_EQ(scalar.error, "an output of rank 0");
    Result integers = run(s, {1, 2}, {2}, 1);
    EXPECT_EQ(integers.rc, -1);
    EXPECT_EQ(integers.error, "output data: elements of type 7, floats are expected");
    Result same = run(s, {1, 2}, {2}, 2);
    ASSERT_EQ(same.rc, 0) << same.error;
    EXPECT_EQ(same.values, (std::vector<float>{1, 2}));
    /* A wrong input shape fails inside the runtime. */
    Result wrong = run(s, {1, 2, 3, 4}, {2, 2}, 2);
    // Rank 2 with positive dimensions passes the argument check, so the refusal comes from the
    // runtime and carries the prefix for a failed run instead of "bad arguments".
    EXPECT_EQ(wrong.rc, -1);
    EXPECT_EQ(wrong.error.rfind("running the model: ", 0), 0u) << wrong.error;
    model_session_free(&s);
}

TEST_F(ModelSession, FilesAndBytesThatDoNotOpen)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    std::string missing = test_home() + "/no-such-model.onnx";
    std::string empty = test_home() + "/empty.onnx";
    ASSERT_TRUE(test_write_file(empty, ""));
    std::string junk = test_home() + "/junk.onnx";
    ASSERT_TRUE(test_write_file(junk, "this is not a model"));
    // A missing file, an empty one and a folder all count as unreadable and never get as far as
    // the runtime. Junk can be read, so it fails in loading, where only the prefix is fixed.
    struct Case {
        std::string path;
        std::string error; /* ending "*": a prefix */
    } cases[] = {
        {missing, "cannot read " + missing},
        {empty, "cannot read " + empty},
        {test_home(), "cannot read " + test_home()},
        {"", "no model file"},
        {junk, "loading the model: *"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(open_file(c.path, &error), nullptr);
        // The star is cut off and the rest must stand at the very start of the error; rfind with
        // position 0 looks nowhere else.
        if (c.error.back() == '*')
            EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << error;
        else
            EXPECT_EQ(error, c.error);
    }
    char text[256];
    EXPECT_EQ(model_session_open(NULL, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "no model file");
    EXPECT_EQ(model_session_open_memory(NULL, 10, NULL, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "no model data");
    EXPECT_EQ(model_session_open_memory("x", 0, NULL, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "no model data");
    EXPECT_STREQ(model_session_device(NULL), "");
}

TEST_F(ModelSession, NothingStartsOnceTheProgramCloses)
{
    REQUIRE_REAL_ORT();
    use_runtime(real_ort_library());
    // Opened before the stop on purpose: closing must refuse runs on sessions that already exist
    // as well as new openings.
    MODEL_SESSION *s = open_file(onnx_fixture("three_outputs.onnx"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(model_runtime_closing(), 0);
    LogCapture log;
    model_runtime_stop_all();
    EXPECT_TRUE(log.has_message("model: runs stopped for closing"));
    EXPECT_EQ(model_runtime_closing(), 1);
    Result r = run(s, {1}, {1});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, "stopped: the program is closing");
    std::string error;
    EXPECT_EQ(open_file(onnx_fixture("conv3x3.onnx"), &error), nullptr);
    EXPECT_EQ(error, "stopped: the program is closing");
    // No model was being prepared when the stop came, so nothing had to be left behind. Freeing a
    // session still works after closing.
    EXPECT_EQ(model_runtime_abandoned(), 0);
    model_session_free(&s);
}

// ---- a fake runtime that offers a card ----

TEST_F(ModelSession, CardRunsRepeatUntilTwoAgree)
{
    FakeOrt fake = fake_ort("card");
    use_runtime(fake.path);
    // This fake model has two outputs, and in the runs here output 0 repeats the input and output
    // 1 doubles it. Asking for output -1 takes the last one, hence {2, 4, 6}.
    std::string path = fake_model("fake:1:2");
    MODEL_SESSION *s = open_file(path);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(model_session_device(s), "MIGraphX, AMD");
    Result r = run(s, {1, 2, 3}, {3}, -1);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.values, (std::vector<float>{2, 4, 6}));
    // Two runs are the least a card answer can cost: the first needs a second one to agree with.
    // The processor is not asked at all.
    EXPECT_EQ(fake.get("card_runs_done"), 2);
    EXPECT_EQ(fake.get("cpu_runs_done"), 0);
    model_session_free(&s);
    EXPECT_EQ(fake.get("sessions_alive"), 0);
}

TEST_F(ModelSession, UnstableCardHandsOverToTheProcessor)
{
    FakeOrt fake = fake_ort("card");
    // With this setting the fake card's answers do not agree with each other, so the runs go on to
    // the limit of six before the card is given up.
    fake.set("card_runs", 1);
    use_runtime(fake.path);
    MODEL_SESSION *s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    LogCapture log;
    Result r = run(s, {1, 2, 3}, {3});
    ASSERT_EQ(r.rc, 0) << r.error;
    // The caller got a good answer, so the trouble on the card is told in the log only.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.values, (std::vector<float>{1, 2, 3})); /* the processor's exact answer */
    EXPECT_EQ(fake.get("card_runs_done"), 6);
    EXPECT_EQ(fake.get("cpu_runs_done"), 1);
    EXPECT_TRUE(log.has_message("model: a run failed on MIGraphX, AMD (the graphics card gave no stable answer in 6 "
                                "runs), the processor takes over"))
        << log.text();
    EXPECT_STREQ(model_session_device(s), "processor");
    /* From now on every run goes to the processor twin. */
    EXPECT_EQ(run(s, {4}, {1}).values, (std::vector<float>{4}));
    // The card's counter stays at 6: after the move the card is not tried again by this session.
    EXPECT_EQ(fake.get("card_runs_done"), 6);
    EXPECT_EQ(fake.get("cpu_runs_done"), 2);
    // The card session is kept beside its processor twin, which makes two. Freeing the one handle
    // must release both.
    EXPECT_EQ(fake.get("sessions_alive"), 2);
    model_session_free(&s);
    EXPECT_EQ(fake.get("sessions_alive"), 0);
}

TEST_F(ModelSession, FailingCardRuns)
{
    FakeOrt fake = fake_ort("card");
    fake.set("card_runs", 2);
    use_runtime(fake.path);

    /* Opened from memory: nothing to reopen on the processor. */
    char error[256];
    // The 8 is the length of the text "fake:1:1"; the bytes are passed with a size and not as a
    // string.
    MODEL_SESSION *s = model_session_open_memory("fake:1:1", 8, NULL, error, sizeof error);
    ASSERT_NE(s, nullptr) << error;
    Result r = run(s, {1}, {1});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, "running the model: the fake card lost the run");
    // A run that fails outright is not repeated. Only answers that disagree lead to further runs.
    EXPECT_EQ(fake.get("card_runs_done"), 1);
    model_session_free(&s);

    /* Opened from a file: the processor takes over after the first failure. */
    s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    r = run(s, {5}, {1});
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.values, (std::vector<float>{5}));
    // The counters run on through the whole test: one card run was lost by the session from memory
    // and one by this session, before the processor answered.
    EXPECT_EQ(fake.get("card_runs_done"), 2);
    EXPECT_EQ(fake.get("cpu_runs_done"), 1);

    /* Several outputs never move: an unstable card is an error. */
    fake.set("card_runs", 1);
    MODEL_SESSION *m = model_session_open_memory("fake:1:2", 8, NULL, error, sizeof error);
    ASSERT_NE(m, nullptr);
    float *outs[2] = {(float *)1, (float *)1};
    int64_t shapes[2][MODEL_MAX_RANK];
    int ranks[2];
    int64_t shape[1] = {1};
    float x = 1;
    // Earlier parts have already raised the counter, so the six runs are measured as a difference.
    long before = fake.get("card_runs_done");
    EXPECT_EQ(model_session_run_outputs(m, &x, shape, 1, 2, outs, shapes, ranks, error, sizeof error), -1);
    EXPECT_STREQ(error, "the graphics card gave no stable answer in 6 runs");
    EXPECT_EQ(fake.get("card_runs_done") - before, 6);
    EXPECT_EQ(outs[0], nullptr);
    EXPECT_EQ(outs[1], nullptr);
    /* The twin of a session answers its several outputs too. */
    ASSERT_EQ(model_session_run_outputs(s, &x, shape, 1, 1, outs, shapes, ranks, error, sizeof error), 0) << error;
    EXPECT_EQ(outs[0][0], 1.0f);
    free(outs[0]);
    model_session_free(&m);
    model_session_free(&s);
}

TEST_F(ModelSession, CardThatCannotHoldTheModel)
{
    FakeOrt fake = fake_ort("card");
    use_runtime(fake.path);
    /* A model on the card first: a later refusal is this model's alone. */
    MODEL_SESSION *first = open_file(fake_model("fake:1:1", "first.fake"));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(model_session_device(first), "MIGraphX, AMD");
    // From here on the fake card refuses to load models, while the one already loaded stays where
    // it is.
    fake.set("card_load_fails", 1);
    LogCapture log;
    MODEL_SESSION *second = open_file(fake_model("fake:1:1", "second.fake"));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(model_session_device(second), "processor");
    EXPECT_TRUE(log.has_message("model: loading the model on the graphics card: the fake card cannot hold the model"));
    EXPECT_TRUE(log.has_message("model: loaded on the processor instead"));
    // The second model went to the processor alone. The state still names the card, because a
    // model had been held there before and the card is known to work.
    EXPECT_EQ(model_runtime_gpu_active(), 1);
    EXPECT_STREQ(model_runtime_state(), "ONNX Runtime 9.9.9, graphics card through MIGraphX, AMD");
    model_session_free(&first);
    model_session_free(&second);

    /* No model ever held: the card is taken as failed for the process. */
    fake = fake_ort("card");
    fake.set("card_load_fails", 1);
    // The new fake has to be taken into use before a model is opened, so that this half begins
    // with a card that has never held one.
    use_runtime(fake.path);
    MODEL_SESSION *s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(model_session_device(s), "processor");
    EXPECT_EQ(model_runtime_gpu_active(), 0);
    EXPECT_STREQ(model_runtime_state(), "ONNX Runtime 9.9.9, processor: MIGraphX, AMD did not start here (see the log)");
    // The card would accept models again now, but the verdict for the process stands: the next
    // model goes straight to the processor.
    fake.set("card_load_fails", 0);
    MODEL_SESSION *t = open_file(fake_model("fake:1:1", "other.fake"));
    EXPECT_STREQ(model_session_device(t), "processor");
    model_session_free(&s);
    model_session_free(&t);
}

TEST_F(ModelSession, BackendThatCannotBeAddedLater)
{
    FakeOrt fake = fake_ort("card");
    use_runtime(fake.path, [](MODEL_SETTINGS *s) { snprintf(s->backend, sizeof s->backend, "CUDAExecutionProvider"); });
    // The backend counts as active before any model is opened. That it cannot be added shows only
    // when the first session is made, so the failure is switched on after this check.
    ASSERT_EQ(model_runtime_gpu_active(), 1);
    fake.set("card_add_fails", 1);
    LogCapture log;
    MODEL_SESSION *s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(model_session_device(s), "processor");
    EXPECT_TRUE(log.has_message("model: CUDA, NVIDIA: CUDA device_id=0: no such card in the fake"));
    EXPECT_TRUE(log.has_message("model: CUDA, NVIDIA could not be used, models run on the processor"));
    EXPECT_STREQ(model_runtime_state(), "ONNX Runtime 9.9.9, processor: CUDA, NVIDIA did not start here (see the log)");
    // The folder of the model file is among the options, which is where a model's external weights
    // are looked for.
    EXPECT_EQ(fake.text("last_options"), "threads=0 level=99 folder=" + test_home() + "/fake-models card=0");
    model_session_free(&s);
}

TEST_F(ModelSession, CardForbidden)
{
    FakeOrt fake = fake_ort("card");
    use_runtime(fake.path);
    std::string path = fake_model("fake:1:1");
    // The card can be ruled out for one session by this argument or for all by
    // model_runtime_set_gpu. Either is enough, and the test tries them one at a time.
    MODEL_SESSION *s = open_file(path, NULL, 0);
    EXPECT_STREQ(model_session_device(s), "processor");
    model_session_free(&s);
    model_runtime_set_gpu(0);
    char error[256];
    // This way of opening has no argument for the card, so the processor is chosen by the global
    // switch alone.
    s = model_session_open(path.c_str(), error, sizeof error);
    EXPECT_STREQ(model_session_device(s), "processor");
    EXPECT_EQ(run(s, {2}, {1}).values, (std::vector<float>{2}));
    EXPECT_EQ(fake.get("card_runs_done"), 0);
    model_session_free(&s);
    model_runtime_set_gpu(1);
    // Any value but 0 allows the card, not just 1.
    s = open_file(path, NULL, 7);
    EXPECT_STREQ(model_session_device(s), "MIGraphX, AMD");
    model_session_free(&s);
}

// ---- threads ----

TEST_F(ModelSession, ClosingWhileAModelIsPrepared)
{
    FakeOrt fake = fake_ort("cpu");
    use_runtime(fake.path);
    // The runtime is made ready before the hold is set, so that what gets held up is the
    // preparation of the model.
    ASSERT_EQ(model_runtime_available(), 1);
    std::string path = fake_model("fake:1:1");
    fake.set("hold_prepare", 1);
    LogCapture log;
    // A value that is not NULL, so the check after the join shows that the opening really returned
    // NULL.
    MODEL_SESSION *result = (MODEL_SESSION *)1;
    std::string error;
    std::chrono::steady_clock::time_point returned;
    // The thread writes result, error and returned by reference. They are read only after join,
    // which orders those writes before the reads, so no lock is needed.
    std::thread waiter([&] {
        result = open_file(path, &error);
        returned = std::chrono::steady_clock::now();
    });
    // The stop must arrive while the preparation is under way. Without this wait it could come
    // first, and the opening would be refused before it began.
    ASSERT_TRUE(fake.wait("held_prepare", 1, 5000));
    auto stopped = std::chrono::steady_clock::now();
    model_runtime_stop_all();
    waiter.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(error, "stopped: the program is closing");
    // The preparation is still held at this point, so a quick return means the opening gave up
    // waiting rather than that the work was finished.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped).count(), 1000);
    EXPECT_EQ(model_runtime_abandoned(), 1);
    EXPECT_TRUE(log.has_message("model: " + path + " is still being prepared; closing without waiting for it"));
    /* The preparation ends later and frees what it made. */
    EXPECT_EQ(fake.get("held_prepare"), 1);
    fake.set("release", 1);
    // The count of abandoned preparations drops to 0 once the late one ends, and its session must
    // be freed with nobody left to receive it. Waiting for both keeps TearDown from resetting the
    // runtime under a running preparation.
    EXPECT_TRUE(wait_until([] { return model_runtime_abandoned() == 0; }));
    EXPECT_TRUE(fake.wait("sessions_alive", 0, 5000));
}

TEST_F(ModelSession, FullRegistryStillRunsAndClosingStopsTheRest)
{
    FakeOrt fake = fake_ort("cpu");
    use_runtime(fake.path);
    MODEL_SESSION *s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    // The fake holds up exactly as many runs as the registry has places, so the one after them
    // passes straight through.
    fake.set("hold_runs", MODEL_RUNS_MAX);
    // Sized before the threads start: each writes to its own element and the vector never moves,
    // so no lock is needed.
    std::vector<Result> held(MODEL_RUNS_MAX);
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop goes on changing i while the threads are
    // starting.
    for (int i = 0; i < MODEL_RUNS_MAX; i++) threads.emplace_back([&, i] { held[i] = run(s, {(float)i}, {1}); });
    ASSERT_TRUE(fake.wait("held_runs", MODEL_RUNS_MAX, 10000));
    /* Every slot of the registry is taken: this run goes unregistered. */
    Result extra = run(s, {42}, {1});
    EXPECT_EQ(extra.rc, 0) << extra.error;
    EXPECT_EQ(extra.values, (std::vector<float>{42}));
    LogCapture log;
    // The held runs are never released by the test. They end because the stop sets the terminate
    // flag on the registered ones, and without that the joins below would wait.
    model_runtime_stop_all();
    for (std::thread &t : threads) t.join();
    for (const Result &r : held) {
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.error, "running the model: Exiting due to terminate flag being set to true.");
    }
    EXPECT_TRUE(log.has_message("model: runs stopped for closing"));
    // Only finished runs are counted, and the unregistered one is the only run that got to its
    // end.
    EXPECT_EQ(fake.get("cpu_runs_done"), 1);
    Result after = run(s, {1}, {1});
    EXPECT_EQ(after.error, "stopped: the program is closing");
    model_session_free(&s);
}

TEST_F(ModelSession, SharedSessionOnManyThreads)
{
    /* An unstable card seen by eight threads at once: each moves to the
     * processor, and exactly one twin is kept. */
    FakeOrt fake = fake_ort("card");
    fake.set("card_runs", 1);
    use_runtime(fake.path);
    MODEL_SESSION *s = open_file(fake_model("fake:1:1"));
    ASSERT_NE(s, nullptr);
    std::vector<std::thread> threads;
    // Counted by all threads at once, hence atomic.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; i++) {
                // Each input carries the thread and the round, and this model returns its input,
                // so an answer handed to the wrong thread would be noticed.
                Result r = run(s, {(float)t, (float)i}, {2});
                if (r.rc != 0 || r.values != std::vector<float>{(float)t, (float)i}) wrong++;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Eight threads with ten runs each make 80, so each answer came from the processor, and from
    // one run there.
    EXPECT_EQ(fake.get("cpu_runs_done"), 80);
    // The card session and one twin. Several threads may find the card unstable at the same
    // moment, but no more than one processor session may remain.
    EXPECT_EQ(fake.get("sessions_alive"), 2);
    EXPECT_STREQ(model_session_device(s), "processor");
    model_session_free(&s);
    EXPECT_EQ(fake.get("sessions_alive"), 0);
}
