/* The Confirm window on a real display, driven by clicks on its buttons:
 * questions and their answers, text and choice prompts, the notice queue
 * (eight at most, waiting behind a question, one per frame), the cut of
 * long titles and texts, and the log line of every notice. */
#include "shell_test.h"

#include <cstring>
#include <vector>

#include "selftest/selftest.h"
#include "ui/ui_confirm.h"

namespace {

// Records what the callbacks did. The text starts as "(none)" so that a callback handing on an
// empty text can be told from one that never ran.
struct Answers {
    int confirmed = 0, second = 0;
    std::string text = "(none)";
};

void on_confirm(APP_STATE *, void *user)
{
    static_cast<Answers *>(user)->confirmed++;
}

// Does nothing on a null user pointer, so it counts only calls that carry the Answers given with
// the question.
void on_second(APP_STATE *, void *user)
{
    if (user) static_cast<Answers *>(user)->second++;
}

// Points at an Answers on the test's own stack, so it is set just before the tell and cleared
// again before that test returns.
Answers *told = nullptr; /* the second callback of a tell gets no user pointer */
// Counts only when the user pointer is null, so a raised count proves both that the callback ran
// and that it was handed no pointer.
void on_told(APP_STATE *, void *user)
{
    if (!user && told) told->second++;
}

void on_text(APP_STATE *, const char *text, void *user)
{
    static_cast<Answers *>(user)->text = text;
}

class ConfirmWindow : public ShellDisplay {
protected:
    // One shell serves the whole suite, so a window or notice left by one test would still be
    // there in the next; SetUp clears them.
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that call, so it is checked
        // here before app is used.
        if (HasFatalFailure() || IsSkipped()) return;
        /* an empty queue and a closed window */
        for (int i = 0; i < 10 && (ui_confirm_is_open(app) || ui_confirm_waiting()); i++) {
            // The window is hidden before the pump because a notice waits while something is
            // showing. Ten rounds are enough for one open window and the eight notices that can
            // wait.
            ui_confirm_hide(app);
            ui_confirm_pump(app);
        }
        ui_confirm_hide(app);
    }
    // Copies the label's text into a string, so comparisons go by content and the result outlasts
    // the next change of the label.
    static std::string line(int which) { return q_gui_label_get_text(app->gui, ui_confirm_line_label(which)); }
    static bool shows(int widget) { return q_gui_widget_is_visible(app->gui, widget) != 0; }
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its next lines
    // still run.
    static void click(int widget) { ASSERT_EQ(selftest_click_at(app, widget, 0.5f), 1); }
    /* what the shell does before a frame */
    static void frame()
    {
        // A waiting notice comes up through this call, not when the window before it closes, so
        // tests call frame() between closing one and looking for the next.
        ui_shell_refresh_status(app);
        draw_frame(app);
    }
};

} // namespace

TEST_F(ConfirmWindow, AQuestionIsAnsweredOnlyByItsButtons)
{
    Answers a;
    ui_confirm_ask(app, "Delete 3 photographs?", "They go to the trash.", "Delete", on_confirm, &a, "Keep",
                   on_second);
    ASSERT_TRUE(ui_confirm_is_open(app));
    // A question is recognised by its confirm callback; a null callback does not match this one.
    EXPECT_TRUE(ui_confirm_is_asking(app, on_confirm));
    EXPECT_FALSE(ui_confirm_is_asking(app, nullptr));
    EXPECT_EQ(line(0), "Delete 3 photographs?");
    EXPECT_EQ(line(1), "They go to the trash.");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_confirm_ok_button()), "Delete");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_confirm_second_button()), "Keep");
    EXPECT_TRUE(shows(ui_confirm_second_button()) && shows(ui_confirm_cancel_button()));
    EXPECT_EQ(q_gui_get_focus(app->gui), ui_confirm_ok_button());
    /* 400 wide, centred, a pop-up with a close box */
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_confirm_window());
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
    EXPECT_TRUE(w->flags & Q_GUI_WINDOW_CLOSE_BUTTON);
    EXPECT_FLOAT_EQ(w->w, 400.0f);
    // Two text lines end at 68, then come a button row of 24 and a margin of 10: 68 + 24 + 10 =
    // 102, with the title bar on top of that.
    EXPECT_FLOAT_EQ(w->h, 102.0f + w->titlebar_h);
    // Centred at 400 wide, 440 is left on either side, which makes the display 1280 wide: (1280 -
    // 400) / 2 = 440.
    EXPECT_FLOAT_EQ(w->x, 440.0f);
    EXPECT_FLOAT_EQ(w->y, (800.0f - w->h) / 2);
    click(ui_confirm_second_button());
    EXPECT_EQ(a.second, 1);
    EXPECT_EQ(a.confirmed, 0);
    EXPECT_FALSE(ui_confirm_is_open(app));

    /* Cancel and hiding call nothing */
    ui_confirm_ask(app, "Quit?", nullptr, nullptr, on_confirm, &a, nullptr, nullptr);
    // A null label for the confirm button falls back to "OK".
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_confirm_ok_button()), "OK");
    click(ui_confirm_cancel_button());
    ui_confirm_ask(app, "Quit?", nullptr, nullptr, on_confirm, &a, nullptr, nullptr);
    ui_confirm_hide(app);
    EXPECT_EQ(a.confirmed, 0);
    /* a question without a second label drops an earlier second callback */
    ui_confirm_ask(app, "First", nullptr, "Go", on_confirm, &a, "Other", on_second);
    // Asked while "First" is still open and unanswered: the new question takes the window over. It
    // passes on_second but no label, and the label decides whether the button shows.
    ui_confirm_ask(app, "Second", nullptr, "Go", on_confirm, &a, nullptr, on_second);
    EXPECT_FALSE(shows(ui_confirm_second_button()));
    EXPECT_EQ(line(0), "Second");
    click(ui_confirm_ok_button());
    EXPECT_EQ(a.confirmed, 1);
    // Still 1 from the "Keep" click at the start, so neither replacing "First" nor confirming
    // "Second" called the second callback.
    EXPECT_EQ(a.second, 1);

    /* a tell has OK and a second button, no Cancel, no user pointer */
    told = &a;
    ui_confirm_tell(app, "The export stopped", "2 photographs are left", "Show the log", on_told);
    EXPECT_FALSE(shows(ui_confirm_cancel_button()));
    EXPECT_TRUE(shows(ui_confirm_second_button()));
    click(ui_confirm_second_button());
    EXPECT_EQ(a.second, 2);
    told = nullptr;
}

TEST_F(ConfirmWindow, TextAndChoicePromptsHandTheFieldsTextToTheCallback)
{
    Answers a;
    ui_confirm_ask_text(app, "Name the collection", nullptr, "Holiday", "Make", on_text, &a);
    EXPECT_TRUE(shows(ui_confirm_text_field()));
    EXPECT_FALSE(shows(ui_confirm_list()));
    EXPECT_FALSE(shows(ui_confirm_second_button()));
    EXPECT_EQ(q_gui_get_focus(app->gui), ui_confirm_text_field());
    /* the field sits right under the two lines */
    EXPECT_FLOAT_EQ(rect(ui_confirm_text_field())[1], 68.0f);
    // The field is 24 high with a gap of 10 below it, so the buttons start at 68 + 24 + 10 = 102.
    EXPECT_FLOAT_EQ(rect(ui_confirm_ok_button())[1], 102.0f);
    q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "");
    click(ui_confirm_ok_button());
    EXPECT_EQ(a.text, ""); /* an empty text still answers */
    // Back to the marker, since the text is now empty and a wrong call on Cancel could otherwise
    // go unseen.
    a.text = "(none)";
    ui_confirm_ask_text(app, "Name", nullptr, "x", nullptr, on_text, &a);
    click(ui_confirm_cancel_button());
    EXPECT_EQ(a.text, "(none)");

    /* ten choices (a null one skipped) show six rows; picking fills the field */
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++) names.push_back("choice " + std::to_string(i));
    std::vector<const char *> items;
    // These pointers refer to the strings inside names, so names must not grow or change until the
    // prompt has been given the list.
    for (auto &n : names) items.push_back(n.c_str());
    // Eleven items go in and ten rows come out. The null takes no row, so "choice 4", at index 5
    // of items, is still the fifth row.
    items.insert(items.begin() + 3, nullptr);
    ui_confirm_ask_choice(app, "Pick one", nullptr, "", items.data(), (int)items.size(), "Use", on_text, &a);
    EXPECT_EQ(q_gui_listbox_get_count(app->gui, ui_confirm_list()), 10);
    const auto list = rect(ui_confirm_list());
    EXPECT_FLOAT_EQ(list[3], 6 * 24.0f);
    EXPECT_FLOAT_EQ(rect(ui_confirm_text_field())[1], 68.0f + 144.0f + 10.0f);
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_confirm_window());
    // From the top: the two lines to 68, the list 144, a gap of 10, the field 24, a gap of 10, the
    // buttons 24 and a margin of 10, 290 in all, plus the title bar.
    EXPECT_FLOAT_EQ(w->h, 68.0f + 144.0f + 10.0f + 24.0f + 10.0f + 24.0f + 10.0f + w->titlebar_h);
    /* a press on the fifth row picks it */
    float lx, ly, lw, lh;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, ui_confirm_list(), &lx, &ly, &lw, &lh));
    draw_frame(app);
    const Q_GUI_WIDGET *lw_ = q_gui_get_widget(app->gui, ui_confirm_list());
    const float row = ((const Q_GUI_LISTBOX_DATA *)lw_->data)->item_height;
    ASSERT_GT(row, 0.0f);
    // Four and a half rows down is the middle of the fifth row: with rows 24 high that is 108,
    // between 96 and 120. The height is read from the widget, so the press follows a change of row
    // size.
    selftest_press(app, lx + 20, ly + 4.5f * row);
    selftest_release(app, lx + 20, ly + 4.5f * row);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, ui_confirm_text_field()), "choice 4");
    click(ui_confirm_ok_button());
    EXPECT_EQ(a.text, "choice 4");
    /* no choices: no list */
    ui_confirm_ask_choice(app, "Pick", nullptr, "", nullptr, 0, "Use", on_text, &a);
    EXPECT_FALSE(shows(ui_confirm_list()));
    ui_confirm_hide(app);
}

TEST_F(ConfirmWindow, NoticesQueueBehindAQuestionAndShowOnePerFrame)
{
    // Made before the first notice, because each notice is logged when it is told, even if it has
    // to wait to be shown.
    LogCapture log;
    Answers a;
    ui_confirm_ask(app, "A question", "still being asked", "Go", on_confirm, &a, nullptr, nullptr);
    ui_confirm_notify(app, "First notice", "told while the question was up");
    EXPECT_TRUE(log.has_message("told: First notice; told while the question was up"));
    ui_confirm_notify(app, nullptr, nullptr);
    // Null title and text are logged as empty strings, which leaves just the separator between
    // them.
    EXPECT_TRUE(log.has_message("told: ; "));
    frame();
    EXPECT_EQ(line(0), "A question");
    // The notice with null texts takes a place in the queue like any other, so two are waiting.
    EXPECT_EQ(ui_confirm_waiting(), 2);
    click(ui_confirm_ok_button());
    EXPECT_EQ(a.confirmed, 1);
    EXPECT_FALSE(ui_confirm_is_open(app));
    frame(); /* the next frame shows the first notice, with OK only */
    EXPECT_EQ(line(0), "First notice");
    EXPECT_FALSE(shows(ui_confirm_cancel_button()));
    EXPECT_FALSE(shows(ui_confirm_second_button()));
    click(ui_confirm_ok_button());
    frame();
    // This is the notice told with null texts: its title line is empty.
    EXPECT_EQ(line(0), "");
    /* a question replaces a showing notice, which does not come back */
    ui_confirm_ask(app, "Another question", nullptr, "Go", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(line(0), "Another question");
    click(ui_confirm_cancel_button());
    frame();
    EXPECT_FALSE(ui_confirm_is_open(app));

    /* two notices with the window closed: the first at once */
    ui_confirm_notify(app, "one", "");
    // A notice also waits behind another notice, not only behind a question, so "two" does not
    // overwrite "one".
    ui_confirm_notify(app, "two", "");
    EXPECT_EQ(line(0), "one");
    ui_confirm_hide(app);
    frame();
    EXPECT_EQ(line(0), "two");
    ui_confirm_hide(app);
    frame();
    EXPECT_FALSE(ui_confirm_is_open(app));
}

TEST_F(ConfirmWindow, ANinthWaitingNoticeDropsTheOldestAndLongTextsAreCut)
{
    ui_confirm_ask(app, "Hold", nullptr, "Go", nullptr, nullptr, nullptr, nullptr);
    // The open question keeps all nine from showing. Eight fit, so the ninth pushes out "notice 1"
    // and 2 to 9 remain, in the order they were told.
    for (int i = 1; i <= 9; i++) ui_confirm_notify(app, ("notice " + std::to_string(i)).c_str(), "");
    EXPECT_EQ(ui_confirm_waiting(), 8);
    std::vector<std::string> shown;
    for (int i = 0; i < 10; i++) {
        // The first round closes the "Hold" question and later ones the notice just recorded. Ten
        // rounds are more than the eight notices, so the loop normally ends at the break.
        ui_confirm_hide(app);
        frame();
        if (!ui_confirm_is_open(app)) break;
        shown.push_back(line(0));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"notice 2", "notice 3", "notice 4", "notice 5", "notice 6",
                                               "notice 7", "notice 8", "notice 9"}));
    const std::string title(200, 't'), text(300, 'x');
    ui_confirm_notify(app, title.c_str(), text.c_str());
    // Nothing is open or waiting by now, so the notice shows at once without a frame. Of 200 title
    // characters 127 are kept, and of 300 text characters 255.
    EXPECT_EQ(line(0), std::string(127, 't'));
    EXPECT_EQ(line(1), std::string(255, 'x'));
    ui_confirm_hide(app);
}

TEST_F(ConfirmWindow, ALongNoticeWrapsAndTheWindowGrowsToShowItWhole)
{
    const float s = app->ui_scale;
    ui_confirm_notify(app, "Short", "one line");
    const Q_GUI_WINDOW *window = q_gui_get_window(app->gui, ui_confirm_window());
    ASSERT_NE(window, nullptr);
    // Copied now, because window points at the live window, whose height changes with the next
    // notice.
    const float short_h = window->h;
    ui_confirm_hide(app);

    // About 100 characters: too long for one row, but well under the 255 at which a text is cut,
    // so the whole of it must come back from the label.
    const std::string text = "3 of 12 photographs could not be exported (the first: the disk is full); the log says "
                             "why for each.";
    ui_confirm_notify(app, "An export did not finish", text.c_str());
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(line(1), text) << "nothing is cut";
    const int label = ui_confirm_line_label(1);
    EXPECT_EQ(q_gui_label_fits(app->gui, label, nullptr, nullptr), 1) << "the whole text has room";
    float lx, ly, lw, lh, bx, by, bw, bh;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, label, &lx, &ly, &lw, &lh), 1);
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_confirm_ok_button(), &bx, &by, &bw, &bh), 1);
    const float wy = window->y, ww = window->w, h = window->h;
    // One row is 24 high before scaling; the extra 1 keeps rounding from passing for a second row.
    EXPECT_GT(lh, 24 * s + 1) << "more than one row";
    EXPECT_GT(h, short_h) << "the window grew";
    EXPECT_GE(by, ly + lh) << "the buttons stand under the text";
    EXPECT_LE(by + bh, wy + h);
    EXPECT_FLOAT_EQ(ww, 400 * s);

    /* on the screen: ink on two rows of text inside the label, none past
     * its right edge */
    frame();
    al_flip_display();
    Screenshot shot;
    ASSERT_TRUE(shot.take("confirm-wrapped")) << shot.error();
    // The background colour is sampled just inside the label's bottom left corner, on the
    // expectation that no letter reaches there.
    const auto ground = shot.pixel((int)lx + 1, (int)(ly + lh) - 1);
    auto inked = [&](int y) {
        for (int x = (int)lx; x < (int)(lx + lw); x++) {
            const auto p = shot.pixel(x, y);
            // The differences of the three channels are added up: 40 in each gives 120 and still
            // counts as background, 41 in each gives 123 and counts as ink. Faint edges of letters
            // are passed over this way.
            if (std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 120) return true;
        }
        return false;
    };
    int runs = 0;
    bool in_run = false;
    for (int y = (int)ly; y < (int)(ly + lh); y++) {
        const bool ink = inked(y);
        // Counts where a band of inked pixel rows begins, and a row without ink ends the band.
        // Blank, ink, ink, blank, ink gives 2, so lines of text are told apart by the gap between
        // them.
        if (ink && !in_run) runs++;
        in_run = ink;
    }
    EXPECT_GE(runs, 2) << "the text is laid out on two rows or more: " << shot.path();
    ui_confirm_hide(app);
}
