/*
 * Checks the undo history of edits: a row of sanitised snapshots with a cursor, a tag beside each
 * step and a running counter of changes. The tests push small variations of a default record and
 * read back count, cursor and counter. A push lands after the cursor, or replaces the step under
 * it when both carry the same non-zero tag. Undo, redo and jump move the cursor and copy the step
 * it lands on into a record the caller supplies. The tests share no history, so they do not depend
 * on the order they run in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "edit/edit_history.h"
#include "edit_test_util.h"

namespace {

std::unique_ptr<EDIT_PARAMS> zeroed()
{
    // The record lives on the heap and the returned pointer owns it. It has to go through
    // edit_params_init before a test changes single fields, since plain new leaves it to the type
    // whether anything is set.
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

/* Owns a history for one test. */
struct History {
    EDIT_HISTORY *h;
    // With no start the history opens on the default edit, so a fresh History already holds one
    // step at index 0.
    explicit History(const EDIT_PARAMS *start = NULL) : h(edit_history_new(start)) {}
    // Free takes the address of the pointer because it also sets that pointer to NULL.
    ~History() { edit_history_free(&h); }
};

/* An edit told apart by its exposure. */
std::unique_ptr<EDIT_PARAMS> with_exposure(float ev)
{
    auto e = zeroed();
    e->exposure = ev;
    return e;
}

float exposure_at(const EDIT_HISTORY *h, int index)
{
    const EDIT_PARAMS *e = edit_history_get(h, index);
    // -99 stands for "no such step". No test here pushes that exposure, so a missing step cannot
    // pass for a real one.
    return e ? e->exposure : -99.0f;
}

} // namespace

TEST(EditHistory, StartsWithTheSanitisedOpeningState)
{
    auto start = zeroed();
    // 100 is below the lowest temperature kept, so step 0 shows 1500 if the opening state went
    // through sanitising.
    start->temperature = 100;
    start->exposure = 1;
    History hist(start.get());
    ASSERT_NE(hist.h, nullptr);
    EXPECT_EQ(edit_history_count(hist.h), 1);
    EXPECT_EQ(edit_history_cursor(hist.h), 0);
    // The opening state counts as the first change, so a new history reports 1, not 0.
    EXPECT_EQ(edit_history_changes(hist.h), 1);
    EXPECT_EQ(edit_history_get(hist.h, 0)->temperature, 1500.0f);
    // Compares addresses, not contents: current and get must hand out the same stored step.
    EXPECT_EQ(edit_history_current(hist.h), edit_history_get(hist.h, 0));
    EXPECT_EQ(edit_history_can_undo(hist.h), 0);
    EXPECT_EQ(edit_history_can_redo(hist.h), 0);

    History empty;
    ASSERT_NE(empty.h, nullptr);
    EXPECT_EQ(edit_params_is_default(edit_history_get(empty.h, 0)), 1);
    EXPECT_EQ(edit_history_get(empty.h, 1), nullptr);
    EXPECT_EQ(edit_history_get(empty.h, -1), nullptr);
}

TEST(EditHistory, APushEqualToTheCurrentStepRecordsNothing)
{
    History hist;
    auto same = zeroed();
    // None of these three assignments makes a different edit: the push returns 0. Negative zero
    // therefore equals zero, and quick_render does not count as a change.
    same->temperature = 0;
    same->noise_chroma = -0.0f;
    same->quick_render = 1;
    EXPECT_EQ(edit_history_push(hist.h, same.get(), 0), 0);
    auto clamped = with_exposure(9); /* sanitises to 5 */
    EXPECT_EQ(edit_history_push(hist.h, clamped.get(), 0), 1);
    auto five = with_exposure(5);
    // The comparison with the current step comes before the tag matters: tag 3 differs from the
    // stored 0, yet nothing is added.
    EXPECT_EQ(edit_history_push(hist.h, five.get(), 3), 0) << "equal after sanitising";
    EXPECT_EQ(edit_history_count(hist.h), 2);
    EXPECT_EQ(edit_history_cursor(hist.h), 1);
    EXPECT_EQ(edit_history_changes(hist.h), 2);
    EXPECT_EQ(exposure_at(hist.h, 1), 5.0f) << "the snapshot is sanitised";
    EXPECT_EQ(edit_history_push(hist.h, NULL, 0), 0);
    EXPECT_EQ(edit_history_push(NULL, five.get(), 0), 0);
}

TEST(EditHistory, OneDragIsOneStep)
{
    History hist;
    // The first push with tag 7 adds step 1, and the next two overwrite it. Each of the three
    // still returns 1 and raises the counter, which ends at 1 + 3 = 4 while the count stays 2.
    for (float ev : {0.1f, 0.2f, 0.3f}) {
        auto e = with_exposure(ev);
        EXPECT_EQ(edit_history_push(hist.h, e.get(), 7), 1);
    }
    EXPECT_EQ(edit_history_count(hist.h), 2);
    EXPECT_EQ(edit_history_cursor(hist.h), 1);
    EXPECT_EQ(exposure_at(hist.h, 1), 0.3f);
    EXPECT_EQ(edit_history_changes(hist.h), 4);

    /* Another kind of change is a step of its own. */
    auto e = with_exposure(0.3f);
    e->contrast = 5;
    edit_history_push(hist.h, e.get(), 8);
    EXPECT_EQ(edit_history_count(hist.h), 3);

    /* The end of a drag breaks the run. */
    edit_history_break(hist.h);
    // Tag 8 is the same as before, so without the break this push would have replaced step 2 and
    // left the count at 3.
    e->contrast = 6;
    edit_history_push(hist.h, e.get(), 8);
    EXPECT_EQ(edit_history_count(hist.h), 4);
    // The break worked for one push. The new step carries tag 8 again, so the next push with that
    // tag joins it.
    e->contrast = 7;
    edit_history_push(hist.h, e.get(), 8);
    EXPECT_EQ(edit_history_count(hist.h), 4);

    /* Tag 0 never absorbs a push. */
    e->contrast = 8;
    edit_history_push(hist.h, e.get(), 0);
    e->contrast = 9;
    edit_history_push(hist.h, e.get(), 0);
    EXPECT_EQ(edit_history_count(hist.h), 6);
}

TEST(EditHistory, TheOpeningStateIsNeverReplaced)
{
    History hist;
    // Writes the tag directly so that it matches the push below. Even then the push must add a
    // step, or the state to return to would be lost.
    hist.h->tags[0] = 7;
    auto e = with_exposure(1);
    EXPECT_EQ(edit_history_push(hist.h, e.get(), 7), 1);
    EXPECT_EQ(edit_history_count(hist.h), 2);
    EXPECT_EQ(exposure_at(hist.h, 0), 0.0f);
}

TEST(EditHistory, SeventyPushesKeepTheNewestSixtyFour)
{
    History hist;
    for (int i = 1; i <= 70; i++) {
        // Neighbouring exposures must differ, because a push equal to the current step returns 0
        // and would fail the assertion.
        auto e = with_exposure(0.01f * (float)i);
        ASSERT_EQ(edit_history_push(hist.h, e.get(), 0), 1) << i;
    }
    EXPECT_EQ(edit_history_count(hist.h), 64);
    EXPECT_EQ(edit_history_cursor(hist.h), 63);
    // 1 for the opening state plus 70 pushes gives 71. Steps that fall off the front do not lower
    // the counter. Of those 71 states 64 stay, so index 0 holds push 7 and index 63 holds push 70.
    EXPECT_EQ(edit_history_changes(hist.h), 71);
    /* The opening state and pushes 1 to 6 are gone. */
    for (int index = 0; index < 64; index++) EXPECT_EQ(exposure_at(hist.h, index), 0.01f * (float)(index + 7)) << index;
    EXPECT_EQ(edit_history_get(hist.h, 64), nullptr);

    /* Full and at the cursor's end: a tagged run still replaces in place. */
    auto e = with_exposure(3);
    // This push still adds a step: it drops the oldest one and moves push 70 down to index 62. The
    // second push with tag 5 overwrites index 63, so nothing more is dropped.
    edit_history_push(hist.h, e.get(), 5);
    e->exposure = 3.5f;
    edit_history_push(hist.h, e.get(), 5);
    EXPECT_EQ(edit_history_count(hist.h), 64);
    EXPECT_EQ(exposure_at(hist.h, 63), 3.5f);
    EXPECT_EQ(exposure_at(hist.h, 62), 0.01f * 70.0f);
}

TEST(EditHistory, UndoRedoAndJump)
{
    History hist;
    for (int i = 1; i <= 4; i++) {
        auto e = with_exposure((float)i);
        // The fourth step alone gets a tag, which the jump at the end of the test has to clear.
        edit_history_push(hist.h, e.get(), i == 4 ? 9 : 0);
    }
    auto out = zeroed();
    int changes = edit_history_changes(hist.h);

    EXPECT_EQ(edit_history_redo(hist.h, out.get()), 0) << "at the newest step";
    EXPECT_EQ(edit_history_changes(hist.h), changes);

    EXPECT_EQ(edit_history_undo(hist.h, out.get()), 1);
    EXPECT_EQ(out->exposure, 3.0f);
    EXPECT_EQ(edit_history_undo(hist.h, out.get()), 1);
    EXPECT_EQ(out->exposure, 2.0f);
    EXPECT_EQ(edit_history_cursor(hist.h), 2);
    EXPECT_EQ(edit_history_count(hist.h), 5) << "undo keeps the redo steps";
    EXPECT_EQ(edit_history_can_redo(hist.h), 1);
    EXPECT_EQ(edit_history_redo(hist.h, out.get()), 1);
    EXPECT_EQ(out->exposure, 3.0f);
    // Two undos and one redo moved the cursor, which makes 3 changes. The refused redo at the
    // newest step added none.
    EXPECT_EQ(edit_history_changes(hist.h), changes + 3);

    /* A jump moves anywhere but to the cursor itself. */
    EXPECT_EQ(edit_history_jump(hist.h, 3, out.get()), 0);
    // There are five steps, 0 to 4, so index 5 is the first one past the end.
    EXPECT_EQ(edit_history_jump(hist.h, 5, out.get()), 0);
    EXPECT_EQ(edit_history_jump(hist.h, -1, out.get()), 0);
    EXPECT_EQ(edit_history_jump(hist.h, 0, out.get()), 1);
    EXPECT_EQ(out->exposure, 0.0f);
    EXPECT_EQ(edit_history_undo(hist.h, out.get()), 0) << "at the opening state";
    EXPECT_EQ(edit_history_can_undo(hist.h), 0);

    /* The jump cleared step 4's tag: a push with tag 9 there adds a step. */
    EXPECT_EQ(edit_history_jump(hist.h, 4, out.get()), 1);
    // If tag 9 were still there, the push below would replace step 4 and the count would stay at 5
    // instead of reaching 6.
    EXPECT_EQ(hist.h->tags[4], 0);
    auto e = with_exposure(4.5f);
    edit_history_push(hist.h, e.get(), 9);
    EXPECT_EQ(edit_history_count(hist.h), 6);

    EXPECT_EQ(edit_history_undo(NULL, out.get()), 0);
    EXPECT_EQ(edit_history_undo(hist.h, NULL), 0);
    EXPECT_EQ(edit_history_jump(hist.h, 1, NULL), 0);
}

TEST(EditHistory, APushAfterUndoDropsTheRedoSteps)
{
    History hist;
    for (int i = 1; i <= 4; i++) {
        auto e = with_exposure((float)i);
        edit_history_push(hist.h, e.get(), 0);
    }
    auto out = zeroed();
    // Two undos take the cursor from 4 to 2. The push then lands on index 3 and the old steps 3
    // and 4 are dropped, which leaves 4 steps.
    edit_history_undo(hist.h, out.get());
    edit_history_undo(hist.h, out.get());
    auto e = with_exposure(-1);
    EXPECT_EQ(edit_history_push(hist.h, e.get(), 0), 1);
    EXPECT_EQ(edit_history_cursor(hist.h), 3);
    EXPECT_EQ(edit_history_count(hist.h), 4);
    EXPECT_EQ(exposure_at(hist.h, 3), -1.0f);
    EXPECT_EQ(edit_history_can_redo(hist.h), 0);
}

TEST(EditHistory, AfterUndoTheSameTagReplacesTheStepUnderTheCursor)
{
    History hist;
    auto e = with_exposure(1);
    edit_history_push(hist.h, e.get(), 4);
    e->contrast = 10;
    edit_history_push(hist.h, e.get(), 5);
    auto out = zeroed();
    // Undo, unlike a jump, leaves the tag of the step it lands on. The cursor is back on step 1
    // with tag 4, so the next push with tag 4 overwrites that step and drops step 2.
    edit_history_undo(hist.h, out.get());
    e->contrast = 0;
    e->exposure = 1.5f;
    EXPECT_EQ(edit_history_push(hist.h, e.get(), 4), 1);
    EXPECT_EQ(edit_history_count(hist.h), 2);
    EXPECT_EQ(edit_history_cursor(hist.h), 1);
    EXPECT_EQ(exposure_at(hist.h, 1), 1.5f);
}

TEST(EditHistory, ResetStartsAgainAndTheCounterGoesOn)
{
    History hist;
    for (int i = 1; i <= 3; i++) {
        auto e = with_exposure((float)i);
        edit_history_push(hist.h, e.get(), 0);
    }
    int changes = edit_history_changes(hist.h);
    auto start = with_exposure(-2);
    start->tint = 500;
    edit_history_reset(hist.h, start.get());
    EXPECT_EQ(edit_history_count(hist.h), 1);
    EXPECT_EQ(edit_history_cursor(hist.h), 0);
    // A reset counts as one more change and does not set the counter back, so someone comparing
    // counter values still notices it.
    EXPECT_EQ(edit_history_changes(hist.h), changes + 1);
    EXPECT_EQ(exposure_at(hist.h, 0), -2.0f);
    EXPECT_EQ(edit_history_get(hist.h, 0)->tint, 150.0f);
    EXPECT_EQ(edit_history_get(hist.h, 1), nullptr);

    edit_history_reset(hist.h, NULL);
    EXPECT_EQ(edit_params_is_default(edit_history_get(hist.h, 0)), 1);
    edit_history_reset(NULL, start.get());
}

TEST(EditHistory, NullHistoryGivesNeutralAnswers)
{
    EXPECT_EQ(edit_history_count(NULL), 0);
    // -1 because 0 would be a valid cursor, that of the opening state.
    EXPECT_EQ(edit_history_cursor(NULL), -1);
    EXPECT_EQ(edit_history_changes(NULL), 0);
    EXPECT_EQ(edit_history_get(NULL, 0), nullptr);
    EXPECT_EQ(edit_history_current(NULL), nullptr);
    EXPECT_EQ(edit_history_can_undo(NULL), 0);
    EXPECT_EQ(edit_history_can_redo(NULL), 0);
    edit_history_break(NULL);
    edit_history_free(NULL);
    EDIT_HISTORY *none = NULL;
    // Both forms of nothing are accepted: no pointer at all, and a pointer to a history pointer
    // that is already NULL.
    edit_history_free(&none);

    EDIT_HISTORY *h = edit_history_new(NULL);
    ASSERT_NE(h, nullptr);
    edit_history_free(&h);
    EXPECT_EQ(h, nullptr);
}
